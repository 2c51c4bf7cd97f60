// UTF-8 to and from the UTF-16 that Windows' wide functions take, for the
// Windows files alone: the rest of the command holds text and paths in UTF-8.
#pragma once

#include <windows.h>

#include <climits>
#include <string>
#include <string_view>

namespace tidy {

// Invalid UTF-8 becomes U+FFFD: paths and messages are made here, not read.
inline std::wstring to_wide(std::string_view utf8) {
  std::wstring wide;
  if (utf8.empty() || utf8.size() > INT_MAX) return wide;
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  if (n <= 0) return wide;
  wide.resize(std::size_t(n));
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), n);
  return wide;
}

inline std::string to_utf8(std::wstring_view wide) {
  std::string utf8;
  if (wide.empty() || wide.size() > INT_MAX / 3) return utf8;
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return utf8;
  utf8.resize(std::size_t(n));
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), n, nullptr, nullptr);
  return utf8;
}

}  // namespace tidy
