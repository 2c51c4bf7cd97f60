// Replacing the output where every system keeps the same rule: the same-file
// guard, links to the input and to other files, a directory in the way, a
// second name written in place, and the moment before the rename. What one
// system alone has is in output_posix_test.cpp and output_win32_test.cpp.
// After every failure the old output must be exactly as it was and no
// temporary file may be left beside it.
#include "output_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli_support.h"
#include "os/failure.h"
#include "faulty_files.h"
#include "output_test.h"

namespace {

using namespace tidy::test;
using namespace tidy::test::output;
// Rather than Windows' own INPUT, a structure of its headers.
using tidy::test::output::INPUT;

// Makes what a row needs in the directory, or says why this system cannot.
using MakeLinks = std::optional<std::string> (*)(const TempDir&);

// The guard compares the file's identity (device and inode, or volume serial
// number and file index), which a second name of the input shares.
TEST(Output, HardLinkToInputIsRefused) {
  TempDir dir;
  write_file(dir / IN, INPUT);
  make_hard_link(dir / IN, dir / OUT);
  const Result run = run_in(dir);
  EXPECT_EQ(run.status, 73);
  EXPECT_EQ(escaped(run.err), escaped(REFUSAL));
  EXPECT_EQ(escaped(read_file(dir / IN).value_or("")), escaped(INPUT));
  EXPECT_EQ(file_id(dir / OUT), file_id(dir / IN)) << "the link was replaced";
  expect_names(dir.path(), {IN, OUT});
}

TEST(Output, SymbolicLinkToInputIsRefused) {
  struct Case {
    const char* name;
    MakeLinks setup;
    bool on_windows;  // false: a row only the POSIX systems run
  };
  const Case cases[] = {
      {"relative", [](const TempDir& d) { return make_symlink(IN, d / OUT); }, true},
      {"absolute", [](const TempDir& d) { return make_symlink(d / IN, d / OUT); }, false},
      {"through a second link",
       [](const TempDir& d) {
         if (auto why = make_symlink(IN, d / "hop")) return why;
         return make_symlink("hop", d / OUT);
       },
       false},
  };
  for (const Case& c : cases) {
    if (ON_WINDOWS && !c.on_windows) continue;
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / IN, INPUT);
    if (const auto why = c.setup(dir)) GTEST_SKIP() << *why;
    const std::vector<std::string> before = list_dir(dir.path());
    const std::string target = link_target(dir / OUT);
    const Result run = run_in(dir);
    EXPECT_EQ(run.status, 73);
    EXPECT_EQ(escaped(run.err), escaped(REFUSAL));
    EXPECT_EQ(escaped(read_file(dir / IN).value_or("")), escaped(INPUT));
    EXPECT_EQ(link_target(dir / OUT), target);
    expect_names(dir.path(), before);
  }
}

// The file a link leads to receives the output; the link stays a link, and no
// temporary file is left beside the file or the link.
TEST(Output, SymbolicLinkToAnotherFileIsFollowed) {
  static const std::string LONGEST_NAME(LONGEST_NAME_LENGTH, 'n');
  struct Case {
    const char* name;
    MakeLinks setup;
    std::string receiver;  // relative to the directory
    bool on_windows;       // false: a row only the POSIX systems run
  };
  const Case cases[] = {
      {"relative",
       [](const TempDir& d) {
         write_file(d / "sub/real.txt", OLD);
         return make_symlink("sub/real.txt", d / OUT);
       },
       "sub/real.txt", true},
      {"absolute",
       [](const TempDir& d) {
         write_file(d / "sub/real.txt", OLD);
         return make_symlink(d / "sub/real.txt", d / OUT);
       },
       "sub/real.txt", false},
      {"a link inside a directory, relative to that directory",
       [](const TempDir& d) {
         write_file(d / "real.txt", OLD);
         if (auto why = make_symlink("../real.txt", d / "sub/hop")) return why;
         return make_symlink("sub/hop", d / OUT);
       },
       "real.txt", false},
      {"a link to a file not there yet", [](const TempDir& d) { return make_symlink("sub/new.txt", d / OUT); },
       "sub/new.txt", false},
      // Former bugs.
      // The temporary file took the target's whole name, which then was too long.
      {"a link to a file with the longest name",
       [](const TempDir& d) {
         write_file(d / "sub" + "/" + LONGEST_NAME, OLD);
         return make_symlink("sub/" + LONGEST_NAME, d / OUT);
       },
       "sub/" + LONGEST_NAME, false},
  };
  for (const Case& c : cases) {
    if (ON_WINDOWS && !c.on_windows) continue;
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / IN, INPUT);
    make_dir(dir / "sub");
    if (const auto why = c.setup(dir)) GTEST_SKIP() << *why;
    const std::vector<std::string> top = list_dir(dir.path());
    std::vector<std::string> sub = list_dir(dir / "sub");
    if (c.receiver == "sub/new.txt") sub.push_back("new.txt");
    const std::string target = link_target(dir / OUT);

    const Result run = run_in(dir);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(escaped(run.err), escaped(""));
    EXPECT_EQ(escaped(read_file(dir / c.receiver).value_or("<absent>")), escaped(RESULT));
    EXPECT_EQ(link_target(dir / OUT), target);
    expect_names(dir.path(), top);
    expect_names(dir / "sub", sub);
  }
}

TEST(Output, DirectoryInTheWay) {
  TempDir dir;
  write_file(dir / IN, INPUT);
  make_dir(dir / OUT);
  write_file(dir / OUT + "/inside.txt", OLD);
  const Result run = run_in(dir);
  EXPECT_EQ(run.status, 73);
  EXPECT_EQ(escaped(run.err),
            escaped(as_printed("tidy-words: Doventa_unique.txt: " + tidy::system_reason(ERR_IS_A_DIRECTORY) + "\n")));
  EXPECT_TRUE(is_directory(dir / OUT));
  expect_names(dir.path(), {IN, OUT});
  expect_names(dir / OUT, {"inside.txt"});
  EXPECT_EQ(escaped(read_file(dir / OUT + "/inside.txt").value_or("")), escaped(OLD));
}

// An output with a second name (a hard link) is written in place, so that both
// names see the new words; one with a single name is replaced by a new file,
// where the build can tell that the new file carries all the old one has.
TEST(Output, HardLinkedOutputIsWrittenInPlace) {
  const TempDir probe;
  const bool renames = replaces_by_rename(probe.path());
  for (const bool linked : {true, false}) {
    SCOPED_TRACE(linked ? "a second name" : "one name");
    TempDir dir;
    write_file(dir / IN, INPUT);
    write_file(dir / OUT, OLD);
    if (linked) make_hard_link(dir / OUT, dir / "other");
    const std::string before = file_id(dir / OUT);
    const Result run = run_in(dir);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(escaped(run.err), escaped(""));
    EXPECT_EQ(escaped(read_file(dir / OUT).value_or("<absent>")), escaped(RESULT));
    if (linked) {
      EXPECT_EQ(escaped(read_file(dir / "other").value_or("<absent>")), escaped(RESULT));
      EXPECT_EQ(file_id(dir / OUT), before);
      expect_names(dir.path(), {IN, OUT, "other"});
    } else {
      if (renames) {
        EXPECT_NE(file_id(dir / OUT), before);
      }
      expect_names(dir.path(), {IN, OUT});
    }
  }
}

// The moment the signal and console-event tests interrupt: the new content is
// complete in a temporary file beside the output, and the output is still the
// old one.
TEST(ReplaceOutput, BeforeRenameSeesTheTemporaryFile) {
  TempDir dir;
  // A build that cannot tell what an old file has (POSIX calls only) writes it
  // in place from the start; Windows writes the temporary file whatever the
  // rename then meets.
  if (!ON_WINDOWS && !replaces_by_rename(dir.path())) GTEST_SKIP() << "this build writes every old output in place";
  write_file(dir / OUT, OLD);
  std::vector<std::string> names;
  std::string old_then, temp_then;
  FaultyFiles files;
  files.after_first(FaultyFiles::Op::close, [&] {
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

}  // namespace
