// Replacing the output safely on Windows: what Windows refuses (a read-only
// output, one that another program holds open), attributes, and the console
// events that interrupt a run; what every system shares is in output_test.cpp. After every failure the old output must be exactly as
// it was and no temporary file may be left beside it.
#include "output_file.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "cli_support.h"
#include "failure.h"
#include "faulty_files.h"
#include "output_test.h"
#include "signals.h"

namespace {

using namespace tidy::test;
using namespace tidy::test::output;
// Rather than Windows' own INPUT, a structure of its headers.
using tidy::test::output::INPUT;

// What the binary says when the system gives `err` for the output.
std::string output_says(int err) {
  return as_printed("tidy-words: Doventa_unique.txt: " + tidy::system_reason(err) + "\n");
}

// A handle that another program would hold, closed when it goes.
class Held {
 public:
  Held(const std::string& path, DWORD share) {
    handle_ = ::CreateFileW(wide_path(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) fail_setup("CreateFileW " + path, ::GetLastError());
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() { ::CloseHandle(handle_); }

 private:
  HANDLE handle_;
};

TEST(Output, ReadOnlyOutputIsRefused) {
  TempDir dir;
  write_file(dir / IN, INPUT);
  write_file(dir / OUT, OLD);
  set_attributes(dir / OUT, FILE_ATTRIBUTE_READONLY);
  const Result run = run_in(dir);
  EXPECT_EQ(run.status, 73);
  EXPECT_EQ(escaped(run.err), escaped(output_says(ERROR_FILE_READ_ONLY)));
  EXPECT_EQ(escaped(read_file(dir / OUT).value_or("<absent>")), escaped(OLD));
  EXPECT_TRUE(attributes_of(dir / OUT) & FILE_ATTRIBUTE_READONLY) << "the output is no longer read-only";
  expect_names(dir.path(), {IN, OUT});
}

// Another program that holds the output open without sharing its deletion
// keeps it from being replaced. Unless it shares writing too, the output cannot
// be written in place either, and the run says so; if it does, the output is
// written in place, as cmd's > would write it.
TEST(Output, OutputHeldOpenIsRefusedOrWrittenInPlace) {
  for (const DWORD share : {DWORD(0), DWORD(FILE_SHARE_READ), DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE)}) {
    SCOPED_TRACE("held with share mode " + std::to_string(share));
    const bool writable = (share & FILE_SHARE_WRITE) != 0;
    TempDir dir;
    write_file(dir / IN, INPUT);
    write_file(dir / OUT, OLD);
    std::optional<Result> run;
    {
      const Held held(dir / OUT, share);
      run = run_in(dir);
    }
    EXPECT_EQ(run->status, writable ? 0 : 73);
    EXPECT_EQ(escaped(run->err), escaped(writable ? "" : output_says(ERROR_SHARING_VIOLATION)));
    EXPECT_EQ(escaped(read_file(dir / OUT).value_or("<absent>")), escaped(writable ? RESULT : OLD));
    expect_names(dir.path(), {IN, OUT});
  }
}

// An input that another program holds without sharing its reading cannot be
// opened, and the old output stays.
TEST(Output, InputHeldOpenIsReported) {
  TempDir dir;
  write_file(dir / IN, INPUT);
  write_file(dir / OUT, OLD);
  std::optional<Result> run;
  {
    const Held held(dir / IN, 0);
    run = run_in(dir);
  }
  EXPECT_EQ(run->status, 66);
  EXPECT_EQ(escaped(run->err),
            escaped(in_ansi_code_page("tidy-words: Doventa.txt: " + tidy::system_reason(ERROR_SHARING_VIOLATION) + "\n")));
  EXPECT_EQ(escaped(read_file(dir / OUT).value_or("<absent>")), escaped(OLD));
  expect_names(dir.path(), {IN, OUT});
}

// The old output's attributes pass to the new one, as its permission bits do
// on POSIX systems; a new output has none but the archive bit.
TEST(Output, AttributesAreKept) {
  for (const DWORD attributes : {DWORD(FILE_ATTRIBUTE_HIDDEN), DWORD(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)}) {
    SCOPED_TRACE("attributes " + std::to_string(attributes));
    TempDir dir;
    write_file(dir / IN, INPUT);
    write_file(dir / OUT, OLD);
    set_attributes(dir / OUT, attributes);
    const Result run = run_in(dir);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(escaped(read_file(dir / OUT).value_or("<absent>")), escaped(RESULT));
    EXPECT_EQ(attributes_of(dir / OUT) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), attributes);
    expect_names(dir.path(), {IN, OUT});
  }
  TempDir dir;
  write_file(dir / IN, INPUT);
  EXPECT_EQ(run_in(dir).status, 0);
  EXPECT_EQ(attributes_of(dir / OUT) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY), 0u);
}

// Ctrl-C, Ctrl-Break and closing the console, while the temporary file is
// being written and once it is complete, remove it and end the process with
// STATUS_CONTROL_C_EXIT; the old output stays as it was. A child of its own
// (console_event_child.cpp) takes each event, as the POSIX tests fork one.
TEST(ConsoleEvents, KeepTheOldOutputAndLeaveNoTemporaryFile) {
  const struct {
    const char* name;
    DWORD event;
  } events[] = {{"Ctrl-C", CTRL_C_EVENT}, {"Ctrl-Break", CTRL_BREAK_EVENT}, {"the console closing", CTRL_CLOSE_EVENT}};
  for (const auto& e : events) {
    for (const char* when : {"writing", "complete"}) {
      for (const bool had_output : {true, false}) {
        SCOPED_TRACE(std::string(e.name) + ", " + when + (had_output ? ", old output" : ", no old output"));
        TempDir dir;
        if (had_output) write_file(dir / OUT, OLD);
        Command command;
        command.program = TIDY_WORDS_CONSOLE_EVENT_CHILD;
        command.args = {std::to_string(e.event), when, dir / OUT};
        const Result run = run_command(command);
        EXPECT_EQ(run.status, int(STATUS_CONTROL_C_EXIT)) << "standard error: " << escaped(run.err);
        if (had_output) {
          EXPECT_EQ(escaped(read_file(dir / OUT).value_or("<absent>")), escaped(OLD));
          expect_names(dir.path(), {OUT});
        } else {
          expect_names(dir.path(), {});
        }
      }
    }
  }
}

}  // namespace
