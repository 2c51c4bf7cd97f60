// The child that output_win32_test starts to hold a file open as another
// program would (an editor, the search indexer, a virus scanner): it opens
// PATH with the access and sharing given, says "held" on its standard output
// and keeps the handle until its standard input ends.
// Usage: hold_child ACCESS SHARE PATH   (ACCESS and SHARE numbers, as
// CreateFileW takes them); its exit status is 1 if PATH could not be opened.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "os/wide_win32.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: hold_child ACCESS SHARE PATH\n");
    return 2;
  }
  const auto access = DWORD(std::strtoul(argv[1], nullptr, 0));
  const auto share = DWORD(std::strtoul(argv[2], nullptr, 0));
  const HANDLE file =
      ::CreateFileW(tidy::to_wide(argv[3]).c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::printf("CreateFileW failed with %lu\n", ::GetLastError());
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  char c;
  DWORD got = 0;
  while (::ReadFile(in, &c, 1, &got, nullptr) && got != 0) {
  }
  ::CloseHandle(file);
  return 0;
}
