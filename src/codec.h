// The locale's text encoding, strict both ways: bytes to UTF-8 text on reading, and
// UTF-8 text back to bytes on writing. This is the only place that knows the
// codeset's bytes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "buffer.h"
#include "codec_tables.h"
#include "os/convert.h"
#include "os/failure.h"

namespace tidy {

// Where decoding stopped: the byte offset in the input, the line it is on, and
// the offending bytes themselves.
struct DecodeError {
  std::uint64_t offset = 0;
  std::uint64_t line = 0;
  std::string bytes;
};

// The first sequence of a checked piece that is not valid: where it starts
// and how many bytes belong to it.
struct BadSequence {
  std::size_t offset = 0;
  std::size_t length = 0;
};

// A character of the text that the codeset cannot hold, and its byte offset in
// the text.
struct EncodeError {
  std::size_t offset = 0;
  char32_t character = 0;
};

struct Encoded {
  std::string bytes;
  std::optional<EncodeError> error;
};

// Why the locale's `codeset` cannot be used, as the failure to report: the
// system cannot convert it (EXIT_OSERR, since neither the input nor the
// program is at fault); nullopt when it can.
std::optional<Failure> codeset_failure(const std::string& codeset);

class Codec {
 public:
  // `codeset` as the user's locale names it (user_locale.h). Throws
  // std::runtime_error when the system cannot convert it, which
  // codeset_failure tells beforehand.
  explicit Codec(std::string codeset);

  // As messages name it: "codeset UTF-8", "code page 932".
  const std::string& title() const { return title_; }
  bool is_ascii() const { return kind_ == Kind::ascii; }
  // UTF-8 text is already its own encoding: encode() need not be called.
  bool is_utf8() const { return kind_ == Kind::utf8; }

  // Whether the input is its own text once checked (UTF-8, ASCII), or is
  // converted (every other codeset).
  bool is_checked_in_place() const { return kind_ != Kind::converted; }

  // Whether a word's lowercase may hold a character the codeset cannot
  // encode, so that the line each word first appears on is worth keeping for
  // the error that would name it. Never for a codeset checked in place, nor
  // for GB18030, which encodes every character, nor for a byte table's
  // codeset that encodes the lowercase of every character it decodes
  // (ISO-8859-1, KOI8-R and most others), which encoding them all at start-up
  // tells.
  bool may_lack_lowercase() const { return may_lack_lowercase_; }

  // For a codeset checked in place: the first bad sequence of `bytes`, which
  // end after a comma or a line end, or at the end of the input.
  std::optional<BadSequence> check(std::string_view bytes) const;

  // For a multibyte codeset that a table can stand for (codec_tables.h): its
  // table, built on first call, once for all threads; else nullptr. With
  // `busy`, a caller that finds another thread building it is not kept
  // waiting: it gets nullptr and *busy set, and goes on with the converter.
  const MultiByteTable* multibyte_table(bool* busy = nullptr) const;
  // A stream takes up the table once it has converted this much, or at once
  // when it expects as much: building it costs about what the converter
  // takes for this many bytes of GB18030 (a quarter of it for the others),
  // so a paragraph never pays for it.
  static constexpr std::uint64_t TABLES_FROM = std::uint64_t(256) << 10;

  // For a converted codeset: one stream of its bytes, converted a piece at a
  // time as they come, any state kept from one piece to the next.
  class Stream {
   public:
    // `expected`: how many bytes the stream is likely to bring, 0 when unknown.
    explicit Stream(const Codec& codec, std::uint64_t expected = 0);
    // Converts the whole characters of `bytes`, appending their text to
    // `text`; `last` when they end the input, whose last character must then
    // be whole. Stops before the first bad sequence (Stop::invalid), or
    // before a character that the piece's end cuts (Stop::incomplete).
    Converted convert(std::string_view bytes, Buffer& text, bool last);

   private:
    const Codec& codec_;
    const ByteTable* table_;
    const MultiByteTable* multibyte_ = nullptr;
    std::unique_ptr<Converter> converter_;
    // Bytes given to the converter so far (and those expected), until the
    // multibyte table is asked for and settled: had, or known not to be.
    std::uint64_t converted_;
    bool settled_ = false;
  };

  // The bytes from `offset` that make the sequence a conversion stopped at:
  // the shortest run that is not merely incomplete, at most four bytes.
  std::string rejected(std::string_view bytes, std::size_t offset) const;

  Encoded encode(std::string_view text) const;

 private:
  enum class Kind { utf8, ascii, converted };
  bool encodes_its_lowercase(const ByteTable& table) const;

  std::string name_;
  std::string title_;
  Kind kind_;
  bool may_lack_lowercase_ = false;
  std::shared_ptr<const ByteTable> table_;
  struct LazyTable {
    std::mutex building;
    std::atomic<bool> claimed{false};  // a thread is building it, or has
    std::atomic<bool> ready{false};
    std::shared_ptr<const MultiByteTable> table;
  };
  // Shared by the codec's copies; null where no multibyte table can stand for the codeset.
  std::shared_ptr<LazyTable> multibyte_;
};

// Whether a range of the input may start after this byte: a comma or a line
// feed, each a character of its own in every codeset a locale can use (the
// bytes that follow a lead byte start at 0x30, GB18030's digits, above both),
// and never between a CR and its LF.
inline bool may_cut_after(char byte) { return byte == ',' || byte == '\n'; }

// The bytes in hex, separated by spaces: "C3 28".
std::string hex_bytes(std::string_view bytes);

}  // namespace tidy
