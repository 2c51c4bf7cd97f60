// Every failure of the file system that reading the input or replacing the
// output can meet, each made to happen by a file system that fails on demand:
// the message and exit status it earns, and what it leaves behind. After an
// output failure the old output must be exactly as it was, and no temporary
// file may be left beside it.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "cli_support.h"
#include "collect_text.h"
#include "os/failure.h"
#include "faulty_files.h"
#include "input_file.h"
#include "output_file.h"
#include "collect.h"

namespace {

using tidy::test::escaped;
using tidy::test::joined;
using tidy::test::list_dir;
using tidy::test::make_hard_link;
using tidy::test::read_file;
using tidy::test::TempDir;
using tidy::test::write_file;
using Op = tidy::test::FaultyFiles::Op;
using tidy::test::ERR_ACCESS_DENIED;
using tidy::test::ERR_BUSY;
using tidy::test::ERR_CROSS_DEVICE;
using tidy::test::ERR_DISK_FULL;
using tidy::test::replaces_by_rename;

const std::string OUT = "Doventa_unique.txt";
const std::string OLD = "the old output,\nwhich must survive every failure\n";
const std::string NEW = "alpha,beta,gamma";

// The errors are errno's names, which on Windows are only numbers for its
// own codes: what matters is that each comes back worded.
std::string why(int err) { return tidy::system_reason(err); }

// Where the output is written as a new file, whether it begins with no name.
enum class NewFiles { unnamed, named, both };

struct OutputCase {
  const char* name;
  Op op;
  int nth;
  int err;
  // Without an old output, and with one: 0 where the output is written all the
  // same (with an old one, in place). A linked output's rows give the first.
  int status;
  std::string reason;
  int status_with_old = 0;
  std::string reason_with_old = "";
  NewFiles runs = NewFiles::both;
};

TEST(OutputFailures, LeaveTheOldOutputAndNoTemporaryFile) {
  const OutputCase cases[] = {
      {"the output cannot be looked at", Op::info_of, 1, EACCES, 73, why(EACCES), 73, why(EACCES)},
      {"the old output may not be written", Op::open_existing, 1, EACCES, 0, "", 73, why(EACCES)},
      {"links cannot be followed", Op::resolve_links, 1, ELOOP, 73, why(ELOOP), 0, ""},
      {"no random name", Op::random_bytes, 1, ENOSYS, 0, "", 0, ""},
      {"no random name ever", Op::random_bytes, 1, ENOSYS, 0, "", 0, "", NewFiles::named},
      {"no unnamed file", Op::create_unnamed, 1, EOPNOTSUPP, 0, "", 0, "", NewFiles::unnamed},
      {"the unnamed file cannot be linked", Op::link_unnamed, 1, ENOENT, 0, "", 0, "", NewFiles::unnamed},
      {"the temporary file cannot be created", Op::create_new, 1, ERR_ACCESS_DENIED, 73, why(ERR_ACCESS_DENIED), 0,
       "", NewFiles::named},
      {"no free inode", Op::create_new, 1, ERR_DISK_FULL, 73, why(ERR_DISK_FULL), 0, "", NewFiles::named},
      {"the old file's owner, mode or attributes cannot be given", Op::copy_metadata, 1, EPERM, 0, "", 0, ""},
      {"the old file's file attributes or project ID cannot be given", Op::copy_layout, 1, EPERM, 0, "", 0, ""},
      {"the first write fails", Op::write, 1, EIO, 74, "write error: " + why(EIO), 74, "write error: " + why(EIO)},
      {"a later write fails", Op::write, 3, ENOSPC, 74, "write error: " + why(ENOSPC), 74,
       "write error: " + why(ENOSPC)},
      {"the sync fails", Op::sync, 1, EIO, 74, "write error: " + why(EIO), 74, "write error: " + why(EIO)},
      {"the close fails", Op::close, 1, EIO, 74, "close error: " + why(EIO), 74, "close error: " + why(EIO)},
      {"the rename is refused", Op::rename, 1, ERR_CROSS_DEVICE, 73, why(ERR_CROSS_DEVICE), 0, ""},
      {"the file is busy", Op::rename, 1, ERR_BUSY, 73, why(ERR_BUSY), 0, ""},
  };
  for (const OutputCase& c : cases) {
    for (const bool unnamed : {true, false}) {
      if ((c.runs == NewFiles::named && unnamed) || (c.runs == NewFiles::unnamed && !unnamed)) continue;
      for (const bool had_old : {true, false}) {
        SCOPED_TRACE(std::string(c.name) + (had_old ? ", old output" : ", no old output") +
                     (unnamed ? "" : ", no unnamed files"));
        TempDir dir;
        // A build that writes every old output in place meets the faults of
        // the new file only where there is none; Windows is not one.
        if (had_old && !replaces_by_rename(dir.path()) && c.op != Op::info_of && c.op != Op::open_existing) {
          ASSERT_FALSE(tidy::test::ON_WINDOWS) << "Windows wrote an old output in place";
          continue;
        }
        if (had_old) write_file(dir / OUT, OLD);
        tidy::test::FaultyFiles files;
        files.short_writes(5);
        if (!unnamed) files.no_unnamed_files();
        files.fail(c.op, c.nth, c.err, c.runs == NewFiles::named && c.op == Op::random_bytes ? 1000 : 1);
        const auto failure = tidy::replace_output(files, dir / OUT, NEW, tidy::FileId{});
        const int status = had_old ? c.status_with_old : c.status;
        const std::string content = status == 0 ? NEW : OLD;
        if (status == 0) {
          EXPECT_FALSE(failure) << failure->reason;
        } else {
          ASSERT_TRUE(failure) << "no failure reported";
          EXPECT_EQ(failure->status, status);
          EXPECT_EQ(failure->file, dir / OUT);
          EXPECT_EQ(failure->reason, had_old ? c.reason_with_old : c.reason);
        }
        if (had_old || status == 0) {
          EXPECT_EQ(escaped(read_file(dir / OUT).value_or("<absent>")), escaped(content));
          EXPECT_EQ(joined(list_dir(dir.path())), joined({OUT}));
        } else {
          EXPECT_EQ(joined(list_dir(dir.path())), joined({}));
        }
      }
    }
  }
}

// An output with a second name is written in place; a failure while it is
// written puts the old content back under both names, and one before it
// changes nothing.
TEST(OutputFailures, LinkedOutputGetsItsOldContentBack) {
  const OutputCase cases[] = {
      {"cannot be opened for writing", Op::open_update, 1, EACCES, 73, why(EACCES)},
      {"what a write would clear cannot be looked at", Op::stripped_by_write, 1, EIO, 73, why(EIO)},
      {"its old content cannot be read", Op::read, 1, EIO, 74, "read error: " + why(EIO)},
      {"no room can be reserved", Op::reserve, 1, ENOSPC, 74, "write error: " + why(ENOSPC)},
      {"the first write fails", Op::write_at, 1, EIO, 74, "write error: " + why(EIO)},
      {"a later write fails", Op::write_at, 3, ENOSPC, 74, "write error: " + why(ENOSPC)},
      {"the cut fails", Op::truncate, 1, EIO, 74, "write error: " + why(EIO)},
      // The first sync is the recovery file's, before the output changes. An
      // error that is no reason to go elsewhere on either system: Windows'
      // code 5 (EIO's number) is "access denied", which sends the recovery
      // file to the state directory.
      {"the recovery file's sync fails", Op::sync, 1, ENXIO, 74, "the old content cannot be kept in "},
      {"the recovery file's directory's sync fails", Op::sync_directory, 1, ENXIO, 74,
       "the old content cannot be kept in "},
      {"the sync fails", Op::sync, 2, EIO, 74, "write error: " + why(EIO)},
      {"what the write cleared cannot be put back", Op::put_back_stripped, 1, EIO, 74,
       "its set-id bits or file capability could not be put back: " + why(EIO)},
      // The first close is of the file opened to check that it may be written.
      {"the close fails", Op::close, 2, EIO, 74, "close error: " + why(EIO)},
  };
  for (const OutputCase& c : cases) {
    for (const std::string& old : {OLD, std::string("short")}) {
      SCOPED_TRACE(std::string(c.name) + ", old content " + escaped(old));
      TempDir dir;
      write_file(dir / OUT, old);
      make_hard_link(dir / OUT, dir / "other");
      tidy::test::FaultyFiles files;
      files.short_writes(5);
      files.fail(c.op, c.nth, c.err);
      const auto failure = tidy::replace_output(files, dir / OUT, NEW, tidy::FileId{});
      ASSERT_TRUE(failure) << "no failure reported";
      EXPECT_EQ(failure->status, c.status);
      if (c.reason.starts_with("the old content cannot be kept in ")) {
        EXPECT_TRUE(failure->reason.starts_with(c.reason) && failure->reason.ends_with(".recovery: " + why(c.err)))
            << failure->reason;
      } else {
        EXPECT_EQ(failure->reason, c.reason);
      }
      // After a failed close the new content is on disk already.
      const std::string kept = c.op == Op::close ? NEW : old;
      EXPECT_EQ(escaped(read_file(dir / OUT).value_or("<absent>")), escaped(kept));
      EXPECT_EQ(escaped(read_file(dir / "other").value_or("<absent>")), escaped(kept));
      EXPECT_EQ(joined(list_dir(dir.path())), joined({OUT, "other"}));
    }
  }
}

// When the old content cannot be put back either, the message says so.
TEST(OutputFailures, LinkedOutputThatCannotBeRestoredSaysSo) {
  TempDir dir;
  write_file(dir / OUT, OLD);
  make_hard_link(dir / OUT, dir / "other");
  tidy::test::FaultyFiles files;
  // The cut after the new content fails, and the one after the old, too.
  files.fail(Op::truncate, 1, EIO, 2);
  const auto failure = tidy::replace_output(files, dir / OUT, NEW, tidy::FileId{});
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->status, 74);
  const std::string said = "write error: " + why(EIO) + "; the old content could not be put back: " + why(EIO) +
                           "; the next run puts it back from " + dir.path() + "/.tidy-words-";
  EXPECT_TRUE(failure->reason.starts_with(said) && failure->reason.ends_with(".recovery")) << failure->reason;
  // And the next run does.
  tidy::test::FaultyFiles next;
  std::vector<tidy::Notice> notices;
  EXPECT_FALSE(tidy::recover_output(next, dir / OUT, notices));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(notices[0].text.starts_with("a run ended while writing it in place: its old content was put back from"))
      << notices[0].text;
  EXPECT_EQ(escaped(read_file(dir / OUT).value_or("<absent>")), escaped(OLD));
  EXPECT_EQ(escaped(read_file(dir / "other").value_or("<absent>")), escaped(OLD));
  EXPECT_EQ(joined(list_dir(dir.path())), joined({OUT, "other"}));
}

// The same file system with no fault writes the output whole, in many short
// writes: the cases above fail for their fault alone.
TEST(OutputFailures, NoFaultWritesTheOutput) {
  TempDir dir, probe;
  write_file(dir / OUT, OLD);
  tidy::test::FaultyFiles files;
  files.short_writes(5);
  EXPECT_FALSE(tidy::replace_output(files, dir / OUT, NEW, tidy::FileId{}));
  EXPECT_EQ(escaped(read_file(dir / OUT).value_or("<absent>")), escaped(NEW));
  EXPECT_EQ(joined(list_dir(dir.path())), joined({OUT}));
  // A build that writes every old output in place finds that out once its new
  // file cannot take the old one's attributes, and removes it.
  if (replaces_by_rename(probe.path())) {
    EXPECT_EQ(files.removed(), "");
  }
}

struct InputCase {
  const char* name;
  std::size_t size;  // of the input: from a megabyte on, it is read in pieces
  Op op;
  int nth;
  int err;
  int status;
  std::string reason;
  std::optional<std::uint64_t> shrink_to = std::nullopt;
};

TEST(InputFailures, AreReportedWithNoText) {
  constexpr std::size_t SMALL = 1000, LARGE = (std::size_t(3) << 20) + 17;
  const InputCase cases[] = {
      {"no input", SMALL, Op::open_read, 1, ENOENT, 66, why(ENOENT)},
      {"no permission", SMALL, Op::open_read, 1, EACCES, 66, why(EACCES)},
      {"the open file cannot be looked at", SMALL, Op::info, 1, EIO, 74, why(EIO)},
      {"a small file's read fails", SMALL, Op::read, 1, EIO, 74, "read error: " + why(EIO)},
      {"a large file's piece fails", LARGE, Op::read_at, 2, EIO, 74, "read error: " + why(EIO)},
      {"a large file's tail fails", LARGE, Op::read_at, 5, EIO, 74, "read error: " + why(EIO)},
      {"the close fails", SMALL, Op::close, 1, EIO, 74, "close error: " + why(EIO)},
      {"a large file shrinks", LARGE, Op::none, 0, 0, 74, "read error: the file shrank while it was read",
       LARGE - 4096},
      // Former bugs: read as one stream, a file that shrank gave the words
      // of what was left, a torn word last, and exit 0.
      {"a small file shrinks", SMALL, Op::none, 0, 0, 74, "read error: the file shrank while it was read",
       SMALL - 100},
      {"a small file shrinks to nothing", SMALL, Op::none, 0, 0, 74,
       "read error: the file shrank while it was read", 0},
  };
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "Doventa.txt";
    write_file(path, std::string(c.size, 'x'));
    tidy::test::FaultyFiles files;
    files.fail(c.op, c.nth, c.err);
    if (c.shrink_to) files.shrink_to(*c.shrink_to);
    const tidy::Input in = tidy::read_input(files, path, tidy::Codec(tidy::test::UTF8_CODESET));
    ASSERT_TRUE(in.failure) << "no failure reported";
    EXPECT_EQ(in.failure->status, c.status);
    EXPECT_EQ(in.failure->file, path);
    EXPECT_EQ(in.failure->reason, c.reason);
    EXPECT_EQ(in.words.count, 0u);
  }
}

// A file that grows after its size was taken is read to its new end, however
// much it grew: the last range reads on.
// Former bugs: a buffer grown past 4 MiB from under 2 MiB, as for a pipe or a
// file that claims less than it holds, failed as out of memory; the huge-page
// advice on its new part alone had split its mapping, which then could not
// be moved whole.
TEST(InputFailures, FileThatGrowsIsReadToItsEnd) {
  constexpr std::size_t MIB = std::size_t(1) << 20;
  // One word of it all, which the size taken cuts, and many words.
  for (const std::size_t comma_every : {std::size_t(0), std::size_t(1000)}) {
    for (const std::uint64_t claimed : {std::uint64_t(MIB + 3), std::uint64_t(2 * MIB), std::uint64_t(10)}) {
      SCOPED_TRACE("claimed " + std::to_string(claimed) + ", a comma every " + std::to_string(comma_every));
      TempDir dir;
      const std::string path = dir / "Doventa.txt";
      std::string bytes(5 * MIB + 5, '\0');
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = comma_every != 0 && i % comma_every == comma_every - 1 ? ',' : char('a' + i % 23);
      }
      write_file(path, bytes);
      tidy::test::FaultyFiles files;
      files.claim_size(claimed);
      const tidy::Input in = tidy::read_input(files, path, tidy::Codec(tidy::test::UTF8_CODESET));
      ASSERT_FALSE(in.failure) << in.failure->reason;
      const tidy::Words expected = tidy::test::collect_text(bytes);
      EXPECT_EQ(in.words.count, expected.count);
      EXPECT_TRUE(in.words.joined == expected.joined)
          << "collected " << in.words.joined.size() << " bytes of words, not " << expected.joined.size();
    }
  }
}

}  // namespace
