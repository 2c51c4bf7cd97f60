// Word collection: text in, the unique normalised words out, in order of first
// appearance. Works on text in memory only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tidy {

class SharedWordSet;
class WordSet;

struct Kernels;

// `words`, stored exactly as they are written out: joined by single commas, no
// comma before the first or after the last.
struct Words {
  std::string joined;
  std::size_t count = 0;
  // With CollectOptions::record_lines, the line each word first appears on
  // (from 1), in the order of the words.
  std::vector<std::uint64_t> lines;
};

struct CollectOptions {
  // The kernels to run, chosen_kernels() where null; tests pass another set
  // (kernels.h) to compare it with the chosen one.
  const Kernels* kernels = nullptr;
  // Keep the line each word first appears on, for a report that names it.
  bool record_lines = false;
};

// Collects the words of one text, or of one range of it, given a piece at a
// time in order. Every piece but the last ends just after a separator (a
// comma, a line feed or a carriage return), so that no segment spans two.
class WordCollector {
 public:
  // `expected` is how large the text is likely to be, for the first room.
  explicit WordCollector(const CollectOptions& options = {}, std::size_t expected = 0);
  // Collects into range `range` of `set` instead, where the words are then
  // taken; words() stays empty, and record_lines must be unset.
  WordCollector(const CollectOptions& options, SharedWordSet& set, std::size_t range);
  WordCollector(WordCollector&&) noexcept;
  WordCollector& operator=(WordCollector&&) noexcept;
  ~WordCollector();

  void add(std::string_view piece);
  // The line ends in the pieces so far: each LF, and each CR not followed by
  // an LF.
  std::uint64_t line_ends() const;
  Words& words();
  // The set of the words so far, for a merge to look them up in.
  const WordSet& word_set() const;
  // Frees the words and the set, once a merge is done with them; nothing may
  // be asked of the collector after.
  void release();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tidy
