// Word collection: text in, the unique normalised words out, in order of first
// appearance. Works on text in memory only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tidy {

// `words`, stored exactly as they are written out: joined by single commas, no
// comma before the first or after the last.
struct Words {
  std::string joined;
  std::size_t count = 0;
};

struct CollectOptions {
  // Use the portable scan kernel, whatever the CPU offers; tests compare the two.
  bool portable = false;
  // From this size on, the two halves of the text are collected on two threads
  // and merged. SIZE_MAX keeps to one thread; tests set 0 to split small texts.
  std::size_t parallel_from = std::size_t(1) << 20;
  // The text lies in anonymous memory of its own (a Buffer) that is not needed
  // afterwards: whole pages already passed are given back as collection goes,
  // so the text and the words are never both held in full. The text's content
  // is unspecified afterwards.
  bool discard_text = false;
};

// Splits `text` (valid UTF-8, see text.h) at commas and line ends, drops
// apostrophes, lowercases every character, trims whitespace from both ends, and
// keeps each non-empty word once, in order of first appearance.
Words collect_words(std::string_view text, const CollectOptions& options = {});

// The line of `text` on which word number `index` (from 0) of its collection
// first appears; used only to report a word, so it favours plainness over speed.
std::size_t first_line_of_word(std::string_view text, std::size_t index);

}  // namespace tidy
