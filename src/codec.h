// The locale's text encoding, strict both ways: bytes to UTF-8 text on reading, and
// UTF-8 text back to bytes on writing. This is the only place that knows the
// codeset's bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "buffer.h"

namespace tidy {

// Where decoding stopped: the byte offset in the input, the line it is on, and
// the offending bytes themselves.
struct DecodeError {
  std::size_t offset = 0;
  std::size_t line = 0;
  std::string bytes;
};

struct Decoded {
  Buffer text;
  std::optional<DecodeError> error;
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

class Codec {
 public:
  // `codeset` as the user's locale names it (user_locale.h). Throws
  // std::runtime_error when the system cannot convert it.
  explicit Codec(std::string codeset);

  const std::string& name() const { return name_; }
  // As messages name it: "codeset UTF-8", "code page 932".
  const std::string& title() const { return title_; }
  bool is_ascii() const { return kind_ == Kind::ascii; }
  // UTF-8 text is already its own encoding: encode() need not be called.
  bool is_utf8() const { return kind_ == Kind::utf8; }

  // Takes the buffer so that UTF-8 and ASCII input become text without a copy.
  Decoded decode(Buffer bytes) const;
  Decoded decode(std::string_view bytes) const { return decode(Buffer(bytes)); }
  Encoded encode(std::string_view text) const;

 private:
  enum class Kind { utf8, ascii, converted };
  std::string name_;
  std::string title_;
  Kind kind_;
};

// The bytes in hex, separated by spaces: "C3 28".
std::string hex_bytes(std::string_view bytes);

}  // namespace tidy
