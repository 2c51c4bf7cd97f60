// The locale's text encoding: UTF-8 and ASCII are checked in place, every other
// codeset goes through iconv.
#include "codec.h"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "sizes.h"
#include "text.h"
#include "two_cores.h"
#include "unicode.h"
#include "utf8.h"

namespace tidy {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return (x >= 'a' && x <= 'z' ? x - 32 : x) == (y >= 'a' && y <= 'z' ? y - 32 : y);
  });
}

// An iconv conversion descriptor, closed when it goes out of scope.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
      throw std::runtime_error(std::string("cannot convert between ") + from + " and " + to +
                               ": " + std::strerror(errno));
    }
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  ~Iconv() { iconv_close(cd_); }

  // Converts all of `in`, appending to `out`. Returns the offset in `in` where
  // conversion stopped and errno's value there, or {in.size(), 0} when all of it
  // converted.
  template <typename Out>
  std::pair<std::size_t, int> convert(std::string_view in, Out& out) {
    auto* src = const_cast<char*>(in.data());
    std::size_t src_left = in.size();
    std::size_t done = out.size();
    out.resize(add_sizes(done, grown_by_half(in.size(), 16)));
    for (;;) {
      char* dst = out.data() + done;
      std::size_t dst_left = out.size() - done;
      const bool flushing = src_left == 0;
      const std::size_t rc = flushing ? iconv(cd_, nullptr, nullptr, &dst, &dst_left)
                                      : iconv(cd_, &src, &src_left, &dst, &dst_left);
      const int err = rc == std::size_t(-1) ? errno : 0;
      done = std::size_t(dst - out.data());
      if (err == E2BIG) {
        out.resize(add_sizes(out.size(), out.size()));
        continue;
      }
      if (err != 0 || flushing) {
        out.resize(done);
        return {in.size() - src_left, err};
      }
    }
  }

 private:
  iconv_t cd_;
};

// How many bytes from `offset` make the sequence iconv rejects: the shortest run
// that is not merely incomplete, at most four bytes.
std::size_t rejected_length(const std::string& codeset, std::string_view bytes, std::size_t offset) {
  const std::size_t avail = std::min<std::size_t>(4, bytes.size() - offset);
  for (std::size_t len = 1; len < avail; ++len) {
    Iconv cd("UTF-8", codeset.c_str());
    std::string scratch;
    if (cd.convert(bytes.substr(offset, len), scratch).second != EINVAL) return len;
  }
  return avail;
}

// From this size on, a text is converted in two halves on two cores.
constexpr std::size_t PARALLEL_FROM = std::size_t(1) << 20;

// `bytes` converted from `codeset` to UTF-8 in two halves, one on each core, cut
// after a line feed near the middle; nullopt for a small text, one with no line
// feed past the middle, or one that either half does not convert whole, which
// the caller then converts in one piece to find the error. A line feed is a
// character of its own in every codeset a locale can use: the bytes that follow
// a lead byte start at 0x30 (GB18030's digits), above it.
std::optional<Buffer> convert_on_two_cores(const std::string& codeset, std::string_view bytes) {
  if (bytes.size() < PARALLEL_FROM) return std::nullopt;
  const std::size_t newline = bytes.find('\n', bytes.size() / 2);
  if (newline == std::string_view::npos) return std::nullopt;
  const std::size_t cut = newline + 1;
  Buffer first, second;
  int first_error = 0, second_error = 0;
  on_two_cores(
      [&] {
        Iconv cd("UTF-8", codeset.c_str());
        first_error = cd.convert(bytes.substr(0, cut), first).second;
      },
      [&] {
        Iconv cd("UTF-8", codeset.c_str());
        second_error = cd.convert(bytes.substr(cut), second).second;
      });
  if (first_error != 0 || second_error != 0) return std::nullopt;
  const std::size_t joined = first.size();
  first.resize(joined + second.size());
  std::memcpy(first.data() + joined, second.data(), second.size());
  return first;
}

}  // namespace

Codec::Codec(std::string codeset) : name_(std::move(codeset)) {
  if (same_name(name_, "UTF-8") || same_name(name_, "UTF8")) {
    kind_ = Kind::utf8;
  } else if (same_name(name_, "ANSI_X3.4-1968") || same_name(name_, "ASCII") ||
             same_name(name_, "US-ASCII")) {
    kind_ = Kind::ascii;
  } else {
    kind_ = Kind::iconv;
    Iconv probe("UTF-8", name_.c_str());
  }
}

Codec Codec::for_current_locale() { return Codec(nl_langinfo(CODESET)); }

Decoded Codec::decode(Buffer input) const {
  Decoded out;
  const std::string_view bytes = input.view();
  switch (kind_) {
    case Kind::utf8:
      if (auto bad = find_invalid_utf8(bytes)) {
        out.error = DecodeError{bad->offset, line_at(bytes, bad->offset),
                                std::string(bytes.substr(bad->offset, bad->length))};
      } else {
        out.text = std::move(input);
      }
      return out;
    case Kind::ascii: {
      const auto it = std::find_if(bytes.begin(), bytes.end(), [](char c) { return c & 0x80; });
      if (it != bytes.end()) {
        const auto at = std::size_t(it - bytes.begin());
        out.error = DecodeError{at, line_at(bytes, at), std::string(bytes.substr(at, 1))};
      } else {
        out.text = std::move(input);
      }
      return out;
    }
    case Kind::iconv:
      break;
  }
  if (auto text = convert_on_two_cores(name_, bytes)) {
    out.text = std::move(*text);
    return out;
  }
  Iconv cd("UTF-8", name_.c_str());
  Buffer text;
  const auto [stop, err] = cd.convert(bytes, text);
  if (err != 0) {
    // Everything before the stop converted, so the line is counted in the text.
    out.error = DecodeError{stop, line_at(text.view(), text.size()),
                            std::string(bytes.substr(stop, rejected_length(name_, bytes, stop)))};
  } else {
    out.text = std::move(text);
  }
  return out;
}

Encoded Codec::encode(std::string_view text) const {
  Encoded out;
  std::size_t stop = text.size();
  switch (kind_) {
    case Kind::utf8:
      out.bytes = text;
      break;
    case Kind::ascii:
      stop = std::size_t(std::find_if(text.begin(), text.end(), [](char c) { return c & 0x80; }) -
                         text.begin());
      if (stop == text.size()) out.bytes = text;
      break;
    case Kind::iconv: {
      Iconv cd(name_.c_str(), "UTF-8");
      stop = cd.convert(text, out.bytes).first;
      break;
    }
  }
  if (stop < text.size()) {
    int len = 0;
    out.error = EncodeError{stop, utf8_decode(text.data() + stop, len)};
    out.bytes.clear();
  }
  return out;
}

std::string hex_bytes(std::string_view bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[static_cast<unsigned char>(c) >> 4]);
    out.push_back(digits[static_cast<unsigned char>(c) & 0xF]);
  }
  return out;
}

}  // namespace tidy
