// Conversion between a code page and UTF-8 by Windows' own tables, strictly:
// MultiByteToWideChar with MB_ERR_INVALID_CHARS on reading, and
// WideCharToMultiByte with WC_NO_BEST_FIT_CHARS and the used-default flag on
// writing, so that nothing becomes "?" or a letter that only looks alike.
// The text passes through UTF-16 a piece at a time, so a large one needs
// little more memory than itself.
//
// Every code page that can be the ANSI one has characters of one byte, or of
// two that start with a lead byte (932, 936, 949 and 950); those are the ones
// taken. Neither kind keeps state from one character to the next, so a piece
// can end after any character, and one character converted alone says whether
// it is defined.
#include "os/convert.h"

#include <windows.h>

#include <memory>
#include <optional>
#include <stdexcept>

#include "os/failure.h"

namespace tidy {
namespace {

// Bytes of input per piece.
constexpr std::size_t PIECE = std::size_t(1) << 20;

struct CodePage {
  UINT number = 0;
  bool to_utf8 = true;
  bool lead[256] = {};
};

const CodePage& code_page_of(void* handle) { return *static_cast<const CodePage*>(handle); }

// The number a code page's name holds, or 0.
UINT number_of(const std::string& name) {
  if (name.empty() || name.size() > 5) return 0;
  UINT n = 0;
  for (const char c : name) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + UINT(c - '0');
  }
  return n;
}

// How many bytes the character that starts with `byte` takes.
std::size_t length_of(const CodePage& cp, char byte) { return cp.lead[static_cast<unsigned char>(byte)] ? 2 : 1; }

// Room for `more` bytes after the first `used` of `out`, keeping them.
template <typename Out>
char* room(Out& out, std::size_t used, std::size_t more) {
  if (out.size() < used + more) out.resize(used + more + (used + more) / 2);
  return out.data() + used;
}

// Appends the UTF-8 of `wide[0, n)` at `used`; returns the new length.
template <typename Out>
std::size_t append_utf8(Out& out, std::size_t used, const wchar_t* wide, int n) {
  if (n == 0) return used;
  char* at = room(out, used, std::size_t(n) * 3);
  const int made = ::WideCharToMultiByte(CP_UTF8, 0, wide, n, at, n * 3, nullptr, nullptr);
  return used + std::size_t(made > 0 ? made : 0);
}

// Where the first character of `piece` that the code page does not define
// starts. The piece as a whole did not convert, so it holds one; should no
// character alone fail, the piece's start is the place to name.
std::size_t first_undefined(const CodePage& cp, std::string_view piece) {
  std::size_t i = 0;
  while (i < piece.size()) {
    const std::size_t len = length_of(cp, piece[i]);
    wchar_t wide[2];
    if (i + len > piece.size() ||
        ::MultiByteToWideChar(cp.number, MB_ERR_INVALID_CHARS, piece.data() + i, int(len), wide, 2) == 0) {
      return i;
    }
    i += len;
  }
  return 0;
}

// The end of the piece that starts at `start`: after the last line feed that
// fits, which no code page here takes into a character, else after the
// last whole character that fits.
std::size_t piece_end(const CodePage& cp, std::string_view in, std::size_t start) {
  if (in.size() - start <= PIECE) return in.size();
  const std::size_t limit = start + PIECE;
  const std::size_t newline = in.substr(start, PIECE).rfind('\n');
  if (newline != std::string_view::npos) return start + newline + 1;
  std::size_t end = start;
  while (end < limit) {
    const std::size_t len = length_of(cp, in[end]);
    if (end + len > limit) break;
    end += len;
  }
  return end;
}

template <typename Out>
Converted decode(const CodePage& cp, std::string_view in, Out& out) {
  std::size_t used = out.size();
  if (out.size() < used + in.size()) out.resize(used + in.size() + in.size() / 2 + 16);
  std::wstring wide;
  std::size_t start = 0;
  Converted result{in.size(), Converted::Stop::done};
  while (start < in.size()) {
    const std::size_t end = piece_end(cp, in, start);
    std::string_view piece = in.substr(start, end - start);
    // Never more UTF-16 units than bytes, in these code pages.
    wide.resize(piece.size());
    int n = ::MultiByteToWideChar(cp.number, MB_ERR_INVALID_CHARS, piece.data(), int(piece.size()), wide.data(),
                                  int(wide.size()));
    if (n == 0) {
      const std::size_t bad = first_undefined(cp, piece);
      // A lead byte that the input ends with may only be cut short.
      const bool cut_short = start + bad + 1 == in.size() && length_of(cp, in[start + bad]) == 2;
      result = {start + bad, cut_short ? Converted::Stop::incomplete : Converted::Stop::invalid};
      piece = piece.substr(0, bad);
      n = piece.empty() ? 0
                        : ::MultiByteToWideChar(cp.number, MB_ERR_INVALID_CHARS, piece.data(), int(piece.size()),
                                                wide.data(), int(wide.size()));
      used = append_utf8(out, used, wide.data(), n);
      break;
    }
    used = append_utf8(out, used, wide.data(), n);
    start = end;
  }
  out.resize(used);
  return result;
}

// The length of the UTF-8 sequence that starts with `lead`; the text is valid.
std::size_t utf8_length_of(char lead) {
  const auto b = static_cast<unsigned char>(lead);
  return b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
}

// Converts `wide[0, n)` to the code page at `at`, which has room for 2 n bytes;
// returns the bytes made, or -1 when a character is not in it.
int encode_units(const CodePage& cp, const wchar_t* wide, int n, char* at) {
  BOOL used_default = FALSE;
  const int made = ::WideCharToMultiByte(cp.number, WC_NO_BEST_FIT_CHARS, wide, n, at, 2 * n, nullptr, &used_default);
  return made <= 0 || used_default ? -1 : made;
}

template <typename Out>
Converted encode(const CodePage& cp, std::string_view in, Out& out) {
  std::size_t used = out.size();
  std::wstring wide;
  std::size_t start = 0;
  while (start < in.size()) {
    std::size_t end = in.size() - start <= PIECE ? in.size() : start + PIECE;
    while (end < in.size() && (static_cast<unsigned char>(in[end]) & 0xC0) == 0x80) --end;
    const std::string_view piece = in.substr(start, end - start);
    wide.resize(piece.size());
    const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, piece.data(), int(piece.size()), wide.data(),
                                        int(wide.size()));
    const int made = n > 0 ? encode_units(cp, wide.data(), n, room(out, used, 2 * std::size_t(n))) : -1;
    if (made >= 0) {
      used += std::size_t(made);
      start = end;
      continue;
    }
    // Again a character at a time, up to the one the code page lacks.
    for (std::size_t i = 0; i < piece.size();) {
      const std::size_t len = utf8_length_of(piece[i]);
      wchar_t units[2];
      const int k = i + len <= piece.size()
                        ? ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, piece.data() + i, int(len), units, 2)
                        : 0;
      const int bytes = k > 0 ? encode_units(cp, units, k, room(out, used, 4)) : -1;
      if (bytes < 0) {
        out.resize(used);
        return {start + i, Converted::Stop::invalid};
      }
      used += std::size_t(bytes);
      i += len;
    }
    start = end;
  }
  out.resize(used);
  return {in.size(), Converted::Stop::done};
}

}  // namespace

CodesetKind codeset_kind(const std::string& codeset) {
  if (codeset == "65001") return CodesetKind::utf8;
  if (codeset == "20127") return CodesetKind::ascii;
  return CodesetKind::converted;
}

std::string codeset_title(const std::string& codeset) { return "code page " + codeset; }

// Windows' double-byte code pages stay with its own functions: no table has
// been built or measured for them.
bool may_table_multibyte(const std::string&) { return false; }

namespace {

// Why code page `number` cannot be taken, or nullopt when it can, with `info` filled.
std::optional<std::string> unusable(UINT number, CPINFOEXW& info) {
  if (number == 0) return std::string("it is not a code page's number");
  if (!::GetCPInfoExW(number, 0, &info)) return system_reason(int(::GetLastError()));
  if (info.MaxCharSize > 2) return std::string("only code pages of one or two bytes a character are taken");
  return std::nullopt;
}

}  // namespace

std::optional<std::string> conversion_missing(const std::string& codeset) {
  CPINFOEXW info{};
  return unusable(number_of(codeset), info);
}

Converter::Converter(const std::string& to, const std::string& from) {
  auto cp = std::make_unique<CodePage>();
  cp->to_utf8 = to == "UTF-8";
  const std::string& name = cp->to_utf8 ? from : to;
  cp->number = number_of(name);
  if (cp->number == 0 || (from == "UTF-8") == cp->to_utf8) {
    throw std::runtime_error("cannot convert between " + from + " and " + to + ": not a code page and UTF-8");
  }
  CPINFOEXW info{};
  if (const auto why = unusable(cp->number, info)) {
    throw std::runtime_error("cannot convert between code page " + name + " and UTF-8: " + *why);
  }
  for (int i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i] != 0; i += 2) {
    for (unsigned b = info.LeadByte[i]; b <= info.LeadByte[i + 1]; ++b) cp->lead[b] = true;
  }
  handle_ = cp.release();
}

Converter::~Converter() { delete static_cast<CodePage*>(handle_); }

// No code page here keeps state between characters, so more input to come
// changes nothing: a lead byte that ends `in` stops it as incomplete anyway.
Converted Converter::convert(std::string_view in, Buffer& out, bool) {
  const CodePage& cp = code_page_of(handle_);
  return cp.to_utf8 ? decode(cp, in, out) : encode(cp, in, out);
}

Converted Converter::convert(std::string_view in, std::string& out) {
  const CodePage& cp = code_page_of(handle_);
  return cp.to_utf8 ? decode(cp, in, out) : encode(cp, in, out);
}

}  // namespace tidy
