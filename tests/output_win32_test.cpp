// Replacing the output safely on Windows: what Windows refuses (a read-only
// output, one that another program holds open), attributes, security and
// streams, paths near MAX_PATH, and the console events and hard kills that
// interrupt a run; what every system shares is in output_test.cpp. After every
// failure the old output must be exactly as it was and no temporary file may be
// left beside it.
#include "output_file.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"
#include "os/failure.h"
#include "faulty_files.h"
#include "output_test.h"
#include "os/signals.h"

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

// A handle that another program holds: a child of the test's own
// (hold_child.cpp) opens `path` with `access` and `share`, and keeps it until
// the object goes.
class HeldByChild {
 public:
  HeldByChild(const std::string& path, DWORD access, DWORD share) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE in_read, out_write;
    if (!::CreatePipe(&in_read, &in_write_, &inherit, 0) || !::CreatePipe(&out_read_, &out_write, &inherit, 0)) {
      fail_setup("CreatePipe", ::GetLastError());
    }
    ::SetHandleInformation(in_write_, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(out_read_, HANDLE_FLAG_INHERIT, 0);
    std::wstring line = quoted(wide_path(TIDY_WORDS_HOLD_CHILD)) + L" " + std::to_wstring(access) + L" " +
                        std::to_wstring(share) + L" " + quoted(tidy::to_wide(path));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_read;
    startup.hStdOutput = out_write;
    startup.hStdError = out_write;
    PROCESS_INFORMATION process{};
    const BOOL started =
        ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    const DWORD err = ::GetLastError();
    ::CloseHandle(in_read);
    ::CloseHandle(out_write);
    if (!started) fail_setup("CreateProcessW hold_child", err);
    ::CloseHandle(process.hThread);
    process_ = process.hProcess;
    std::string said;
    char c;
    DWORD got = 0;
    while (said.find('\n') == std::string::npos && ::ReadFile(out_read_, &c, 1, &got, nullptr) && got == 1) said += c;
    // Its standard output is in text mode.
    if (said != "held\r\n" && said != "held\n") throw std::runtime_error("hold_child " + path + ": " + said);
  }
  HeldByChild(const HeldByChild&) = delete;
  HeldByChild& operator=(const HeldByChild&) = delete;
  ~HeldByChild() {
    ::CloseHandle(in_write_);
    ::WaitForSingleObject(process_, INFINITE);
    ::CloseHandle(process_);
    ::CloseHandle(out_read_);
  }

 private:
  HANDLE in_write_ = nullptr, out_read_ = nullptr, process_ = nullptr;
};

// Whether this system's rename with POSIX semantics replaces a file that
// another handle holds open sharing its deletion, tried in `dir`: Windows 10
// 1709 on and NTFS, not Wine 8.
bool posix_rename_passes_holders(const TempDir& dir) {
  write_file(dir / "probe.old", "old");
  write_file(dir / "probe.new", "new");
  const Held held(dir / "probe.old", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  const HANDLE file = ::CreateFileW(wide_path(dir / "probe.new").c_str(), DELETE | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
  if (file == INVALID_HANDLE_VALUE) fail_setup("CreateFileW probe.new", ::GetLastError());
  wchar_t full[MAX_PATH * 4];
  const DWORD n = ::GetFullPathNameW(wide_path(dir / "probe.old").c_str(), DWORD(std::size(full)), full, nullptr);
  const std::wstring to = L"\\??\\" + std::wstring(full, n);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->Flags = 0x1 | 0x2;  // FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS
  rename->FileNameLength = DWORD(to.size() * sizeof(wchar_t));
  std::memcpy(rename->FileName, to.c_str(), (to.size() + 1) * sizeof(wchar_t));
  const bool renamed =
      ::SetFileInformationByHandle(file, FILE_INFO_BY_HANDLE_CLASS(22), rename, DWORD(buffer.size())) != 0;
  ::CloseHandle(file);
  return renamed;
}

// The owner and DACL of `path`, as SDDL text.
std::string security_text(const std::string& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD err = ::GetNamedSecurityInfoW(wide_path(path).c_str(), SE_FILE_OBJECT,
                                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                            nullptr, nullptr, &sd);
  if (err != ERROR_SUCCESS) fail_setup("GetNamedSecurityInfoW " + path, err);
  LPWSTR text = nullptr;
  const BOOL ok = ::ConvertSecurityDescriptorToStringSecurityDescriptorW(
      sd, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr);
  const DWORD convert_err = ::GetLastError();
  ::LocalFree(sd);
  if (!ok) fail_setup("ConvertSecurityDescriptorToStringSecurityDescriptorW", convert_err);
  std::string out = tidy::to_utf8(text);
  ::LocalFree(text);
  return out;
}

// Gives `path` the parts of a security descriptor that `sddl` spells.
void set_security(const std::string& path, const wchar_t* sddl, SECURITY_INFORMATION parts) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr)) {
    fail_setup("ConvertStringSecurityDescriptorToSecurityDescriptorW", ::GetLastError());
  }
  const BOOL ok = ::SetFileSecurityW(wide_path(path).c_str(), parts, sd);
  const DWORD err = ::GetLastError();
  ::LocalFree(sd);
  if (!ok) fail_setup("SetFileSecurityW " + path, err);
}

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

// An output with one name and nothing a new file would lack is replaced by a
// new file (its file index changes), keeping its attributes; one with a second
// name is written in place, so that both names see the new words.
TEST(Output, OutputIsReplacedByANewFileUnlessLinked) {
  const struct {
    const char* name;
    DWORD attributes;
    bool linked;
  } cases[] = {
      {"an ordinary output", 0, false},
      {"a hidden output", FILE_ATTRIBUTE_HIDDEN, false},
      {"a hidden system output", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, false},
      {"a hard-linked output", 0, true},
  };
  // Wine keeps no not-content-indexed attribute, so only these are looked at.
  constexpr DWORD KEPT = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / IN, INPUT);
    write_file(dir / OUT, OLD);
    if (c.attributes != 0) set_attributes(dir / OUT, c.attributes);
    if (c.linked) make_hard_link(dir / OUT, dir / "other");
    const std::string before = file_id(dir / OUT);
    const Result run = run_in(dir);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(escaped(run.err), escaped(""));
    EXPECT_EQ(escaped(read_file(dir / OUT).value_or("<absent>")), escaped(RESULT));
    EXPECT_EQ(attributes_of(dir / OUT) & KEPT, c.attributes);
    if (c.linked) {
      EXPECT_EQ(file_id(dir / OUT), before) << "the linked output was replaced";
      EXPECT_EQ(escaped(read_file(dir / "other").value_or("<absent>")), escaped(RESULT));
      expect_names(dir.path(), {IN, OUT, "other"});
    } else {
      EXPECT_NE(file_id(dir / OUT), before) << "the output was written in place";
      expect_names(dir.path(), {IN, OUT});
    }
  }
}

// Another program that holds the output open and shares its deletion (an
// editor, the indexer, a scanner), also one with delete access itself, never
// costs the output: it is replaced where a rename with POSIX semantics gets
// past that program, and otherwise written in place.
// Former bugs: with delete access held, the output was refused with 73, since
// writing it in place did not share deletion.
TEST(Output, OutputHeldWithDeleteSharingIsReplacedOrWrittenInPlace) {
  const TempDir probe;
  const bool posix_rename = posix_rename_passes_holders(probe);
  constexpr DWORD ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const struct {
    const char* name;
    DWORD access;
  } cases[] = {{"read access", GENERIC_READ}, {"read and delete access", GENERIC_READ | DELETE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("held by another program with ") + c.name + ", sharing all" +
                 (posix_rename ? "" : ", no rename with POSIX semantics here"));
    TempDir dir;
    write_file(dir / IN, INPUT);
    write_file(dir / OUT, OLD);
    const std::string before = file_id(dir / OUT);
    std::optional<Result> run;
    bool same_file = false;
    {
      const HeldByChild held(dir / OUT, c.access, ALL);
      run = run_in(dir);
      same_file = file_id(dir / OUT) == before;
    }
    EXPECT_EQ(run->status, 0);
    EXPECT_EQ(escaped(run->err), escaped(""));
    EXPECT_EQ(escaped(read_file(dir / OUT).value_or("<absent>")), escaped(RESULT));
    EXPECT_EQ(same_file, !posix_rename) << (posix_rename ? "written in place" : "replaced");
    expect_names(dir.path(), {IN, OUT});
  }
}

// A program that opens the new file for a moment once it is complete, not
// sharing its deletion, as a virus scanner may, costs neither the output nor
// a file left behind: the rename, and the removal where the output is then
// written in place, are tried again while it holds the file.
TEST(Output, TemporaryFileHeldForAMomentIsStillRenamedOrRemoved) {
  TempDir dir;
  write_file(dir / OUT, OLD);
  FaultyFiles files;
  std::thread release;
  DWORD hold_err = 0;
  files.after_first(FaultyFiles::Op::close, [&] {
    for (const std::string& name : list_dir(dir.path())) {
      if (name == OUT) continue;
      const HANDLE held = ::CreateFileW(wide_path(dir / name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
      if (held == INVALID_HANDLE_VALUE) {
        hold_err = ::GetLastError();
        continue;
      }
      release = std::thread([held] {
        ::Sleep(10);
        ::CloseHandle(held);
      });
    }
  });
  const auto failure = tidy::replace_output(files, dir / OUT, "new", tidy::FileId{});
  const bool held = release.joinable();
  if (held) release.join();
  ASSERT_TRUE(held) << "the temporary file could not be held: " << tidy::system_reason(int(hold_err));
  EXPECT_FALSE(failure) << failure->reason;
  EXPECT_EQ(escaped(read_file(dir / OUT).value_or("<absent>")), escaped("new"));
  expect_names(dir.path(), {OUT});
}

// An output whose DACL is its own, rather than what its folder gives every new
// file, is written in place and keeps it; so is one with an owner other than
// the runner, and one with an alternate data stream, where the system can
// show them.
TEST(Output, OutputWithSecurityOfItsOwnIsWrittenInPlace) {
  TempDir dir;
  write_file(dir / IN, INPUT);
  write_file(dir / OUT, OLD);
  const std::string ordinary = security_text(dir / OUT);
  // Everyone may write it: Wine keeps that much, in the permission bits.
  set_security(dir / OUT, L"D:P(A;;FA;;;WD)(A;;FA;;;SY)", DACL_SECURITY_INFORMATION);
  const std::string own = security_text(dir / OUT);
  ASSERT_NE(own, ordinary) << "the DACL could not be given";
  const std::string before = file_id(dir / OUT);
  const Result run = run_in(dir);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(escaped(run.err), escaped(""));
  EXPECT_EQ(escaped(read_file(dir / OUT).value_or("<absent>")), escaped(RESULT));
  EXPECT_EQ(file_id(dir / OUT), before) << "the output was replaced by a new file";
  EXPECT_EQ(security_text(dir / OUT), own);
  expect_names(dir.path(), {IN, OUT});
}

TEST(Output, OutputWithAnotherOwnerIsWrittenInPlace) {
  TempDir dir;
  write_file(dir / IN, INPUT);
  write_file(dir / OUT, OLD);
  const std::string ordinary = security_text(dir / OUT);
  // The local Administrators group, which a runner not elevated is not.
  PSECURITY_DESCRIPTOR sd = nullptr;
  BOOL given = ::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BA", SDDL_REVISION_1, &sd, nullptr);
  if (given) {
    given = ::SetFileSecurityW(wide_path(dir / OUT).c_str(), OWNER_SECURITY_INFORMATION, sd);
    ::LocalFree(sd);
  }
  if (!given || security_text(dir / OUT) == ordinary) {
    GTEST_SKIP() << "no other owner can be given here (Wine keeps every file's owner the runner, whatever "
                    "SetFileSecurityW says); the build compares the old output's owner SID with the new file's "
                    "and writes an output owned by another in place";
  }
  const std::string own = security_text(dir / OUT);
  const std::string before = file_id(dir / OUT);
  const Result run = run_in(dir);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(escaped(read_file(dir / OUT).value_or("<absent>")), escaped(RESULT));
  EXPECT_EQ(file_id(dir / OUT), before) << "the output was replaced by a new file";
  EXPECT_EQ(security_text(dir / OUT), own);
  expect_names(dir.path(), {IN, OUT});
}

TEST(Output, OutputWithAStreamIsWrittenInPlace) {
  TempDir dir;
  write_file(dir / IN, INPUT);
  write_file(dir / OUT, OLD);
  const std::string zone = "[ZoneTransfer]\r\nZoneId=3\r\n";
  write_file(dir / OUT + ":Zone.Identifier", zone);
  WIN32_FIND_STREAM_DATA found{};
  const HANDLE streams = ::FindFirstStreamW(wide_path(dir / OUT).c_str(), FindStreamInfoStandard, &found, 0);
  bool has_stream = false;
  if (streams != INVALID_HANDLE_VALUE) {
    do {
      has_stream = has_stream || std::wstring(found.cStreamName) == L":Zone.Identifier:$DATA";
    } while (::FindNextStreamW(streams, &found));
    ::FindClose(streams);
  }
  if (!has_stream) {
    GTEST_SKIP() << "this file system has no alternate data streams (Wine has none: FindFirstStreamW finds no "
                    "stream, and a name with a colon is a file of its own); the build lists the old output's "
                    "streams with GetFileInformationByHandleEx(FileStreamInfo) and writes one with any stream "
                    "besides its data in place";
  }
  const std::string before = file_id(dir / OUT);
  const Result run = run_in(dir);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(escaped(read_file(dir / OUT).value_or("<absent>")), escaped(RESULT));
  EXPECT_EQ(file_id(dir / OUT), before) << "the output was replaced by a new file";
  EXPECT_EQ(escaped(read_file(dir / OUT + ":Zone.Identifier").value_or("<absent>")), escaped(zone));
  expect_names(dir.path(), {IN, OUT});
}

// An output whose path only just fits in MAX_PATH, as Windows opens paths
// when long paths are not enabled, is written through a temporary file whose
// path fits too, and replaced by it. Wine opens longer paths, so the test
// looks at every path in the folder while the temporary file is there.
// Former bugs: the temporary file's name was 18 characters longer than the
// output's, so that in such a folder a new output failed with 73.
TEST(Output, PathNearMaxPathTakesATemporaryFileThatFits) {
  constexpr std::size_t LONGEST = MAX_PATH - 1;
  const auto full_length = [](const std::string& path) {
    wchar_t full[4 * MAX_PATH];
    const DWORD n = ::GetFullPathNameW(wide_path(path).c_str(), DWORD(std::size(full)), full, nullptr);
    if (n == 0 || n >= std::size(full)) fail_setup("GetFullPathNameW " + path, ::GetLastError());
    return std::size_t(n);
  };
  for (const bool had_old : {false, true}) {
    SCOPED_TRACE(had_old ? "an old output" : "no old output");
    TempDir top;
    // Folders within folders, until the output's path is exactly the longest.
    std::string dir = top.path();
    while (full_length(dir + "/" + OUT) < LONGEST) {
      const std::size_t missing = LONGEST - full_length(dir + "/" + OUT);
      // Each step adds a separator and a name of at least one character.
      const std::size_t name = missing > 101 ? 100 : missing - 1;
      if (name == 0) break;
      dir += "/" + std::string(name, 'd');
      make_dir(dir);
    }
    ASSERT_EQ(full_length(dir + "/" + OUT), LONGEST);
    write_file(dir + "/" + IN, INPUT);
    if (had_old) write_file(dir + "/" + OUT, OLD);
    const std::string before = had_old ? file_id(dir + "/" + OUT) : "";

    std::vector<std::string> then;
    std::size_t longest_then = 0;
    FaultyFiles files;
    files.after_first(FaultyFiles::Op::close, [&] {
      then = list_dir(dir);
      for (const std::string& name : then) longest_then = std::max(longest_then, full_length(dir + "/" + name));
    });
    const auto failure = tidy::replace_output(files, dir + "/" + OUT, "new", tidy::FileId{});
    EXPECT_FALSE(failure) << failure->reason;
    EXPECT_EQ(then.size(), had_old ? 3u : 2u) << joined(then);
    EXPECT_LE(longest_then, LONGEST) << "in " << joined(then);
    EXPECT_EQ(escaped(read_file(dir + "/" + OUT).value_or("<absent>")), escaped("new"));
    if (had_old) {
      EXPECT_NE(file_id(dir + "/" + OUT), before) << "the output was written in place";
    }
    expect_names(dir, {IN, OUT});

    // The real command, run in that folder, names the output relatively.
    const Result run = run_tidy_words(dir, ascii_env());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(escaped(run.err), escaped(""));
    EXPECT_EQ(escaped(read_file(dir + "/" + OUT).value_or("<absent>")), escaped(RESULT));
    expect_names(dir, {IN, OUT});
  }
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

// A process ended by TerminateProcess (taskkill /f, Task Manager's End task, a
// console closed past its timeout) runs no handler, and still leaves no
// temporary file: the system deletes the one being written when the process's
// handles close. The old output stays as it was.
// Former bugs: the temporary file was left beside the output, as large as it
// had grown.
TEST(HardKill, WhileTheTemporaryFileIsWrittenLeavesNothing) {
  for (const bool had_output : {true, false}) {
    SCOPED_TRACE(had_output ? "old output" : "no old output");
    TempDir dir;
    if (had_output) write_file(dir / OUT, OLD);
    Command command;
    command.program = TIDY_WORDS_CONSOLE_EVENT_CHILD;
    command.args = {"terminate", "writing", dir / OUT};
    const Result run = run_command(command);
    EXPECT_EQ(run.status, 9) << "standard error: " << escaped(run.err);
    if (had_output) {
      EXPECT_EQ(escaped(read_file(dir / OUT).value_or("<absent>")), escaped(OLD));
      expect_names(dir.path(), {OUT});
    } else {
      expect_names(dir.path(), {});
    }
  }
}

}  // namespace
