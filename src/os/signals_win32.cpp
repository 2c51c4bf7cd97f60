// Console events on Windows: Ctrl-C, Ctrl-Break, the console closing, the
// user logging off and the system shutting down remove the noted temporary
// file and end the process with STATUS_CONTROL_C_EXIT, the status Windows
// itself gives a console program that Ctrl-C ends. Windows runs the handler on
// a thread of its own while the others go on, so a lock stands in for the
// blocked signals of POSIX: the handler waits while a temporary file and the
// note of it change.
#include "os/signals.h"

#include <windows.h>

#include <cstring>
#include <thread>

#include "os/wide_win32.h"

namespace tidy {
namespace {

SRWLOCK held = SRWLOCK_INIT;
// Written and read only with `held` taken.
wchar_t temporary[LONGEST_TEMPORARY + 1];
bool temporary_noted = false;

BOOL WINAPI on_console_event(DWORD) {
  ::AcquireSRWLockExclusive(&held);
  // Removing an open file needs no handle of it: the temporary file is open
  // with FILE_SHARE_DELETE, so it goes once the process ends, which closes it.
  if (temporary_noted) (void)::DeleteFileW(temporary);
  ::TerminateProcess(::GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  // Not reached; TRUE would keep the next handler out.
  return TRUE;
}

}  // namespace

int install_signal_cleanup() {
  // A pipe without a reader is a write error on Windows already, and there is
  // no file size limit.
  return ::SetConsoleCtrlHandler(on_console_event, TRUE) ? 0 : int(::GetLastError());
}

SignalsHeld::SignalsHeld() { ::AcquireSRWLockExclusive(&held); }

SignalsHeld::~SignalsHeld() { ::ReleaseSRWLockExclusive(&held); }

void note_temporary(const std::string& path) {
  const std::wstring wide = to_wide(path);
  const std::size_t n = wide.size() < LONGEST_TEMPORARY ? wide.size() : LONGEST_TEMPORARY;
  std::memcpy(temporary, wide.data(), n * sizeof(wchar_t));
  temporary[n] = L'\0';
  temporary_noted = true;
}

void forget_temporary() { temporary_noted = false; }

// Console events come on a thread of their own, not to any thread of the
// process, so the helper needs nothing held back.
void start_quiet_thread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

}  // namespace tidy
