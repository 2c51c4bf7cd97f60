// Conversion between a codeset and UTF-8 by the system's own tables: iconv on
// POSIX systems, where a codeset is named as iconv names it; on Windows the
// code page functions, where it is a code page's number ("1252").
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "buffer.h"

namespace tidy {

// Where a conversion stopped, and why.
struct Converted {
  enum class Stop {
    done,        // all of the input converted
    invalid,     // at a sequence the source codeset does not define, or the target cannot hold
    incomplete,  // at a sequence cut short by the end of the input
  };
  std::size_t stop = 0;  // offset in the input
  Stop why = Stop::done;
};

// How the codec takes a codeset: UTF-8 and ASCII it checks in place, any other
// it converts.
enum class CodesetKind { utf8, ascii, converted };
CodesetKind codeset_kind(const std::string& codeset);

// The codeset as a message names it: "codeset ISO-8859-9", "code page 1254".
std::string codeset_title(const std::string& codeset);

// Why the system cannot convert `codeset` to UTF-8 and back, worded for the
// user, or nullopt when it can. The codec asks it once, at start, so that a
// codeset the system lacks is a failure to report, not an internal error.
std::optional<std::string> conversion_missing(const std::string& codeset);

// Whether `codeset` is a multibyte one without shift states, which a table
// built from the converter may decode (codec_tables.h): a lead byte starts
// each character of more than one byte, and none changes how the next decode.
bool may_table_multibyte(const std::string& codeset);

class Converter {
 public:
  // Throws std::runtime_error when the system cannot convert between the two
  // (conversion_missing says so beforehand).
  Converter(const std::string& to, const std::string& from);
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  ~Converter();

  // Converts all of `in` strictly, appending to `out`: nothing is replaced or
  // skipped. Without `last`, more input follows: a character that `in` cuts
  // short stops it as incomplete, and a converter that holds characters back
  // (to compose them with the next, as iconv's CP1255 does) keeps them.
  Converted convert(std::string_view in, Buffer& out, bool last = true);
  Converted convert(std::string_view in, std::string& out);

 private:
  void* handle_;
};

}  // namespace tidy
