// Replacing the output safely on Windows: what Windows refuses (a read-only
// output, one that another program holds open, a directory in its place), the
// same-file guard, hard and symbolic links, attributes, and the console events
// that interrupt a run. After every failure the old output must be exactly as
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
#include "signals.h"

namespace {

using namespace tidy::test;

const std::string IN = "Doventa.txt";
const std::string OUT = "Doventa_unique.txt";
// The input every test here uses, and what it makes.
const std::string INPUT = "Alpha, BETA\r\nalpha";
const std::string RESULT = "alpha,beta";
const std::string OLD = "the old output,\r\nwhich must survive every failure\r\n";

Result run_in(const TempDir& dir) { return run_tidy_words(dir.path(), {}); }

// What the binary says when the system gives `err` for the output.
std::string output_says(int err) {
  return in_ansi_code_page("tidy-words: Doventa_unique.txt: " + tidy::system_reason(err) + "\n");
}

void expect_names(const std::string& dir, std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  EXPECT_EQ(joined(list_dir(dir)), joined(names)) << "in " << dir;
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

TEST(Output, DirectoryInTheWay) {
  TempDir dir;
  write_file(dir / IN, INPUT);
  make_dir(dir / OUT);
  write_file(dir / OUT + "/inside.txt", OLD);
  const Result run = run_in(dir);
  EXPECT_EQ(run.status, 73);
  EXPECT_EQ(escaped(run.err), escaped(output_says(ERR_IS_A_DIRECTORY)));
  EXPECT_TRUE(attributes_of(dir / OUT) & FILE_ATTRIBUTE_DIRECTORY);
  expect_names(dir.path(), {IN, OUT});
  expect_names(dir / OUT, {"inside.txt"});
  EXPECT_EQ(escaped(read_file(dir / OUT + "/inside.txt").value_or("")), escaped(OLD));
}

// The guard compares the volume's serial number and the file index, which a
// second name of the input shares.
TEST(Output, HardLinkToInputIsRefused) {
  TempDir dir;
  write_file(dir / IN, INPUT);
  make_hard_link(dir / IN, dir / OUT);
  const Result run = run_in(dir);
  EXPECT_EQ(run.status, 73);
  EXPECT_EQ(escaped(run.err),
            escaped("tidy-words: Doventa_unique.txt: refusing to write: it is the input file itself\n"));
  EXPECT_EQ(escaped(read_file(dir / IN).value_or("")), escaped(INPUT));
  expect_names(dir.path(), {IN, OUT});
}

// An output with a second name is written in place, so that both names see
// the new words.
TEST(Output, OutputWithASecondNameIsWrittenInPlace) {
  TempDir dir;
  write_file(dir / IN, INPUT);
  write_file(dir / OUT, OLD);
  make_hard_link(dir / OUT, dir / "other");
  const Result run = run_in(dir);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(escaped(run.err), escaped(""));
  EXPECT_EQ(escaped(read_file(dir / OUT).value_or("<absent>")), escaped(RESULT));
  EXPECT_EQ(escaped(read_file(dir / "other").value_or("<absent>")), escaped(RESULT));
  expect_names(dir.path(), {IN, OUT, "other"});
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

// Makes `link` a symbolic link to `target`, or says why this system cannot.
std::optional<std::string> make_symlink(const std::string& target, const std::string& link) {
  const std::wstring wide_link = wide_path(link);
  std::wstring wide_target = tidy::to_wide(target);
  std::replace(wide_target.begin(), wide_target.end(), L'/', L'\\');
  if (!::CreateSymbolicLinkW(wide_link.c_str(), wide_target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    return "no symbolic link can be made here (on Windows that takes developer mode or the privilege): " +
           tidy::system_reason(int(::GetLastError()));
  }
  const DWORD attributes = ::GetFileAttributesW(wide_link.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // Wine 8 reports success and makes nothing.
    return "CreateSymbolicLinkW reported success but made no symbolic link";
  }
  return std::nullopt;
}

TEST(Output, SymbolicLinkToAnotherFileIsFollowed) {
  TempDir dir;
  write_file(dir / IN, INPUT);
  make_dir(dir / "sub");
  write_file(dir / "sub/real.txt", OLD);
  if (const auto why = make_symlink("sub/real.txt", dir / OUT)) GTEST_SKIP() << *why;
  const Result run = run_in(dir);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(escaped(run.err), escaped(""));
  EXPECT_EQ(escaped(read_file(dir / "sub/real.txt").value_or("<absent>")), escaped(RESULT));
  EXPECT_TRUE(attributes_of(dir / OUT) & FILE_ATTRIBUTE_REPARSE_POINT) << "the link is no longer a link";
  expect_names(dir.path(), {IN, OUT, "sub"});
  expect_names(dir / "sub", {"real.txt"});
}

TEST(Output, SymbolicLinkToInputIsRefused) {
  TempDir dir;
  write_file(dir / IN, INPUT);
  if (const auto why = make_symlink(IN, dir / OUT)) GTEST_SKIP() << *why;
  const Result run = run_in(dir);
  EXPECT_EQ(run.status, 73);
  EXPECT_EQ(escaped(read_file(dir / IN).value_or("")), escaped(INPUT));
  expect_names(dir.path(), {IN, OUT});
}

// The moment the console-event tests interrupt: the new content is complete in
// a temporary file beside the output, and the output is still the old one.
TEST(ReplaceOutput, BeforeRenameSeesTheTemporaryFile) {
  TempDir dir;
  write_file(dir / OUT, OLD);
  std::vector<std::string> names;
  std::string old_then, temp_then;
  tidy::test::FaultyFiles files;
  files.after_first(tidy::test::FaultyFiles::Op::close, [&] {
    names = list_dir(dir.path());
    old_then = read_file(dir / OUT).value_or("");
    for (const auto& n : names) {
      if (n != OUT) temp_then = read_file(dir / n).value_or("");
    }
  });
  const auto failure = tidy::replace_output(files, dir / OUT, "new", tidy::FileId{});
  EXPECT_FALSE(failure) << failure->reason;
  ASSERT_EQ(names.size(), 2u) << joined(names);
  EXPECT_EQ(names[0].rfind("." + OUT + ".", 0), 0u) << joined(names);
  EXPECT_EQ(old_then, OLD);
  EXPECT_EQ(temp_then, "new");
  EXPECT_EQ(escaped(read_file(dir / OUT).value_or("")), escaped("new"));
  expect_names(dir.path(), {OUT});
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
