// Fuzz target: the strict UTF-8 validator against its plain reference (offset and
// length of the first ill-formed sequence) and against glibc's iconv (where
// conversion to UTF-32 stops), and the codec's report of it.
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "codec.h"
#include "escaped.h"
#include "text.h"
#include "utf8.h"
#include "utf8_reference.h"

namespace {

[[noreturn]] void fail(std::string_view input, const std::string& what) {
  std::fprintf(stderr, "fuzz_decode: %s\ninput: %s\n", what.c_str(), tidy::test::escaped(input).c_str());
  std::abort();
}

std::string verdict(const std::optional<tidy::Utf8Error>& e) {
  return e ? "error at " + std::to_string(e->offset) + " length " + std::to_string(e->length) : "valid";
}

// Where iconv stops converting `bytes` from UTF-8, or nullopt when it converts all.
// UTF-32 and not UTF-8 as the target: glibc's UTF-8 to UTF-8 lets values above
// U+10FFFF and five-byte forms through.
std::optional<std::size_t> iconv_stop(std::string_view bytes) {
  static const iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) fail(bytes, "iconv cannot convert UTF-8 to UTF-32LE");
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string out(bytes.size() * 4 + 16, '\0');
  auto* src = const_cast<char*>(bytes.data());
  std::size_t src_left = bytes.size();
  char* dst = out.data();
  std::size_t dst_left = out.size();
  if (iconv(cd, &src, &src_left, &dst, &dst_left) == std::size_t(-1)) {
    if (errno != EILSEQ && errno != EINVAL) fail(bytes, std::string("iconv failed: ") + std::strerror(errno));
    return bytes.size() - src_left;
  }
  return std::nullopt;
}

// The 1-based line of byte `offset`, counting LF, CR LF and lone CR as line ends.
std::size_t line_of(std::string_view bytes, std::size_t offset) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    if (bytes[i] == '\n' || (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n'))) ++line;
  }
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto fast = tidy::find_invalid_utf8(bytes);
  const auto plain = tidy::test::find_invalid_utf8_reference(bytes);
  if (verdict(fast) != verdict(plain)) {
    fail(bytes, "find_invalid_utf8: " + verdict(fast) + ", find_invalid_utf8_reference: " + verdict(plain));
  }
  const auto stop = iconv_stop(bytes);
  if (fast.has_value() != stop.has_value() || (fast && fast->offset != *stop)) {
    fail(bytes, "find_invalid_utf8: " + verdict(fast) + ", iconv: " +
                    (stop ? "stops at " + std::to_string(*stop) : std::string("converts all")));
  }
  if (fast && (fast->length == 0 || fast->length > 3 || fast->offset + fast->length > size)) {
    fail(bytes, "impossible error length: " + verdict(fast));
  }

  // The codec's check, as the reader calls it on a piece, and the line the
  // reader names for its error.
  const auto bad = tidy::Codec("UTF-8").check(bytes);
  if (fast) {
    if (!bad) fail(bytes, "the codec accepted what the validator rejects");
    const std::size_t line = tidy::line_at(bytes, bad->offset);
    if (bad->offset != fast->offset || bad->length != fast->length || line != line_of(bytes, fast->offset)) {
      fail(bytes, "the codec reports byte " + std::to_string(bad->offset) + " length " + std::to_string(bad->length) +
                      " on line " + std::to_string(line) + " for " + verdict(fast));
    }
  } else if (bad) {
    fail(bytes, "the codec refused valid UTF-8");
  }
  return 0;
}
