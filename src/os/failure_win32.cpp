// The system's wording of its errors on Windows: FormatMessageW, in the user's
// language, as UTF-8.
#include "os/failure.h"

#include <windows.h>

#include <cstdio>

#include "os/wide_win32.h"

namespace tidy {
namespace {

// ERROR_DIRECTORY_NOT_SUPPORTED, which MinGW-w64's headers lack.
constexpr DWORD DIRECTORY_NOT_SUPPORTED = 336;

}  // namespace

// Windows has no error that says "is a directory" as such; this one says what
// cannot be done with it.
const int IS_A_DIRECTORY = int(DIRECTORY_NOT_SUPPORTED);
const int NAME_TAKEN = ERROR_FILE_EXISTS;
const int NAME_TOO_LONG = ERROR_FILENAME_EXCED_RANGE;

bool refuses_new_file(int err) {
  return err == ERROR_ACCESS_DENIED || err == ERROR_WRITE_PROTECT || err == ERROR_DISK_FULL ||
         err == ERROR_HANDLE_DISK_FULL || err == ERROR_NOT_SUPPORTED;
}

bool refuses_rename(int err) {
  return err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION || err == ERROR_NOT_SAME_DEVICE ||
         err == ERROR_FILE_READ_ONLY || err == ERROR_UNABLE_TO_REMOVE_REPLACED ||
         err == ERROR_UNABLE_TO_MOVE_REPLACEMENT || err == ERROR_WRITE_PROTECT;
}

bool system_ran_short(int err) {
  return err == ERROR_TOO_MANY_OPEN_FILES || err == ERROR_NOT_ENOUGH_MEMORY || err == ERROR_OUTOFMEMORY;
}

namespace {

// Windows' own words for the codes the command gives itself, for a system
// whose message table lacks them (Wine's does).
const char* built_in_reason(DWORD err) {
  switch (err) {
    case DIRECTORY_NOT_SUPPORTED: return "An operation is not supported on a directory.";
    case ERROR_FILE_READ_ONLY: return "The specified file is read only.";
    default: return nullptr;
  }
}

}  // namespace

std::string system_reason(int err) {
  const auto code = DWORD(err);
  wchar_t* text = nullptr;
  // Language 0: the thread's, then the user's, then the system's, then English.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason;
  if (n > 0 && text != nullptr) {
    reason = to_utf8(std::wstring_view(text, n));
    ::LocalFree(text);
  }
  // A message ends in CR LF, and a long one may hold more: a report is one line.
  for (char& c : reason) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  while (!reason.empty() && reason.back() == ' ') reason.pop_back();
  if (!reason.empty()) return reason;
  if (const char* own = built_in_reason(code)) return own;
  char buf[32];
  std::snprintf(buf, sizeof buf, "error %lu", static_cast<unsigned long>(code));
  return buf;
}

}  // namespace tidy
