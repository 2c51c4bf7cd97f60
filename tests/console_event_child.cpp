// The child that output_win32_test starts: it replaces the output PATH with
// "new", and at the moment WHEN names delivers console event EVENT as Windows
// does, so that the test sees how the process ends and what it leaves behind.
// Wine gives a process without a console no event to send, so the child sends
// its own, through the routine that Windows starts for one.
// EVENT "terminate" ends it by TerminateProcess instead, as `taskkill /f` or
// Task Manager would, which runs no handler at all.
// Usage: console_event_child EVENT WHEN PATH   (EVENT a number or "terminate",
// WHEN "writing" or "complete"); its exit status is 0 if the event did not end
// it, TERMINATED if it was terminated.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "faulty_files.h"
#include "output_file.h"
#include "os/signals.h"

namespace {

constexpr UINT TERMINATED = 9;

void deliver(DWORD event) {
  const auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine")));
  if (routine == nullptr) {
    std::fprintf(stderr, "console_event_child: kernel32 has no CtrlRoutine\n");
    std::exit(2);
  }
  const HANDLE thread = ::CreateThread(nullptr, 0, routine, reinterpret_cast<void*>(std::uintptr_t(event)), 0, nullptr);
  if (thread == nullptr) {
    std::fprintf(stderr, "console_event_child: CreateThread failed\n");
    std::exit(2);
  }
  // The handler ends the process; should it not, the run goes on to its end.
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: console_event_child EVENT writing|complete PATH\n");
    return 2;
  }
  const bool terminate = std::string(argv[1]) == "terminate";
  const auto event = DWORD(std::strtoul(argv[1], nullptr, 10));
  const std::string when = argv[2];
  (void)tidy::install_signal_cleanup();
  const auto end = [terminate, event] {
    if (terminate) ::TerminateProcess(::GetCurrentProcess(), TERMINATED);
    deliver(event);
  };
  tidy::test::FaultyFiles files;
  if (when == "writing") files.before_first_write(end);
  // Once the new file is complete and closed, before it is renamed.
  if (when == "complete") files.after_first(tidy::test::FaultyFiles::Op::close, end);
  const auto failure = tidy::replace_output(files, argv[3], "new", tidy::FileId{});
  if (failure) std::fprintf(stderr, "console_event_child: %s\n", failure->reason.c_str());
  return 0;
}
