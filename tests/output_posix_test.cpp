// Replacing the output safely on POSIX systems: the links that break, devices,
// FIFOs, file size limits, permission bits, owners, attributes, mounts, other
// users and signals; what every system shares is in output_test.cpp. After
// every failure the old output must be exactly as it was and no temporary file
// may be left beside it.
#include "output_file.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"
#include "faulty_files.h"
#include "output_test.h"
#include "os/signals.h"

namespace {

using namespace tidy::test::output;
using tidy::test::output::run_in;
using tidy::test::escaped;
using tidy::test::joined;
using tidy::test::link_target;
using tidy::test::list_dir;
using tidy::test::make_dir;
using tidy::test::make_symlink;
using tidy::test::read_file;
using tidy::test::Result;
using tidy::test::TempDir;
using tidy::test::write_file;
using Op = tidy::test::FaultyFiles::Op;

Result run_in(const TempDir& dir, mode_t umask) {
  return tidy::test::run_tidy_words(dir.path(), tidy::test::ascii_env(), {}, umask);
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) tidy::test::fail_setup("lstat " + path);
  return st.st_mode;
}

std::string octal(mode_t mode) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0%o", static_cast<unsigned>(mode));
  return buf;
}

// The other way round: the input is a link to the existing output.
TEST(Output, InputLinkedToTheOutputIsRefused) {
  TempDir dir;
  write_file(dir / OUT, INPUT);
  make_symlink(OUT, dir / IN);
  const Result run = run_in(dir);
  EXPECT_EQ(run.status, 73);
  EXPECT_EQ(escaped(run.err), escaped(REFUSAL));
  EXPECT_EQ(escaped(read_file(dir / OUT).value_or("")), escaped(INPUT));
  EXPECT_EQ(link_target(dir / IN), OUT);
  expect_names(dir.path(), {IN, OUT});
}

TEST(Output, BrokenLinksFail) {
  struct Case {
    const char* name;
    void (*setup)(const TempDir&);
    const char* err;
  };
  const Case cases[] = {
      {"a loop",
       [](const TempDir& d) {
         make_symlink(OUT, d / "loop");
         make_symlink("loop", d / OUT);
       },
       "tidy-words: Doventa_unique.txt: Too many levels of symbolic links\n"},
      {"into a missing directory", [](const TempDir& d) { make_symlink("nowhere/x.txt", d / OUT); },
       "tidy-words: Doventa_unique.txt: No such file or directory\n"},
      {"through a regular file", [](const TempDir& d) { make_symlink("Doventa.txt/x.txt", d / OUT); },
       "tidy-words: Doventa_unique.txt: Not a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / IN, INPUT);
    c.setup(dir);
    const std::vector<std::string> before = list_dir(dir.path());
    const Result run = run_in(dir);
    EXPECT_EQ(run.status, 73);
    EXPECT_EQ(escaped(run.err), escaped(c.err));
    expect_names(dir.path(), before);
  }
}

// Makes a character device node in `dir` for the test's own use, or says why it
// cannot.
std::optional<std::string> make_device(const std::string& path, unsigned major, unsigned minor) {
  if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(major, minor)) != 0) {
    return "mknod is not permitted here: " + std::string(std::strerror(errno));
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return "the new device node cannot be opened (a nodev mount?): " + std::string(std::strerror(errno));
  ::close(fd);
  return std::nullopt;
}

// A device is written in place, so a full one reports the system's reason.
TEST(Output, FullDevice) {
  for (const bool via_link : {true, false}) {
    SCOPED_TRACE(via_link ? "through a link" : "the output itself");
    TempDir dir;
    write_file(dir / IN, INPUT);
    const std::string node = via_link ? dir / "full" : dir / OUT;
    if (const auto why = make_device(node, 1, 7)) GTEST_SKIP() << *why;
    if (via_link) make_symlink("full", dir / OUT);
    const std::vector<std::string> before = list_dir(dir.path());
    const Result run = run_in(dir);
    EXPECT_EQ(run.status, 74);
    EXPECT_EQ(escaped(run.err),
              escaped("tidy-words: Doventa_unique.txt: write error: " + std::string(std::strerror(ENOSPC)) + "\n"));
    EXPECT_TRUE(S_ISCHR(mode_of(node)));
    if (via_link) {
      EXPECT_EQ(link_target(dir / OUT), "full");
    }
    expect_names(dir.path(), before);
  }
}

TEST(Output, NullDeviceIsWrittenInPlace) {
  TempDir dir;
  write_file(dir / IN, INPUT);
  if (const auto why = make_device(dir / OUT, 1, 3)) GTEST_SKIP() << *why;
  const Result run = run_in(dir);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(escaped(run.err), escaped(""));
  EXPECT_TRUE(S_ISCHR(mode_of(dir / OUT)));
  expect_names(dir.path(), {IN, OUT});
}

TEST(Output, FifoIsWrittenInPlace) {
  TempDir dir;
  write_file(dir / IN, INPUT);
  ASSERT_EQ(::mkfifo((dir / OUT).c_str(), 0644), 0) << std::strerror(errno);
  // Neither open may block: the read end opens without a writer, and a writer of
  // our own keeps the reader from seeing end of file before the binary has run.
  const int reader = ::open((dir / OUT).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0) << std::strerror(errno);
  const int keeper = ::open((dir / OUT).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(keeper, 0) << std::strerror(errno);
  ASSERT_EQ(::fcntl(reader, F_SETFL, 0), 0);
  std::string received;
  std::thread drain([&] {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(reader, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      received.append(buf, std::size_t(n));
    }
  });
  const Result run = run_in(dir);
  ::close(keeper);
  drain.join();
  ::close(reader);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(escaped(run.err), escaped(""));
  EXPECT_EQ(escaped(received), escaped(RESULT));
  EXPECT_TRUE(S_ISFIFO(mode_of(dir / OUT)));
  expect_names(dir.path(), {IN, OUT});
}

// Former bugs.
// A reader that goes away is a write error with a message; the binary used to
// die of SIGPIPE without a word.
TEST(Output, FifoReaderGoingAwayIsAWriteError) {
  TempDir dir;
  // Far more than a pipe holds, so that the writer is still writing when the
  // reader leaves.
  std::string input;
  for (int i = 0; i < 40000; ++i) input += "Word" + std::to_string(i) + ",";
  write_file(dir / IN, input);
  const std::string fifo = dir / OUT;
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0) << std::strerror(errno);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char c;
      (void)!::read(fd, &c, 1);
      ::close(fd);
    }
    done = true;
  });
  const Result run = run_in(dir);
  // Should the binary never have opened the FIFO, the reader still waits for a
  // writer: be one.
  while (!done) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    std::this_thread::yield();
  }
  reader.join();
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.status, 74);
  EXPECT_EQ(escaped(run.err),
            escaped("tidy-words: Doventa_unique.txt: write error: " + std::string(std::strerror(EPIPE)) + "\n"));
  EXPECT_TRUE(S_ISFIFO(mode_of(fifo)));
  expect_names(dir.path(), {IN, OUT});
}

ino_t inode_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) tidy::test::fail_setup("stat " + path);
  return st.st_ino;
}

// A file system of `type` mounted on `dir` for as long as this lives (none for
// a null `type`), or the reason it could not be.
class Mount {
 public:
  Mount(const std::string& dir, const char* type, const std::string& options = "",
        const std::string& source = "none", unsigned long flags = 0)
      : dir_(dir) {
    if (type == nullptr && flags == 0) return;
    if (::mount(source.c_str(), dir.c_str(), type, flags, options.empty() ? nullptr : options.c_str()) != 0) {
      refused_ = "mount " + (type ? std::string(type) : source) + " is not permitted here: " + std::strerror(errno);
      return;
    }
    mounted_ = true;
    if (::chmod(dir.c_str(), 0755) != 0 && flags == 0) tidy::test::fail_setup("chmod " + dir);
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  ~Mount() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  const std::optional<std::string>& refused() const { return refused_; }

 private:
  std::string dir_;
  bool mounted_ = false;
  std::optional<std::string> refused_;
};

// The file systems the output meets, each mounted on the test's directory:
// ext4 or whatever holds the temporary directory, tmpfs, and ramfs, which
// cannot reserve room and whose reserve glibc makes by writing.
constexpr const char* FILE_SYSTEMS[] = {nullptr, "tmpfs", "ramfs"};

std::string file_system_name(const char* type) { return type ? type : "the temporary directory's file system"; }

// Runs the binary in `dir` with a file size limit of 4 bytes, less than the new
// output, with SIGXFSZ at its default: the binary must ignore it itself, so
// that a write past the limit fails with EFBIG instead of killing it halfway.
Result run_past_file_size_limit(const TempDir& dir) {
  tidy::test::Command command = tidy::test::tidy_words_command(TIDY_WORDS_BIN, dir.path(), {"LC_ALL=C.UTF-8"});
  command.file_size_limit = 4;
  return tidy::test::run_command(command);
}

// Past the file size limit the run fails with a message and the old output
// comes back whole, under every name, whether it was replaced or written in
// place, and whether it was shorter than the limit or longer; no temporary
// file is left.
// Former bugs: the command died of SIGXFSZ with no message, leaving its
// temporary file, or a hard-linked output holding the new words' start
// spliced onto the old content.
TEST(Output, FileSizeLimitKeepsTheOldOutput) {
  struct Case {
    const char* name;
    std::optional<std::string> old;
    bool linked;
  };
  const Case cases[] = {
      {"no old output", std::nullopt, false},
      {"one name", OLD, false},
      {"two names, old output longer than the limit", OLD, true},
      {"two names, old output shorter than the limit", std::string("old"), true},
  };
  const TempDir probe;
  for (const char* type : FILE_SYSTEMS) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " on " + file_system_name(type));
      TempDir dir;
      const Mount mounted(dir.path(), type);
      if (mounted.refused()) GTEST_SKIP() << *mounted.refused();
      write_file(dir / IN, INPUT);
      std::vector<std::string> names{IN};
      if (c.old) {
        write_file(dir / OUT, *c.old);
        names.push_back(OUT);
      }
      if (c.linked) {
        ASSERT_EQ(::link((dir / OUT).c_str(), (dir / "other").c_str()), 0) << std::strerror(errno);
        names.push_back("other");
      }
      const Result run = run_past_file_size_limit(dir);
      EXPECT_EQ(run.signal, 0);
      EXPECT_EQ(run.status, 74);
      // In place, the limit stops the recovery file that keeps the old
      // content, before the output changes.
      const bool in_place = c.old && (c.linked || !tidy::test::replaces_by_rename(probe.path()));
      const std::string reason =
          "tidy-words: Doventa_unique.txt: " + std::string(in_place ? "the old content cannot be kept in " : "write error: ");
      const std::string end = std::string(std::strerror(EFBIG)) + "\n";
      EXPECT_TRUE(run.err.starts_with(reason) && run.err.ends_with(end) &&
                  (in_place ? run.err.find("/.tidy-words-") != std::string::npos : run.err == reason + end))
          << escaped(run.err);
      for (const std::string& name : names) {
        if (name == IN) continue;
        EXPECT_EQ(escaped(read_file(dir / name).value_or("<absent>")), escaped(*c.old)) << name;
      }
      expect_names(dir.path(), names);
    }
  }
}

// An existing output keeps its permission bits whatever the umask, replaced
// or, with a second name, written in place; a new one gets 0666 less the
// umask, as a plain create would.
TEST(Output, PermissionBits) {
  const mode_t old_modes[] = {0640, 0600, 0604, 0444, 0755, 0666};
  for (const bool linked : {false, true}) {
    for (const mode_t old_mode : old_modes) {
      SCOPED_TRACE("existing output " + octal(old_mode) + (linked ? ", a second name" : ""));
      // Root writes a read-only file, as its > would; anyone else is refused
      // (OtherUsersAndProtectedOutputs).
      if ((old_mode & 0200) == 0 && ::geteuid() != 0) continue;
      TempDir dir;
      write_file(dir / IN, INPUT);
      write_file(dir / OUT, OLD);
      ASSERT_EQ(::chmod((dir / OUT).c_str(), old_mode), 0);
      std::vector<std::string> names{IN, OUT};
      if (linked) {
        tidy::test::make_hard_link(dir / OUT, dir / "other");
        names.push_back("other");
      }
      const Result run = run_in(dir, 077);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(escaped(read_file(dir / OUT).value_or("")), escaped(RESULT));
      EXPECT_EQ(octal(mode_of(dir / OUT) & 07777), octal(old_mode));
      expect_names(dir.path(), names);
    }
  }
  const mode_t umasks[] = {022, 077, 0, 027, 0777};
  for (const mode_t umask : umasks) {
    SCOPED_TRACE("umask " + octal(umask));
    TempDir dir;
    write_file(dir / IN, INPUT);
    const Result run = run_in(dir, umask);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(octal(mode_of(dir / OUT) & 07777), octal(0666 & ~umask));
    expect_names(dir.path(), {IN, OUT});
  }
}

// Root replaces another user's output by a new file that it gives the old
// owner first, and then the mode, whose set-id bits giving it away would clear.
// Former bugs: the mode was set first, and the set-id bits were lost.
TEST(Output, OwnerAndSetIdBitsAreKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give the old output another owner";
  for (const mode_t old_mode : {mode_t(0644), mode_t(06755), mode_t(02775), mode_t(04700)}) {
    SCOPED_TRACE("existing output " + octal(old_mode));
    TempDir dir;
    write_file(dir / IN, INPUT);
    write_file(dir / OUT, OLD);
    ASSERT_EQ(::chown((dir / OUT).c_str(), 1234, 5678), 0) << std::strerror(errno);
    ASSERT_EQ(::chmod((dir / OUT).c_str(), old_mode), 0) << std::strerror(errno);
    const Result run = run_in(dir);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(escaped(run.err), escaped(""));
    EXPECT_EQ(escaped(read_file(dir / OUT).value_or("")), escaped(RESULT));
    struct stat st {};
    ASSERT_EQ(::stat((dir / OUT).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    EXPECT_EQ(octal(st.st_mode & 07777), octal(old_mode));
    expect_names(dir.path(), {IN, OUT});
  }
}

struct Ids {
  uid_t uid;
  gid_t gid;
};

// Who run_tidy_words_unprivileged runs the binary as.
Ids unprivileged_runner() {
  if (::geteuid() == 0 && TIDY_WORDS_EMULATOR[0] == nullptr) {
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) tidy::test::fail_setup("getpwnam nobody", ENOENT);
    return {nobody->pw_uid, nobody->pw_gid};
  }
  return {::geteuid(), ::getegid()};
}

// Someone other than the unprivileged runner, with a group of their own.
Ids another_user() {
  return unprivileged_runner().uid == 0 ? Ids{1234, 5678} : Ids{0, 0};
}

void give(const std::string& path, Ids ids, mode_t mode) {
  if (::chown(path.c_str(), ids.uid, ids.gid) != 0) tidy::test::fail_setup("chown " + path);
  if (::chmod(path.c_str(), mode) != 0) tidy::test::fail_setup("chmod " + path);
}

struct stat stat_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) tidy::test::fail_setup("stat " + path);
  return st;
}

// An output that the runner may not write, as the shell's > could not, is
// refused before anything is created, whoever owns the directory. One it may
// write where a new file could not stand in for it, or the directory takes
// none, is written in place, as > writes it, and keeps its owner: shared
// through its group, in a directory the runner may not write, in a sticky one
// of someone else's.
// Its old content is kept beside it meanwhile, or where the directory may not
// be written in the runner's state directory; with neither, the in-place
// write is refused, since it would have no way back.
// Former bugs: the refused ones were replaced with exit 0, another user's
// output then belonged to the runner, and the last two failed.
TEST(Output, OtherUsersAndProtectedOutputs) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give the output and its directory to other users";
  struct Case {
    const char* name;
    Ids owner;
    mode_t mode;
    mode_t dir_mode;
    bool refused;
    bool state_directory = true;
  };
  const Ids runner = unprivileged_runner();
  const std::string no_way_back = "tidy-words: Doventa_unique.txt: refusing to write it in place with no way back: "
                                  "its old content can be kept neither beside it (" +
                                  std::string(std::strerror(EACCES)) + ") nor in a state directory (" +
                                  std::strerror(ENOENT) + ")\n";
  const Case cases[] = {
      {"read-only, the runner's own", runner, 0444, 0777, true},
      {"another user's", another_user(), 0644, 0777, true},
      {"shared through its group", Ids{another_user().uid, runner.gid}, 0664, 0777, false},
      {"in a directory the runner may not write", runner, 0644, 0555, false},
      {"in a directory the runner may not write, with no state directory", runner, 0644, 0555, true, false},
      {"in a sticky directory", another_user(), 0666, 01777, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir, state;
    give(state.path(), runner, 0700);
    write_file(dir / IN, INPUT);
    write_file(dir / OUT, OLD);
    give(dir / OUT, c.owner, c.mode);
    const struct stat before = stat_of(dir / OUT);
    std::vector<std::string> env{"LC_ALL=C.UTF-8"};
    if (c.state_directory) env.push_back("XDG_STATE_HOME=" + state.path());
    const Result run = tidy::test::run_tidy_words_unprivileged(dir, env, c.dir_mode);
    EXPECT_EQ(run.status, c.refused ? 73 : 0);
    const std::string refusal = !c.state_directory
                                    ? no_way_back
                                    : "tidy-words: Doventa_unique.txt: " + std::string(std::strerror(EACCES)) + "\n";
    EXPECT_EQ(escaped(run.err), escaped(c.refused ? refusal : ""));
    EXPECT_EQ(escaped(read_file(dir / OUT).value_or("")), escaped(c.refused ? OLD : RESULT));
    // The recovery file is gone once the output is whole.
    const std::vector<std::string> kept = list_dir(state.path());
    if (!kept.empty()) expect_names(state / "tidy-words", {});
    const struct stat after = stat_of(dir / OUT);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(octal(after.st_mode & 07777), octal(c.mode));
    expect_names(dir.path(), {IN, OUT});
  }
}

// A bind-mounted output (docker run -v file:file) cannot be renamed over, and
// a file system with no free inode takes no new file: the output is written in
// place. With no old output, the full one fails as any create would.
// Former bugs: both failed with 73.
TEST(Output, WrittenInPlaceWhereTheMountRefusesANewFile) {
  {
    SCOPED_TRACE("a bind-mounted output");
    TempDir dir, elsewhere;
    write_file(dir / IN, INPUT);
    write_file(dir / OUT, OLD);
    write_file(elsewhere / "source", OLD);
    const Mount bound(dir / OUT, nullptr, "", elsewhere / "source", MS_BIND);
    if (bound.refused()) GTEST_SKIP() << *bound.refused();
    const Result run = run_in(dir);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(escaped(run.err), escaped(""));
    EXPECT_EQ(escaped(read_file(elsewhere / "source").value_or("")), escaped(RESULT));
    expect_names(dir.path(), {IN, OUT});
  }
  for (const bool had_old : {true, false}) {
    SCOPED_TRACE(had_old ? "no free inode" : "no free inode, no old output");
    TempDir dir;
    const Mount tmpfs(dir.path(), "tmpfs", "nr_inodes=16");
    if (tmpfs.refused()) GTEST_SKIP() << *tmpfs.refused();
    write_file(dir / IN, INPUT);
    if (had_old) write_file(dir / OUT, OLD);
    std::vector<std::string> names = list_dir(dir.path());
    for (int i = 0;; ++i) {
      const std::string name = "filler" + std::to_string(i);
      const int fd = ::open((dir / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) {
        ASSERT_EQ(errno, ENOSPC) << std::strerror(errno);
        break;
      }
      ::close(fd);
      names.push_back(name);
    }
    // The recovery file goes to the state directory, on another file system.
    TempDir state;
    std::vector<std::string> env = tidy::test::ascii_env();
    env.push_back("XDG_STATE_HOME=" + state.path());
    const Result run = tidy::test::run_tidy_words(dir.path(), env);
    if (had_old) {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(escaped(run.err), escaped(""));
      EXPECT_EQ(escaped(read_file(dir / OUT).value_or("")), escaped(RESULT));
    } else {
      EXPECT_EQ(run.status, 73);
      EXPECT_EQ(escaped(run.err),
                escaped("tidy-words: Doventa_unique.txt: " + std::string(std::strerror(ENOSPC)) + "\n"));
    }
    expect_names(dir.path(), names);
  }
}

// The extended attributes of `path`, name and value, one per line.
std::string attributes_of(const std::string& path) {
  std::string names(65536, '\0');
  const ssize_t n = ::listxattr(path.c_str(), names.data(), names.size());
  if (n < 0) tidy::test::fail_setup("listxattr " + path);
  names.resize(std::size_t(n));
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
    const char* name = names.c_str() + at;
    std::string value(65536, '\0');
    const ssize_t got = ::getxattr(path.c_str(), name, value.data(), value.size());
    if (got < 0) tidy::test::fail_setup("getxattr " + path);
    value.resize(std::size_t(got));
    lines.push_back(std::string(name) + "=" + tidy::test::hex(value));
  }
  std::sort(lines.begin(), lines.end());
  return joined(lines);
}

// A POSIX ACL as the kernel keeps it in system.posix_acl_access, little-endian
// on every CPU: the owner rw, user 4321 rw, the group r, the mask rw, others r.
std::string access_acl() {
  std::string bytes;
  const auto put = [&](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(char(value >> (8 * i) & 0xff));
  };
  put(2, 4);  // the version
  const std::uint32_t entries[][3] = {{0x01, 6, ~0u}, {0x02, 6, 4321}, {0x04, 4, ~0u}, {0x10, 6, ~0u}, {0x20, 4, ~0u}};
  for (const auto& e : entries) {
    put(e[0], 2);  // tag
    put(e[1], 2);  // permissions
    put(e[2], 4);  // the user's or group's ID
  }
  return bytes;
}

// Gives `path` the extended attribute `name`, or says why the file system
// will not take it.
std::optional<std::string> set_attribute(const std::string& path, const char* name, const std::string& value) {
  if (::setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0) return std::nullopt;
  return std::string("this file system takes no ") + name + ": " + std::strerror(errno);
}

// The output's extended attributes and ACL go with it to the new file, and
// its file attributes (chattr) where the file system has them.
// Former bugs: all of them were lost, and the group gained the ACL mask's write.
TEST(Output, AttributesAreKept) {
  for (const char* type : {static_cast<const char*>(nullptr), "tmpfs"}) {
    SCOPED_TRACE(file_system_name(type));
    TempDir dir;
    const Mount mounted(dir.path(), type);
    if (mounted.refused()) GTEST_SKIP() << *mounted.refused();
    write_file(dir / IN, INPUT);
    write_file(dir / OUT, OLD);
    if (auto why = set_attribute(dir / OUT, "user.origin", "made by hand")) GTEST_SKIP() << *why;
    if (auto why = set_attribute(dir / OUT, "system.posix_acl_access", access_acl())) GTEST_SKIP() << *why;
    // No dump, which its owner may set, where the file system keeps it.
    const int fd = ::open((dir / OUT).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int flags = 0;
    const bool has_flags = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags |= FS_NODUMP_FL;
    if (has_flags) {
      EXPECT_EQ(::ioctl(fd, FS_IOC_SETFLAGS, &flags), 0) << std::strerror(errno);
    }
    ::close(fd);
    const std::string attributes = attributes_of(dir / OUT);
    const mode_t mode = mode_of(dir / OUT) & 07777;
    const ino_t before = inode_of(dir / OUT);
    const TempDir probe;
    const bool renames = tidy::test::replaces_by_rename(probe.path());

    const Result run = run_in(dir);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(escaped(run.err), escaped(""));
    EXPECT_EQ(escaped(read_file(dir / OUT).value_or("")), escaped(RESULT));
    EXPECT_EQ(attributes_of(dir / OUT), attributes);
    EXPECT_EQ(octal(mode_of(dir / OUT) & 07777), octal(mode));
    // Carried by a new file, where this build can tell what there is to carry.
    if (renames) {
      EXPECT_NE(inode_of(dir / OUT), before);
    }
    if (has_flags) {
      const int out = ::open((dir / OUT).c_str(), O_RDONLY | O_CLOEXEC);
      int now = 0;
      EXPECT_EQ(::ioctl(out, FS_IOC_GETFLAGS, &now), 0);
      EXPECT_TRUE(now & FS_NODUMP_FL) << "the no-dump attribute was lost";
      ::close(out);
    }
    expect_names(dir.path(), {IN, OUT});
  }
}

// An attribute that the runner cannot give a new file (security.*, which
// takes a capability to set) keeps the old file, written in place.
TEST(Output, AttributeTheRunnerCannotGiveKeepsTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can set a security attribute for the test";
  TempDir dir;
  write_file(dir / IN, INPUT);
  write_file(dir / OUT, OLD);
  give(dir / OUT, unprivileged_runner(), 0644);
  if (auto why = set_attribute(dir / OUT, "security.tidy-words-test", "kept")) GTEST_SKIP() << *why;
  const std::string attributes = attributes_of(dir / OUT);
  const ino_t before = stat_of(dir / OUT).st_ino;
  const Result run = tidy::test::run_tidy_words_unprivileged(dir, {"LC_ALL=C.UTF-8"}, 0777);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(escaped(run.err), escaped(""));
  EXPECT_EQ(escaped(read_file(dir / OUT).value_or("")), escaped(RESULT));
  EXPECT_EQ(attributes_of(dir / OUT), attributes);
  EXPECT_EQ(stat_of(dir / OUT).st_ino, before);
  expect_names(dir.path(), {IN, OUT});
}

// Whether this build can see a file's extended attributes: one with POSIX
// calls only writes every old output in place, and cannot put back a file
// capability that the write clears.
bool sees_attributes() {
  const TempDir probe;
  return tidy::test::replaces_by_rename(probe.path());
}

// The set-id bits of an ordinary user's output survive the user's own run,
// replaced or written in place; another user's set-id output that the runner
// may write but could not make set-id again is refused before any byte
// changes, with what would be lost.
// Former bugs: the mode was given before the content, whose write cleared the
// set-id bits; in place the write cleared them from the old file itself; and
// another user's lost them with exit 0.
TEST(Output, SetIdBitsAreKeptOrTheRunRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run the binary as another user";
  const Ids runner = unprivileged_runner();
  if (runner.uid == 0) GTEST_SKIP() << "under an emulator the binary runs as root, which keeps set-id bits";
  struct Case {
    const char* name;
    Ids owner;
    mode_t mode;
    const char* lost;  // what the refusal names; null where the run writes
  };
  const Ids other{another_user().uid, runner.gid};
  const Case cases[] = {
      {"the runner's set-user-ID and set-group-ID", runner, 06755, nullptr},
      {"the runner's set-user-ID", runner, 04744, nullptr},
      {"the runner's set-group-ID", runner, 02775, nullptr},
      {"another user's, written through its group", other, 06775, "set-user-ID and set-group-ID bits"},
      {"another user's set-group-ID", other, 02775, "set-group-ID bit"},
      {"the runner's, set-group-ID for a group it is not in", Ids{runner.uid, another_user().gid}, 02664,
       "set-group-ID bit"},
  };
  for (const Case& c : cases) {
    for (const bool linked : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + " " + octal(c.mode) + (linked ? ", a second name" : ", one name"));
      TempDir dir;
      write_file(dir / IN, INPUT);
      write_file(dir / OUT, OLD);
      give(dir / OUT, c.owner, c.mode);
      std::vector<std::string> names{IN, OUT};
      if (linked) {
        tidy::test::make_hard_link(dir / OUT, dir / "other");
        names.push_back("other");
      }
      const struct stat before = stat_of(dir / OUT);
      const Result run = tidy::test::run_tidy_words_unprivileged(dir, {"LC_ALL=C.UTF-8"}, 0777);
      const std::string kept = c.lost ? OLD : RESULT;
      EXPECT_EQ(run.status, c.lost ? 73 : 0);
      EXPECT_EQ(escaped(run.err), escaped(c.lost ? std::string("tidy-words: Doventa_unique.txt: refusing to write "
                                                               "in place: a write would clear its ") +
                                                       c.lost + ", which this user may not set again\n"
                                                 : ""));
      for (const std::string& name : names) {
        if (name == IN) continue;
        EXPECT_EQ(escaped(read_file(dir / name).value_or("<absent>")), escaped(kept)) << name;
      }
      const struct stat after = stat_of(dir / OUT);
      EXPECT_EQ(octal(after.st_mode & 07777), octal(c.mode));
      EXPECT_EQ(after.st_uid, before.st_uid);
      EXPECT_EQ(after.st_gid, before.st_gid);
      if (linked || c.lost) {
        EXPECT_EQ(after.st_ino, before.st_ino);
      }
      expect_names(dir.path(), names);
    }
  }
}

// A file capability as the kernel keeps it in security.capability, version 2,
// little-endian on every CPU: CAP_NET_BIND_SERVICE permitted and effective.
std::string bind_capability() {
  std::string bytes;
  const auto put = [&](std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(char(value >> (8 * i) & 0xff));
  };
  put(0x02000001);  // revision 2, effective
  put(1u << 10);    // permitted, the low word
  put(0);           // inheritable
  put(0);           // the high words
  put(0);
  return bytes;
}

std::string capability_of(const std::string& path) {
  std::string value(64, '\0');
  const ssize_t n = ::getxattr(path.c_str(), "security.capability", value.data(), value.size());
  if (n < 0) return errno == ENODATA ? "<none>" : std::string("<") + std::strerror(errno) + ">";
  value.resize(std::size_t(n));
  return tidy::test::hex(value);
}

// A file capability goes with the output, replaced or written in place, where
// the runner may set one (CAP_SETFCAP); where it may not, the run is refused
// before any byte changes, since any write clears it.
// Former bugs: a write cleared it on both paths, even for root, with exit 0.
TEST(Output, FileCapabilityIsKeptOrTheRunRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file a capability";
  if (!sees_attributes()) GTEST_SKIP() << "a build with POSIX calls only cannot see a file capability";
  const Ids runner = unprivileged_runner();
  for (const bool as_root : {true, false}) {
    if (!as_root && runner.uid == 0) continue;
    for (const bool linked : {false, true}) {
      SCOPED_TRACE(std::string(as_root ? "root" : "an ordinary user") + (linked ? ", a second name" : ", one name"));
      TempDir dir;
      write_file(dir / IN, INPUT);
      write_file(dir / OUT, OLD);
      give(dir / OUT, as_root ? Ids{0, 0} : runner, 0755);
      if (auto why = set_attribute(dir / OUT, "security.capability", bind_capability())) GTEST_SKIP() << *why;
      std::vector<std::string> names{IN, OUT};
      if (linked) {
        tidy::test::make_hard_link(dir / OUT, dir / "other");
        names.push_back("other");
      }
      const ino_t before = inode_of(dir / OUT);
      const Result run =
          as_root ? run_in(dir) : tidy::test::run_tidy_words_unprivileged(dir, {"LC_ALL=C.UTF-8"}, 0777);
      EXPECT_EQ(run.status, as_root ? 0 : 73);
      EXPECT_EQ(escaped(run.err),
                escaped(as_root ? "" : "tidy-words: Doventa_unique.txt: refusing to write in place: a write would "
                                       "clear its file capability, which this user may not set again\n"));
      EXPECT_EQ(escaped(read_file(dir / OUT).value_or("<absent>")), escaped(as_root ? RESULT : OLD));
      EXPECT_EQ(capability_of(dir / OUT), tidy::test::hex(bind_capability()));
      EXPECT_EQ(octal(mode_of(dir / OUT) & 07777), octal(0755));
      if (as_root && !linked) {
        EXPECT_NE(inode_of(dir / OUT), before);
      } else {
        EXPECT_EQ(inode_of(dir / OUT), before);
      }
      expect_names(dir.path(), names);
    }
  }
}

// A hard-linked output whose file capability cannot be put back after the
// write, or not made to last, gets its old content back, and the capability
// with it.
TEST(ReplaceOutput, CapabilityThatCannotBePutBackKeepsTheOldContent) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file a capability";
  if (!sees_attributes()) GTEST_SKIP() << "a build with POSIX calls only cannot see a file capability";
  struct Case {
    const char* name;
    Op op;
    int nth;
  };
  const Case cases[] = {
      {"the capability cannot be set", Op::put_back_stripped, 1},
      // The first sync is the recovery file's, the second the new content's.
      {"the sync after it fails", Op::sync, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / OUT, OLD);
    if (auto why = set_attribute(dir / OUT, "security.capability", bind_capability())) GTEST_SKIP() << *why;
    tidy::test::make_hard_link(dir / OUT, dir / "other");
    tidy::test::FaultyFiles files;
    files.fail(c.op, c.nth, EIO);
    const auto failure = tidy::replace_output(files, dir / OUT, RESULT, tidy::FileId{});
    ASSERT_TRUE(failure) << "no failure reported";
    EXPECT_EQ(failure->status, 74);
    EXPECT_EQ(failure->reason,
              "its set-id bits or file capability could not be put back: " + std::string(std::strerror(EIO)));
    EXPECT_EQ(escaped(read_file(dir / OUT).value_or("<absent>")), escaped(OLD));
    EXPECT_EQ(escaped(read_file(dir / "other").value_or("<absent>")), escaped(OLD));
    EXPECT_EQ(capability_of(dir / OUT), tidy::test::hex(bind_capability()));
    expect_names(dir.path(), {OUT, "other"});
  }
}

// A run that ends at any step of an in-place write of a set-id output, or of
// one with a file capability, leaves once the next run has recovered the old
// content or the new whole, with its set-id bits and its capability: the write
// cleared them, and putting the old content back clears them again.
// Former bug: the next run put the old content back without them.
TEST(ReplaceOutput, EndedInPlaceKeepsSetIdBitsAndCapability) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file a capability or run as another user";
  const Ids runner = unprivileged_runner();
  struct Case {
    const char* name;
    // Root's, 0755, with a file capability; else the runner's, set-id.
    bool capability;
    mode_t mode;
  };
  const Case cases[] = {
      {"the runner's set-user-ID and set-group-ID", false, 06755},
      {"root's, with a file capability", true, 0755},
  };
  for (const Case& c : cases) {
    if (!c.capability && runner.uid == 0) continue;  // an emulator's root keeps set-id bits
    if (c.capability && !sees_attributes()) continue;
    const Ids as = c.capability ? Ids{0, 0} : runner;
    // Both runs as the owner, whose own writes clear the set-id bits.
    const auto run_as_owner = [&](const std::function<int()>& body) {
      return tidy::test::run_forked([&] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(as.gid) != 0 || ::setuid(as.uid) != 0) ::_exit(98);
        ::_exit(body());
      });
    };
    int steps = 0;
    for (int n = 1;; ++n) {
      ASSERT_LT(n, 1000) << c.name << ": the run never ends";
      SCOPED_TRACE(std::string(c.name) + " " + octal(c.mode) + ", ended at call " + std::to_string(n));
      TempDir dir, state;
      give(dir.path(), as, 0755);
      give(state.path(), as, 0755);
      write_file(dir / OUT, OLD);
      give(dir / OUT, as, c.mode);
      if (c.capability) {
        if (auto why = set_attribute(dir / OUT, "security.capability", bind_capability())) GTEST_SKIP() << *why;
      }
      tidy::test::make_hard_link(dir / OUT, dir / "other");
      const Result run = run_as_owner([&] {
        tidy::test::FaultyFiles files;
        files.use_state_directory(state / "tidy-words");
        files.short_writes(16);
        files.end_at(n, [] { ::_exit(99); });
        return tidy::replace_output(files, dir / OUT, RESULT, tidy::FileId{}) ? 1 : 0;
      });
      ASSERT_EQ(run.signal, 0);
      ASSERT_TRUE(run.status == 99 || run.status == 0) << "status " << run.status;
      const Result next = run_as_owner([&] {
        tidy::test::FaultyFiles files;
        files.use_state_directory(state / "tidy-words");
        std::vector<tidy::Notice> notices;
        return tidy::recover_output(files, dir / OUT, notices) ? 1 : 0;
      });
      EXPECT_EQ(next.status, 0) << "the recovery failed";
      const std::string out = read_file(dir / OUT).value_or("<absent>");
      EXPECT_TRUE(out == OLD || out == RESULT) << escaped(out);
      EXPECT_EQ(escaped(read_file(dir / "other").value_or("<absent>")), escaped(out));
      EXPECT_EQ(octal(mode_of(dir / OUT) & 07777), octal(c.mode));
      if (c.capability) {
        EXPECT_EQ(capability_of(dir / OUT), tidy::test::hex(bind_capability()));
      }
      expect_names(dir.path(), {OUT, "other"});
      if (run.status == 0) {
        EXPECT_EQ(escaped(out), escaped(RESULT));
        steps = n;
        break;
      }
    }
    // A path of a handful of calls would not have reached the writes.
    EXPECT_GT(steps, 10) << c.name;
  }
}

// A file system of `type` made by `mkfs` in an image file and mounted through
// a loop device on `dir` for as long as this lives, or the reason it could not
// be.
class LoopMount {
 public:
  LoopMount(const std::string& dir, const std::string& type, const std::string& mkfs, off_t size) : dir_(dir) {
    const std::string make = tidy::test::find_program(mkfs);
    const std::string mount = tidy::test::find_program("mount");
    if (make.empty() || mount.empty()) {
      refused_ = (make.empty() ? mkfs : std::string("mount")) + " is not installed";
      return;
    }
    const std::string image = image_dir_ / "image";
    const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, size) != 0) tidy::test::fail_setup("the image " + image);
    ::close(fd);
    tidy::test::Command command;
    command.program = make;
    command.args = {"-q", image};
    if (const Result made = tidy::test::run_command(command); made.status != 0) {
      tidy::test::fail_setup(mkfs + " failed: " + made.err, 0);
    }
    command.program = mount;
    command.args = {"-t", type, "-o", "loop", image, dir};
    if (const Result mounted = tidy::test::run_command(command); mounted.status != 0) {
      refused_ = "a " + type + " image cannot be mounted through a loop device here: " + mounted.err;
      return;
    }
    mounted_ = true;
    if (::chmod(dir.c_str(), 0755) != 0) tidy::test::fail_setup("chmod " + dir);
  }
  LoopMount(const LoopMount&) = delete;
  LoopMount& operator=(const LoopMount&) = delete;
  // The loop device goes with the last use of the mount.
  ~LoopMount() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  const std::optional<std::string>& refused() const { return refused_; }

 private:
  std::string dir_;
  TempDir image_dir_;
  bool mounted_ = false;
  std::optional<std::string> refused_;
};

// Makes `path` a file that holds `bytes`, with the file attributes `flags`
// given while it was empty, as no-COW must be, and the project ID `project`.
void write_with_layout(const std::string& path, const std::string& bytes, int flags, unsigned project) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) tidy::test::fail_setup("open " + path);
  int have = 0;
  if (flags != 0) {
    if (::ioctl(fd, FS_IOC_GETFLAGS, &have) != 0) tidy::test::fail_setup("FS_IOC_GETFLAGS " + path);
    have |= flags;
    if (::ioctl(fd, FS_IOC_SETFLAGS, &have) != 0) tidy::test::fail_setup("FS_IOC_SETFLAGS " + path);
  }
  if (project != 0) {
    fsxattr attr{};
    if (::ioctl(fd, FS_IOC_FSGETXATTR, &attr) != 0) tidy::test::fail_setup("FS_IOC_FSGETXATTR " + path);
    attr.fsx_projid = project;
    if (::ioctl(fd, FS_IOC_FSSETXATTR, &attr) != 0) tidy::test::fail_setup("FS_IOC_FSSETXATTR " + path);
  }
  if (::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) tidy::test::fail_setup("write " + path);
  ::close(fd);
}

struct Layout {
  int flags = 0;
  unsigned project = 0;
};

Layout layout_of(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) tidy::test::fail_setup("open " + path);
  Layout layout;
  fsxattr attr{};
  if (::ioctl(fd, FS_IOC_GETFLAGS, &layout.flags) != 0 || ::ioctl(fd, FS_IOC_FSGETXATTR, &attr) != 0) {
    tidy::test::fail_setup("FS_IOC_GETFLAGS " + path);
  }
  layout.project = attr.fsx_projid;
  ::close(fd);
  return layout;
}

// File attributes outside the set a user may change, which the runner may
// still set (btrfs's no-COW, which takes only on an empty file, and
// no-compress), and XFS's project ID, go with the output to the new file.
// Former bugs: they were read and never written, and the new file had none.
TEST(Output, FileAttributesAndProjectIdOnBtrfsAndXfs) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can mount a file system image";
  if (!sees_attributes()) GTEST_SKIP() << "a build with POSIX calls only cannot see file attributes";
  struct Case {
    const char* type;
    const char* mkfs;
    off_t size;
    int flags;
    unsigned project;
  };
  // The smallest images each mkfs takes.
  const Case cases[] = {
      {"btrfs", "mkfs.btrfs", off_t(128) << 20, FS_NOCOW_FL | FS_NOCOMP_FL, 0},
      {"xfs", "mkfs.xfs", off_t(300) << 20, FS_NOATIME_FL, 42},
  };
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    TempDir dir;
    const LoopMount mounted(dir.path(), c.type, c.mkfs, c.size);
    if (mounted.refused()) {
      skipped += (skipped.empty() ? "" : "; ") + *mounted.refused();
      continue;
    }
    write_file(dir / IN, INPUT);
    write_with_layout(dir / OUT, OLD, c.flags, c.project);
    const Layout before = layout_of(dir / OUT);
    ASSERT_EQ(before.flags & c.flags, c.flags) << "the file system did not take the attributes";
    ASSERT_EQ(before.project, c.project);
    const ino_t inode = inode_of(dir / OUT);
    const Result run = run_in(dir);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(escaped(run.err), escaped(""));
    EXPECT_EQ(escaped(read_file(dir / OUT).value_or("<absent>")), escaped(RESULT));
    EXPECT_NE(inode_of(dir / OUT), inode) << "written in place, not replaced";
    const Layout after = layout_of(dir / OUT);
    EXPECT_EQ(after.flags & c.flags, c.flags) << "file attributes " << std::hex << before.flags << ", now " << after.flags;
    EXPECT_EQ(after.project, c.project);
    expect_names(dir.path(), {IN, OUT});
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// With no getrandom (a seccomp filter, an old kernel), the temporary file's
// name and the word sets' seeds come from /dev/urandom; with no /dev/urandom
// either (a bare chroot or container), from the clock and the addresses, and
// the run still writes the output.
// Former bugs: with no getrandom the run failed with 73 and no output.
TEST(Output, NoGetrandomStillWritesTheOutput) {
  if (TIDY_WORDS_EMULATOR[0] != nullptr) GTEST_SKIP() << "the filter would see the emulator's calls, not the target's";
  for (const bool without_devices : {false, true}) {
    if (without_devices) {
      const Result probe = tidy::test::run_forked([] { ::_exit(tidy::test::hide_devices() ? 0 : 1); });
      if (probe.status != 0) GTEST_SKIP() << "no mount namespace with an empty /dev can be made here (no CAP_SYS_ADMIN?)";
    }
    for (const bool had_old : {true, false}) {
      SCOPED_TRACE(std::string(had_old ? "old output" : "no old output") + (without_devices ? ", no /dev/urandom" : ""));
      TempDir dir;
      write_file(dir / IN, INPUT);
      if (had_old) write_file(dir / OUT, OLD);
      tidy::test::Command command = tidy::test::tidy_words_command(TIDY_WORDS_BIN, dir.path(), tidy::test::ascii_env());
      command.without_getrandom = true;
      command.without_devices = without_devices;
      const Result run = tidy::test::run_command(command);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(escaped(run.err), escaped(""));
      EXPECT_EQ(escaped(read_file(dir / OUT).value_or("<absent>")), escaped(RESULT));
      expect_names(dir.path(), {IN, OUT});
    }
  }
}

// A link that only the kernel can follow, to a file that is no regular file
// or no longer has a name, is written through the link itself, as > does.
// Former bugs: /dev/stdout to a pipe failed with "No such file or directory".
TEST(Output, LinkTheKernelFollowsIsWrittenThrough) {
  TempDir dir;
  write_file(dir / IN, INPUT);
  make_symlink("/dev/stdout", dir / OUT);
  const Result run = run_in(dir);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(escaped(run.err), escaped(""));
  EXPECT_EQ(escaped(run.out), escaped(RESULT));
  EXPECT_EQ(link_target(dir / OUT), "/dev/stdout");
  expect_names(dir.path(), {IN, OUT});
}

// Former bugs: with the link leading to a deleted file, a new file named
// "... (deleted)" was created beside it.
TEST(ReplaceOutput, LinkToADeletedFileWritesThatFile) {
  TempDir dir;
  const std::string path = dir / OUT;
  const std::string gone = dir / "gone";
  const Result run = tidy::test::run_forked([&] {
    write_file(gone, OLD);
    const int fd = ::open(gone.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 || ::unlink(gone.c_str()) != 0) ::_exit(2);
    make_symlink("/proc/self/fd/" + std::to_string(fd), path);
    if (tidy::replace_output(tidy::system_files(), path, "new", tidy::FileId{})) ::_exit(3);
    char buf[16] = {};
    ::_exit(::pread(fd, buf, sizeof buf, 0) == 3 && std::string(buf) == "new" ? 0 : 4);
  });
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.status, 0) << "2: setup, 3: failed, 4: the deleted file does not hold the new content";
  expect_names(dir.path(), {OUT});
}

// An input the user may not read is refused before the output is touched.
TEST(Output, UnreadableInput) {
  TempDir dir;
  write_file(dir / IN, INPUT);
  write_file(dir / OUT, OLD);
  ASSERT_EQ(::chmod((dir / IN).c_str(), 0), 0);
  const Result run = tidy::test::run_tidy_words_unprivileged(dir, {"LC_ALL=C.UTF-8"}, 0777);
  EXPECT_EQ(run.status, 66);
  EXPECT_EQ(escaped(run.err), escaped("tidy-words: Doventa.txt: " + std::string(std::strerror(EACCES)) + "\n"));
  EXPECT_EQ(escaped(read_file(dir / OUT).value_or("")), escaped(OLD));
  expect_names(dir.path(), {IN, OUT});
}

// A termination signal just before the rename removes the temporary file and
// ends the process by that signal; the old output stays as it was.
TEST(ReplaceOutput, SignalBeforeRenameKeepsTheOldOutput) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    for (const bool had_output : {true, false}) {
      SCOPED_TRACE(std::string(strsignal(sig)) + (had_output ? ", old output" : ", no old output"));
      TempDir dir;
      if (had_output) write_file(dir / OUT, OLD);
      const std::string path = dir / OUT;
      const Result run = tidy::test::run_forked([&] {
        (void)tidy::install_signal_cleanup();
        tidy::test::FaultyFiles files;
        files.after_first(Op::close, [sig] { ::raise(sig); });
        (void)tidy::replace_output(files, path, "new", tidy::FileId{});
      });
      EXPECT_EQ(run.signal, sig);
      EXPECT_EQ(run.status, -1);
      if (had_output) {
        EXPECT_EQ(escaped(read_file(dir / OUT).value_or("<absent>")), escaped(OLD));
        expect_names(dir.path(), {OUT});
      } else {
        expect_names(dir.path(), {});
      }
    }
  }
}

// A termination signal while a hard-linked output is written in place waits
// until it holds one content whole, under both names; the process then ends
// by the signal.
// Former bugs: a signal once room was reserved left the old content followed
// by zero bytes.
TEST(ReplaceOutput, SignalWhileWritingInPlaceLeavesOneWholeContent) {
  for (const Op op : {Op::reserve, Op::write_at}) {
    SCOPED_TRACE(op == Op::reserve ? "once room is reserved" : "after the first write");
    TempDir dir;
    write_file(dir / OUT, "old");
    tidy::test::make_hard_link(dir / OUT, dir / "other");
    const std::string path = dir / OUT;
    const Result run = tidy::test::run_forked([&] {
      (void)tidy::install_signal_cleanup();
      tidy::test::FaultyFiles files;
      files.short_writes(2);
      files.after_first(op, [] { ::raise(SIGTERM); });
      (void)tidy::replace_output(files, path, RESULT, tidy::FileId{});
    });
    EXPECT_EQ(run.signal, SIGTERM);
    EXPECT_EQ(escaped(read_file(dir / OUT).value_or("<absent>")), escaped(RESULT));
    EXPECT_EQ(escaped(read_file(dir / "other").value_or("<absent>")), escaped(RESULT));
    expect_names(dir.path(), {OUT, "other"});
  }
}

// A signal that was ignored when the process started stays ignored: arriving
// before the rename, it changes nothing, and the run replaces the output. The
// others are still caught: with SIGHUP ignored, SIGTERM still removes the
// temporary file and keeps the old output.
TEST(ReplaceOutput, IgnoredSignalStaysIgnored) {
  for (const int sig : {SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    write_file(dir / OUT, OLD);
    const std::string path = dir / OUT;
    const Result run = tidy::test::run_forked([&] {
      ::signal(sig, SIG_IGN);
      (void)tidy::install_signal_cleanup();
      tidy::test::FaultyFiles files;
      files.after_first(Op::close, [sig] { ::raise(sig); });
      const auto failure = tidy::replace_output(files, path, "new", tidy::FileId{});
      ::_exit(failure ? 1 : 0);
    });
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(escaped(read_file(dir / OUT).value_or("<absent>")), escaped("new"));
    expect_names(dir.path(), {OUT});
  }
  TempDir dir;
  write_file(dir / OUT, OLD);
  const std::string path = dir / OUT;
  const Result run = tidy::test::run_forked([&] {
    ::signal(SIGHUP, SIG_IGN);
    (void)tidy::install_signal_cleanup();
    tidy::test::FaultyFiles files;
    files.after_first(Op::close, [] { ::raise(SIGTERM); });
    (void)tidy::replace_output(files, path, "new", tidy::FileId{});
  });
  EXPECT_EQ(run.signal, SIGTERM);
  EXPECT_EQ(escaped(read_file(dir / OUT).value_or("<absent>")), escaped(OLD));
  expect_names(dir.path(), {OUT});
}

}  // namespace
