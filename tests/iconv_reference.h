// iconv called plainly, the reference that the codec's own conversions are
// checked against.
#pragma once

#include <iconv.h>

#include <optional>
#include <string>
#include <string_view>

namespace reference {

// iconv in one direction and one piece, strict: nullopt when some character
// cannot be converted, or the codesets are unknown.
inline std::optional<std::string> iconv_convert(const char* to, const char* from, std::string_view in) {
  const iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(in.size() * 4 + 16, '\0');
  auto* src = const_cast<char*>(in.data());
  std::size_t src_left = in.size();
  char* dst = out.data();
  std::size_t dst_left = out.size();
  const bool ok = iconv(cd, &src, &src_left, &dst, &dst_left) != std::size_t(-1) &&
                  iconv(cd, nullptr, nullptr, &dst, &dst_left) != std::size_t(-1);
  iconv_close(cd);
  if (!ok) return std::nullopt;
  out.resize(out.size() - dst_left);
  return out;
}

}  // namespace reference
