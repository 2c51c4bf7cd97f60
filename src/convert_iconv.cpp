// Conversion by iconv, which glibc and every other POSIX C library provide.
#include "convert.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "sizes.h"

namespace tidy {
namespace {

// Drives one iconv descriptor per Converter and turns iconv's error codes into a count of input
// bytes consumed and a reason for stopping. The constructor opens the descriptor, both convert
// overloads run the same loop on it, and the destructor closes it. The descriptor carries shift
// state between calls, so the pieces of one text must come in order.
iconv_t cd_of(void* handle) { return static_cast<iconv_t>(handle); }

bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return (x >= 'a' && x <= 'z' ? x - 32 : x) == (y >= 'a' && y <= 'z' ? y - 32 : y);
  });
}

// Appends to what `out` already holds: `done` marks the end of the real output, and everything
// past it is spare room, cut off before each return.
template <typename Out>
Converted convert_into(iconv_t cd, std::string_view in, Out& out, bool last = true) {
  auto* src = const_cast<char*>(in.data());
  std::size_t src_left = in.size();
  std::size_t done = out.size();
  out.resize(add_sizes(done, grown_by_half(in.size(), 16)));
  for (;;) {
    char* dst = out.data() + done;
    std::size_t dst_left = out.size() - done;
    if (src_left == 0 && !last) {
      out.resize(done);
      return {in.size(), Converted::Stop::done};
    }
    // With the input used up, a null input makes iconv write any closing shift sequence and return
    // to its initial state.
    const bool flushing = src_left == 0;
    const std::size_t rc = flushing ? iconv(cd, nullptr, nullptr, &dst, &dst_left)
                                    : iconv(cd, &src, &src_left, &dst, &dst_left);
    const int err = rc == std::size_t(-1) ? errno : 0;
    done = std::size_t(dst - out.data());
    // iconv has already moved `src` and `dst` past what it converted, so the loop resumes there;
    // `dst` is taken afresh because the resize may move the data.
    if (err == E2BIG) {
      out.resize(add_sizes(out.size(), out.size()));
      continue;
    }
    if (err != 0 || flushing) {
      out.resize(done);
      // EINVAL means that the input ends inside a character. Its bytes are not counted as
      // consumed, so a caller can put them in front of the next piece.
      const Converted::Stop why = err == 0        ? Converted::Stop::done
                                  : err == EINVAL ? Converted::Stop::incomplete
                                                  : Converted::Stop::invalid;
      return {in.size() - src_left, why};
    }
  }
}

}  // namespace

CodesetKind codeset_kind(const std::string& codeset) {
  if (same_name(codeset, "UTF-8") || same_name(codeset, "UTF8")) return CodesetKind::utf8;
  if (same_name(codeset, "ANSI_X3.4-1968") || same_name(codeset, "ASCII") || same_name(codeset, "US-ASCII")) {
    return CodesetKind::ascii;
  }
  return CodesetKind::converted;
}

std::string codeset_title(const std::string& codeset) { return "codeset " + codeset; }

Converter::Converter(const std::string& to, const std::string& from) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  // Throwing here leaves no object, so the destructor never passes the failed descriptor to
  // iconv_close.
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    throw std::runtime_error("cannot convert between " + from + " and " + to + ": " + std::strerror(errno));
  }
  handle_ = cd;
}

Converter::~Converter() { iconv_close(cd_of(handle_)); }

Converted Converter::convert(std::string_view in, Buffer& out, bool last) {
  return convert_into(cd_of(handle_), in, out, last);
}

Converted Converter::convert(std::string_view in, std::string& out) { return convert_into(cd_of(handle_), in, out); }

}  // namespace tidy
