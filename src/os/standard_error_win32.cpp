// Standard error on Windows. A console shows wide characters whatever its code
// page, so a message goes to one as UTF-16; a pipe or a file gets the ANSI
// code page, which is what other programs expect there. A character that code
// page lacks becomes its nearest letter or "?": a message must go out.
#include "os/standard_error.h"

#include <windows.h>

#include <climits>
#include <string>

#include "os/wide_win32.h"

namespace tidy {
namespace {

void write_all(HANDLE out, const char* data, std::size_t n) {
  while (n > 0) {
    DWORD wrote = 0;
    const DWORD chunk = n > (1u << 30) ? DWORD(1) << 30 : DWORD(n);
    if (!::WriteFile(out, data, chunk, &wrote, nullptr) || wrote == 0) return;
    data += wrote;
    n -= wrote;
  }
}

}  // namespace

void write_standard_error(std::string_view message) {
  const HANDLE out = ::GetStdHandle(STD_ERROR_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  const std::wstring wide = to_wide(message);
  DWORD mode = 0;
  if (::GetConsoleMode(out, &mode)) {
    const wchar_t* p = wide.data();
    std::size_t left = wide.size();
    while (left > 0) {
      DWORD wrote = 0;
      const DWORD chunk = left > 8192 ? 8192 : DWORD(left);
      if (!::WriteConsoleW(out, p, chunk, &wrote, nullptr) || wrote == 0) return;
      p += wrote;
      left -= wrote;
    }
    return;
  }
  const UINT code_page = ::GetACP();
  if (wide.empty() || wide.size() > INT_MAX / 4) return;
  const int n = ::WideCharToMultiByte(code_page, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return;
  std::string bytes(std::size_t(n), '\0');
  ::WideCharToMultiByte(code_page, 0, wide.data(), int(wide.size()), bytes.data(), n, nullptr, nullptr);
  write_all(out, bytes.data(), bytes.size());
}

}  // namespace tidy
