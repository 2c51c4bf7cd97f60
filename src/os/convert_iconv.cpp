// Conversion by iconv, which glibc and every other POSIX C library provide.
#include "os/convert.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "os/failure.h"
#include "sizes.h"

namespace tidy {
namespace {

struct Conversion {
  iconv_t cd;
  bool into_utf8;
};

Conversion& conversion_of(void* handle) { return *static_cast<Conversion*>(handle); }

bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return (x >= 'a' && x <= 'z' ? x - 32 : x) == (y >= 'a' && y <= 'z' ? y - 32 : y);
  });
}

// Room for `more` bytes after the first `used` of `out`, keeping them.
template <typename Out>
char* room(Out& out, std::size_t used, std::size_t more) {
  if (out.size() < add_sizes(used, more)) out.resize(add_sizes(used, grown_by_half(more, 16)));
  return out.data() + used;
}

// Converts in[from, to), which iconv took whole, again a character at a time,
// appending to the first `used` bytes of `out`: a character that iconv
// substitutes alone is counted in that one call's return. Starts from the
// initial shift state, which the codesets a locale can have never leave.
// Returns where the first substituted character starts, or `to` when none
// was, with `used` at the end of what was converted before it.
template <typename Out>
std::size_t first_substituted(iconv_t cd, std::string_view in, std::size_t from, std::size_t to, Out& out,
                              std::size_t& used) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::size_t at = from;
  while (at < to) {
    // The shortest piece that converts is one character, whatever the codeset.
    std::size_t len = 1;
    for (;;) {
      auto* src = const_cast<char*>(in.data() + at);
      std::size_t src_left = len;
      char* dst = room(out, used, 64);
      std::size_t dst_left = out.size() - used;
      const std::size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
      if (rc == std::size_t(-1) && errno == E2BIG) {
        out.resize(add_sizes(out.size(), out.size()));
        continue;
      }
      if (rc == std::size_t(-1) && errno == EINVAL && at + len < to) {
        ++len;
        continue;
      }
      if (rc != 0) return at;
      used = std::size_t(dst - out.data());
      break;
    }
    at += len;
  }
  return to;
}

template <typename Out>
Converted convert_into(iconv_t cd, bool into_utf8, std::string_view in, Out& out, bool last = true) {
  auto* src = const_cast<char*>(in.data());
  std::size_t src_left = in.size();
  std::size_t done = out.size();
  out.resize(add_sizes(done, grown_by_half(in.size(), 16)));
  // A positive return counts characters that iconv substituted, as the BSDs'
  // and Solaris' do for one that the target cannot hold ("?"), where glibc's
  // fails: where the first call began that may have substituted one, and how
  // much output there was then. A call cut short by the room returns no count;
  // into UTF-8, which holds every character, none can have been substituted.
  std::size_t unsure_in = in.size();
  std::size_t unsure_out = 0;
  for (;;) {
    char* dst = out.data() + done;
    std::size_t dst_left = out.size() - done;
    if (src_left == 0 && !last) {
      out.resize(done);
      return {in.size(), Converted::Stop::done};
    }
    const bool flushing = src_left == 0;
    const std::size_t call_in = in.size() - src_left;
    const std::size_t call_out = done;
    const std::size_t rc = flushing ? iconv(cd, nullptr, nullptr, &dst, &dst_left)
                                    : iconv(cd, &src, &src_left, &dst, &dst_left);
    const int err = rc == std::size_t(-1) ? errno : 0;
    done = std::size_t(dst - out.data());
    if (unsure_in == in.size() && ((err == 0 && rc > 0) || (err == E2BIG && !into_utf8))) {
      unsure_in = call_in;
      unsure_out = call_out;
    }
    if (err == E2BIG) {
      out.resize(add_sizes(out.size(), out.size()));
      continue;
    }
    if (err != 0 || flushing) {
      const std::size_t stop = in.size() - src_left;
      if (unsure_in < stop) {
        done = unsure_out;
        const std::size_t bad = first_substituted(cd, in, unsure_in, stop, out, done);
        if (bad < stop) {
          out.resize(done);
          return {bad, Converted::Stop::invalid};
        }
        if (err == 0) {
          char* end = room(out, done, 64);
          std::size_t end_left = out.size() - done;
          iconv(cd, nullptr, nullptr, &end, &end_left);
          done = std::size_t(end - out.data());
        }
      }
      out.resize(done);
      const Converted::Stop why = err == 0        ? Converted::Stop::done
                                  : err == EINVAL ? Converted::Stop::incomplete
                                                  : Converted::Stop::invalid;
      return {stop, why};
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

bool may_table_multibyte(const std::string& codeset) {
  // The multibyte codesets of glibc's locales, as glibc and the locales spell
  // them; ISO-2022-x and the like, with shift states, are not among them.
  static constexpr std::string_view names[] = {
      "GB18030", "GBK", "CP936",     "GB2312", "EUC-CN",    "BIG5",  "BIG5-HKSCS", "EUC-KR",
      "CP949",   "UHC", "SHIFT_JIS", "SJIS",   "SHIFT-JIS", "CP932", "EUC-JP",     "EUC-TW",
  };
  return std::any_of(std::begin(names), std::end(names), [&](std::string_view name) { return same_name(name, codeset); });
}

std::optional<std::string> conversion_missing(const std::string& codeset) {
  for (const bool to_utf8 : {true, false}) {
    const iconv_t cd = to_utf8 ? iconv_open("UTF-8", codeset.c_str()) : iconv_open(codeset.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      // EINVAL is iconv's way of saying that it has no such conversion.
      const int err = errno;
      return err == EINVAL ? std::string("iconv has no conversion between it and UTF-8")
                           : "iconv cannot open its conversion: " + system_reason(err);
    }
    (void)iconv_close(cd);
  }
  return std::nullopt;
}

Converter::Converter(const std::string& to, const std::string& from) {
  auto conversion = std::make_unique<Conversion>();
  conversion->cd = iconv_open(to.c_str(), from.c_str());
  if (conversion->cd == reinterpret_cast<iconv_t>(-1)) {
    throw std::runtime_error("cannot convert between " + from + " and " + to + ": " + std::strerror(errno));
  }
  conversion->into_utf8 = codeset_kind(to) == CodesetKind::utf8;
  handle_ = conversion.release();
}

Converter::~Converter() {
  iconv_close(conversion_of(handle_).cd);
  delete &conversion_of(handle_);
}

Converted Converter::convert(std::string_view in, Buffer& out, bool last) {
  return convert_into(conversion_of(handle_).cd, conversion_of(handle_).into_utf8, in, out, last);
}

Converted Converter::convert(std::string_view in, std::string& out) {
  return convert_into(conversion_of(handle_).cd, conversion_of(handle_).into_utf8, in, out);
}

}  // namespace tidy
