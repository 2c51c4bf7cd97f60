// What a run that ends midway leaves, and what the next run makes of it: ended
// at every call it makes to the file system, killed by SIGKILL in a large
// in-place write, with the power cut at every step; and runs that meet on one
// output, leftover temporary files, and a process short of descriptors.
#include "output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "byte_order.h"
#include "cli_support.h"
#include "faulty_files.h"
#include "output_test.h"
#include "recovery_file.h"

namespace {

using namespace tidy::test::output;
using tidy::test::escaped;
using tidy::test::joined;
using tidy::test::list_dir;
using tidy::test::make_hard_link;
using tidy::test::read_file;
using tidy::test::Result;
using tidy::test::TempDir;
using tidy::test::write_file;
using Op = tidy::test::FaultyFiles::Op;

const std::string NEW = "the new words,which replace the old ones,whole";

// The names in `dir`, and what the state directory `state` holds besides an
// empty directory of the command's own.
std::vector<std::string> state_left(const std::string& state) {
  std::vector<std::string> left;
  for (const std::string& name : list_dir(state)) {
    if (name != "tidy-words") {
      left.push_back(name);
      continue;
    }
    for (const std::string& inner : list_dir(state + "/tidy-words")) left.push_back("tidy-words/" + inner);
  }
  return left;
}

// What ends a run in the forked child: as SIGKILL would, with no clean-up.
[[noreturn]] void end_run() { ::_exit(99); }

// A run that ends at any one of its calls to the file system, whatever path it
// takes, leaves the old content or the new whole under every name once the
// next run has recovered, and nothing else beside them or in the state
// directory.
TEST(Crash, EndedAtEveryStepLeavesOldOrNewWhole) {
  struct Case {
    const char* name;
    bool linked;
    bool named_temporary;
    // Fails the first create_new with EACCES: the recovery file beside a
    // linked output, which then goes to the state directory.
    bool state_directory;
  };
  const Case cases[] = {
      {"renamed from an unnamed temporary file", false, false, false},
      {"renamed from a named temporary file", false, true, false},
      {"written in place, recovery file beside it", true, false, false},
      {"written in place, recovery file in the state directory", true, false, true},
  };
  for (const Case& c : cases) {
    int steps = 0;
    for (int n = 1;; ++n) {
      ASSERT_LT(n, 1000) << c.name << ": the run never ends";
      TempDir dir, state;
      write_file(dir / OUT, OLD);
      std::vector<std::string> names{OUT};
      if (c.linked) {
        make_hard_link(dir / OUT, dir / "other");
        names.push_back("other");
      }
      tidy::test::FaultyFiles files;
      files.use_state_directory(state / "tidy-words");
      files.short_writes(16);
      if (c.named_temporary) files.no_unnamed_files();
      if (c.state_directory) files.fail(Op::create_new, 1, EACCES);
      files.end_at(n, end_run);
      const Result run = tidy::test::run_forked([&] {
        const auto failure = tidy::replace_output(files, dir / OUT, NEW, tidy::FileId{});
        ::_exit(failure ? 1 : 0);
      });
      // The step it ended at, as the parent's own dry run names it.
      SCOPED_TRACE(std::string(c.name) + ", ended at call " + std::to_string(n));
      ASSERT_EQ(run.signal, 0);
      ASSERT_TRUE(run.status == 99 || run.status == 0) << "status " << run.status;

      tidy::test::FaultyFiles next;
      next.use_state_directory(state / "tidy-words");
      std::vector<tidy::Notice> notices;
      const auto failure = tidy::recover_output(next, dir / OUT, notices);
      EXPECT_FALSE(failure) << failure->reason;
      const std::string out = read_file(dir / OUT).value_or("<absent>");
      EXPECT_TRUE(out == OLD || out == NEW) << escaped(out);
      for (const std::string& name : names) EXPECT_EQ(escaped(read_file(dir / name).value_or("<absent>")), escaped(out));
      EXPECT_EQ(joined(list_dir(dir.path())), joined(names));
      EXPECT_EQ(joined(state_left(state.path())), joined({}));
      if (run.status == 0) {
        EXPECT_EQ(escaped(out), escaped(NEW));
        steps = n;
        break;
      }
    }
    // A path of a handful of calls would not have reached the writes.
    EXPECT_GT(steps, 10) << c.name;
  }
}

// A file system in memory that, when the power fails, may keep no more than
// was synced: a file's content is durable once the file is synced, a name once
// its directory is (a rename or a remove, too). What was not synced may be
// lost, or may have reached the disk all the same, as the kernel writes dirty
// pages back when it likes. Only the calls an output's replacement makes are
// modelled; the others fail.
class PowerLossFiles final : public tidy::Files {
 public:
  struct Node {
    std::string data, durable;
    bool ever_synced = false;
  };

  // Makes `name` (in the one directory ".") a file holding `content`, durable.
  void put(const std::string& name, const std::string& content) {
    nodes_.push_back(Node{content, content, true});
    names_[name] = durable_names_[name] = nodes_.size() - 1;
  }
  void link(const std::string& from, const std::string& to) { names_[to] = durable_names_[to] = names_.at(from); }
  // The power fails: what was synced is left, and what was not is lost unless
  // `written_back` says it reached the disk anyway; every handle is gone.
  void power_loss(bool data_written_back, bool names_written_back) {
    if (!names_written_back) names_ = durable_names_;
    if (!data_written_back) {
      for (Node& node : nodes_) node.data = node.durable;
    }
    durable_names_ = names_;
    for (Node& node : nodes_) node.durable = node.data;
    handles_.clear();
  }
  // Ends the run at call number `nth`: that call and every later one fail.
  void end_at(int nth) { end_at_ = nth; }
  int calls() const { return calls_; }
  void revive() { end_at_ = 0; }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, node] : names_) out.push_back(name);
    return out;
  }
  std::optional<std::string> content(const std::string& name) const {
    const auto it = names_.find(strip(name));
    if (it == names_.end()) return std::nullopt;
    return nodes_[it->second].data;
  }

  int open_read(const std::string& path, Handle& file) override { return open(path, file); }
  int info(Handle file, tidy::FileInfo& out) override {
    if (ended()) return EIO;
    fill(handles_.at(file), out);
    return 0;
  }
  int read(Handle file, char* buf, std::size_t n, std::size_t& got) override {
    if (ended()) return EIO;
    auto& h = handles_.at(file);
    const std::string& data = nodes_[h.node].data;
    got = h.position >= data.size() ? 0 : std::min(n, data.size() - h.position);
    std::memcpy(buf, data.data() + h.position, got);
    h.position += got;
    return 0;
  }
  int read_at(Handle, char*, std::size_t, std::uint64_t, std::size_t&) override { return ENOSYS; }
  int close(Handle file) override {
    handles_.erase(file);
    return ended() ? EIO : 0;
  }
  int resolve_links(const std::string& path, std::string& target) override {
    if (ended()) return EIO;
    target = path;
    return 0;
  }
  int info_of(const std::string& path, tidy::FileInfo& out, bool& exists) override {
    if (ended()) return EIO;
    const auto it = names_.find(strip(path));
    exists = it != names_.end();
    if (exists) fill(Handle_{it->second, 0}, out);
    return 0;
  }
  int open_truncate(const std::string&, Handle&) override { return ENOSYS; }
  int open_existing(const std::string& path, Handle& file) override { return open(path, file); }
  int create_new(const std::string& path, std::uint32_t, Handle& file) override {
    if (ended()) return EIO;
    if (names_.count(strip(path)) != 0) return EEXIST;
    nodes_.push_back(Node{});
    names_[strip(path)] = nodes_.size() - 1;
    return open(path, file);
  }
  int create_unnamed(const std::string&, std::uint32_t, Handle&) override { return ended() ? EIO : ENOTSUP; }
  int link_unnamed(Handle, const std::string&) override { return ENOTSUP; }
  int open_update(const std::string& path, Handle& file) override { return open(path, file); }
  int reserve(Handle, std::uint64_t) override { return ended() ? EIO : 0; }
  int truncate(Handle file, std::uint64_t size) override {
    if (ended()) return EIO;
    nodes_[handles_.at(file).node].data.resize(std::size_t(size));
    return 0;
  }
  int copy_layout(Handle, Handle) override { return ended() ? EIO : 0; }
  int copy_metadata(Handle, Handle, const tidy::FileInfo&) override { return ended() ? EIO : 0; }
  int stripped_by_write(Handle, tidy::Stripped& stripped) override {
    stripped = tidy::Stripped{};
    return ended() ? EIO : 0;
  }
  int put_back_stripped(Handle, const tidy::Stripped&) override { return ended() ? EIO : 0; }
  int write(Handle file, const char* data, std::size_t n, std::size_t& wrote) override {
    if (ended()) return EIO;
    auto& h = handles_.at(file);
    const int err = write_at(file, data, n, h.position, wrote);
    h.position += wrote;
    return err;
  }
  int write_at(Handle file, const char* data, std::size_t n, std::uint64_t offset, std::size_t& wrote) override {
    if (ended()) return EIO;
    // A few bytes at a time, so that a run can end between them.
    wrote = std::min<std::size_t>(n, 8);
    std::string& content = nodes_[handles_.at(file).node].data;
    if (content.size() < offset + wrote) content.resize(std::size_t(offset) + wrote, '\0');
    content.replace(std::size_t(offset), wrote, data, wrote);
    return 0;
  }
  int sync(Handle file) override {
    if (ended()) return EIO;
    Node& node = nodes_[handles_.at(file).node];
    node.durable = node.data;
    return 0;
  }
  int rename(const std::string& from, const std::string& to) override {
    if (ended()) return EIO;
    const auto it = names_.find(strip(from));
    if (it == names_.end()) return ENOENT;
    const std::size_t node = it->second;
    names_.erase(it);
    names_[strip(to)] = node;
    return 0;
  }
  int remove(const std::string& path) override {
    if (ended()) return EIO;
    return names_.erase(strip(path)) == 1 ? 0 : ENOENT;
  }
  int random_bytes(unsigned char* out, std::size_t n) override {
    if (ended()) return EIO;
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(++random_ * 37);
    return 0;
  }
  int lock(Handle, bool, Lock& got) override {
    if (ended()) return EIO;
    got = Lock::taken;
    return 0;
  }
  int open_locked(const std::string& path, Handle& file, Lock& got) override {
    got = Lock::taken;
    return open(path, file);
  }
  int sync_directory(const std::string&) override {
    if (ended()) return EIO;
    durable_names_ = names_;
    return 0;
  }
  int list_directory(const std::string&, std::vector<std::string>& out) override {
    if (ended()) return EIO;
    out = names();
    return 0;
  }
  int make_directory(const std::string&) override { return ENOSYS; }
  int state_directory(std::string&) override { return ENOENT; }

 private:
  struct Handle_ {
    std::size_t node;
    std::size_t position;
  };
  static std::string strip(const std::string& path) { return path.starts_with("./") ? path.substr(2) : path; }
  bool ended() { return end_at_ != 0 && ++calls_ >= end_at_; }
  int open(const std::string& path, Handle& file) {
    if (ended()) return EIO;
    const auto it = names_.find(strip(path));
    if (it == names_.end()) return ENOENT;
    file = ++next_handle_;
    handles_[file] = Handle_{it->second, 0};
    return 0;
  }
  void fill(const Handle_& h, tidy::FileInfo& out) const {
    out = tidy::FileInfo{};
    out.kind = tidy::FileInfo::Kind::regular;
    out.id = tidy::FileId{1, h.node + 1};
    out.size = nodes_[h.node].data.size();
    out.mode = 0644;
    std::uint64_t links = 0;
    for (const auto& [name, node] : names_) links += node == h.node;
    out.links = links;
  }

  std::vector<Node> nodes_;
  std::map<std::string, std::size_t> names_, durable_names_;
  std::map<Handle, Handle_> handles_;
  Handle next_handle_ = 100;
  int end_at_ = 0, calls_ = 0;
  unsigned random_ = 0;
};

// The power fails at every step of both paths: what was synced is all there
// is, and once the next run has recovered, every name holds the old content or
// the new whole, with no other file left.
TEST(Crash, PowerLossAtEveryStepLeavesOldOrNewWhole) {
  for (int flavour = 0; flavour < 8; ++flavour) {
    const bool linked = flavour & 1;
    const int written_back = flavour >> 1;
    for (int n = 1;; ++n) {
      ASSERT_LT(n, 5000);
      SCOPED_TRACE(std::string(linked ? "in place" : "renamed") + ", power lost at call " + std::to_string(n) +
                   (written_back & 1 ? ", unsynced data written back" : "") +
                   (written_back & 2 ? ", unsynced names written back" : ""));
      PowerLossFiles files;
      files.put(OUT, OLD);
      std::vector<std::string> names{OUT};
      if (linked) {
        files.link(OUT, "other");
        names.push_back("other");
      }
      files.end_at(n);
      const auto failure = tidy::replace_output(files, "./" + OUT, NEW, tidy::FileId{});
      files.power_loss((written_back & 1) != 0, (written_back & 2) != 0);
      files.revive();
      std::vector<tidy::Notice> notices;
      const auto recovered = tidy::recover_output(files, "./" + OUT, notices);
      EXPECT_FALSE(recovered) << recovered->reason;
      const std::string out = files.content(OUT).value_or("<absent>");
      EXPECT_TRUE(out == OLD || out == NEW) << escaped(out);
      for (const std::string& name : names) {
        EXPECT_EQ(escaped(files.content(name).value_or("<absent>")), escaped(out)) << name;
      }
      EXPECT_EQ(joined(files.names()), joined(names));
      if (!failure) {
        // Past the recovery file's making and removal, for the path in place.
        EXPECT_GT(n, linked ? 20 : 8);
        break;
      }
    }
  }
}

// A child run of the real binary, started and not waited for.
pid_t start_tidy_words(const std::string& dir, const std::string& err_file) {
  const tidy::test::Command command = tidy::test::tidy_words_command(TIDY_WORDS_BIN, dir, tidy::test::ascii_env());
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : *command.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) tidy::test::fail_setup("fork");
  if (pid == 0) {
    const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0 || ::dup2(err, 2) < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

// A paragraph of `count` different words, each of `width` letters.
std::string many_words(std::size_t count, std::size_t width, char first) {
  std::string text;
  text.reserve(count * (width + 1));
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t v = i;
    text += first;
    for (std::size_t k = 1; k < width; ++k, v /= 26) text += char('a' + v % 26);
    text += ',';
  }
  return text;
}

// SIGKILL, as the OOM killer or `timeout -s KILL` sends it, in the middle of
// a large in-place write: what it leaves is the old content whole, the new
// whole, or a mix with a recovery file beside it; and the next run puts the
// old content back, says so, and writes the new words.
// Former bug: the kill left the new words' start and the old tail.
TEST(Crash, KilledDuringALargeInPlaceWrite) {
  // Long words, few of them: the write is large, the collection quick.
  const std::string input = many_words(50000, 100, 'n');
  const std::string old = many_words(80000, 100, 'o');
  // The time a whole run takes, to spread the kills over.
  TempDir probe;
  write_file(probe / IN, input);
  write_file(probe / OUT, old);
  make_hard_link(probe / OUT, probe / "other");
  const auto start = std::chrono::steady_clock::now();
  const Result whole = tidy::test::run_tidy_words(probe.path(), tidy::test::ascii_env());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::string result = read_file(probe / OUT).value_or("");

  int mixed = 0;
  // Over the second half of a run's time, where it writes.
  constexpr int ROUNDS = 16;
  for (int round = 1; round <= ROUNDS; ++round) {
    SCOPED_TRACE("killed after " + std::to_string(ROUNDS + round) + "/" + std::to_string(2 * ROUNDS) +
                 " of a run's time");
    TempDir dir, logs;
    write_file(dir / IN, input);
    write_file(dir / OUT, old);
    make_hard_link(dir / OUT, dir / "other");
    const pid_t pid = start_tidy_words(dir.path(), logs / "err");
    std::this_thread::sleep_for(took * (ROUNDS + round) / (2 * ROUNDS));
    ::kill(pid, SIGKILL);
    Result killed;
    tidy::test::wait_for(pid, killed);
    const std::string out = read_file(dir / OUT).value_or("<absent>");
    bool recovery_file = false;
    for (const std::string& name : list_dir(dir.path())) recovery_file |= name.ends_with(".recovery");
    const bool whole_content = out == old || out == result;
    EXPECT_TRUE(whole_content || recovery_file) << "a mix of " << out.size() << " bytes, and no recovery file";
    mixed += !whole_content;

    const Result next = tidy::test::run_tidy_words(dir.path(), tidy::test::ascii_env());
    EXPECT_EQ(next.status, 0);
    if (recovery_file) {
      EXPECT_TRUE(next.err.starts_with("tidy-words: Doventa_unique.txt: a run ended while writing it in place: its "
                                       "old content was put back from ") ||
                  next.err.starts_with("tidy-words: Doventa_unique.txt: removed "))
          << escaped(next.err);
    } else {
      EXPECT_EQ(escaped(next.err), escaped(""));
    }
    EXPECT_TRUE(read_file(dir / OUT) == result && read_file(dir / "other") == result);
    EXPECT_EQ(joined(list_dir(dir.path())), joined({IN, OUT, "other"}));
  }
  // Not an assertion on timing: some kill points land before or after the
  // write, and that is all.
  std::printf("%d of %d kills landed in the write\n", mixed, ROUNDS);
}

// Runs with different inputs that meet on one output written in place (a hard
// link, reached through symbolic links from each run's directory) take turns:
// the output is always one run's whole content, and every run succeeds.
// Former bug: the short run's words followed by NUL bytes, both exiting 0.
TEST(Crash, ConcurrentRunsOnOneInPlaceOutputTakeTurns) {
  TempDir shared;
  write_file(shared / "out", OLD);
  make_hard_link(shared / "out", shared / "link");
  std::vector<std::unique_ptr<TempDir>> dirs;
  std::vector<std::string> results;
  for (int k = 0; k < 8; ++k) {
    dirs.push_back(std::make_unique<TempDir>());
    TempDir& dir = *dirs.back();
    // Short and long by turns, so that a mix shows; long enough that their
    // writes take a while.
    write_file(dir / IN, many_words(k % 2 == 0 ? 500 + std::size_t(k) : 20000 + std::size_t(k), 64, char('a' + k)));
    tidy::test::make_symlink(shared / "out", dir / OUT);
    const Result alone = tidy::test::run_tidy_words(dir.path(), tidy::test::ascii_env());
    ASSERT_EQ(alone.status, 0) << alone.err;
    results.push_back(read_file(shared / "out").value_or(""));
  }
  for (int round = 0; round < 100; ++round) {
    const int runs = 2 + round % 7;
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(runs) + " runs");
    std::vector<Result> ran(static_cast<std::size_t>(runs));
    std::vector<std::thread> threads;
    for (int k = 0; k < runs; ++k) {
      threads.emplace_back([&, k] {
        ran[std::size_t(k)] = tidy::test::run_tidy_words(dirs[std::size_t(k)]->path(), tidy::test::ascii_env());
      });
    }
    for (std::thread& t : threads) t.join();
    for (const Result& r : ran) EXPECT_EQ(r.status, 0) << r.err;
    const std::string out = read_file(shared / "out").value_or("");
    bool whole = false;
    for (int k = 0; k < runs; ++k) whole |= out == results[std::size_t(k)];
    ASSERT_TRUE(whole) << "a mix of " << out.size() << " bytes";
    ASSERT_EQ(read_file(shared / "link"), out);
    ASSERT_EQ(joined(list_dir(shared.path())), joined({"link", "out"}));
  }
}

// A temporary file that a run that ended left beside the output, with the
// name the command gives its own, is removed by the next run; one that a live
// run holds, and every name that only looks like one, are left alone.
// Former bug: nothing ever removed them.
TEST(Crash, LeftoverTemporaryRemovedByTheNextRun) {
  const std::string leftover = "." + OUT + ".0123456789abcdef";
  const std::string held = "." + OUT + ".fedcba9876543210";
  const std::vector<std::string> lookalikes = {
      "." + OUT + ".0123456789ABCDEF", "." + OUT + ".0123456789abcde", "." + OUT + ".0123456789abcdef0",
      "." + OUT + ".0123456789abcdeg", OUT + ".0123456789abcdef",      ".Other.txt.0123456789abcdef",
      "." + OUT + "-0123456789abcdef",
  };
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "written in place" : "renamed");
    TempDir dir;
    write_file(dir / IN, INPUT);
    write_file(dir / OUT, OLD);
    std::vector<std::string> names{IN, OUT};
    if (linked) {
      make_hard_link(dir / OUT, dir / "other");
      names.push_back("other");
    }
    write_file(dir / leftover, "half the new wor");
    write_file(dir / held, "being written");
    for (const std::string& name : lookalikes) write_file(dir / name, "not ours");
    names.push_back(held);
    names.insert(names.end(), lookalikes.begin(), lookalikes.end());
    // As a live run holds its own: the lock of its open file description.
    const int fd = ::open((dir / held).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = std::numeric_limits<off_t>::max() - 1;
    lock.l_len = 1;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0) << std::strerror(errno);
    const Result run = run_in(dir);
    ::close(fd);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(escaped(run.err), escaped(""));
    EXPECT_EQ(escaped(read_file(dir / OUT).value_or("")), escaped(RESULT));
    expect_names(dir.path(), names);
  }
}

// With no descriptor left for the temporary file (ulimit -n), the run fails
// with its own message and status, and the old output stays as it was: that
// is no reason to write it in place. Each limit from the fewest the loader
// takes up is tried, so that one of them meets the temporary file.
// Former bug: EMFILE sent the run in place, exit 0.
TEST(Crash, NoDescriptorLeftFailsWithTheOldOutputKept) {
  if (TIDY_WORDS_EMULATOR[0] != nullptr) GTEST_SKIP() << "the emulator needs descriptors of its own";
  TempDir probe;
  const bool renames = tidy::test::replaces_by_rename(probe.path());
  int refused = 0, sanitizer_short = 0;
  for (rlim_t limit = 4; limit < 16; ++limit) {
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    TempDir dir;
    write_file(dir / IN, INPUT);
    write_file(dir / OUT, OLD);
    const std::string before = tidy::test::file_id(dir / OUT);
    tidy::test::Command command =
        tidy::test::tidy_words_command(TIDY_WORDS_BIN, dir.path(), tidy::test::ascii_env());
    command.descriptor_limit = limit;
    const Result run = tidy::test::run_command(command);
    // The dynamic loader's own need, before the command starts, and a
    // sanitizer's, which reads its maps to check a call.
    if (run.status == 127 && run.err.find("error while loading shared libraries") != std::string::npos) continue;
    if (run.err.find("runtime error:") != std::string::npos && run.err.find("<memory cannot be printed>") != std::string::npos) {
      ++sanitizer_short;
      continue;
    }
    expect_names(dir.path(), {IN, OUT});
    if (run.status == 0) {
      EXPECT_EQ(escaped(read_file(dir / OUT).value_or("")), escaped(RESULT));
      // Renamed, where the build renames: never in place for want of a descriptor.
      if (renames) {
        EXPECT_NE(tidy::test::file_id(dir / OUT), before);
      }
      break;
    }
    ++refused;
    EXPECT_EQ(run.status, 71);
    // At the temporary file, or where the build writes in place, at the
    // recovery file, which names itself.
    EXPECT_TRUE(run.err.starts_with("tidy-words: Doventa_unique.txt: ") &&
                run.err.ends_with(": " + std::string(std::strerror(EMFILE)) + "\n"))
        << escaped(run.err);
    EXPECT_EQ(escaped(read_file(dir / OUT).value_or("")), escaped(OLD));
    EXPECT_EQ(tidy::test::file_id(dir / OUT), before);
  }
  if (refused == 0 && sanitizer_short > 0) {
    GTEST_SKIP() << "the sanitizer's runtime ran short of descriptors at every limit that would leave the run short";
  }
  EXPECT_GT(refused, 0) << "no limit left the run short of a descriptor";
}

// The same with the file system that fails on demand, for every error that is
// no reason of the rule's, at the unnamed file and at the named one.
TEST(Crash, OnlyTheRulesReasonsSendARunInPlace) {
  struct Case {
    int err;
    bool in_place;
    int status;
  };
  const Case cases[] = {
      {EMFILE, false, 71}, {ENFILE, false, 71}, {ENOMEM, false, 71}, {EIO, false, 73},
      {EACCES, true, 0},   {EPERM, true, 0},    {EROFS, true, 0},    {ENOSPC, true, 0}, {EDQUOT, true, 0},
  };
  for (const Case& c : cases) {
    for (const Op op : {Op::create_unnamed, Op::create_new}) {
      SCOPED_TRACE(std::string(std::strerror(c.err)) + " at " + tidy::test::FaultyFiles::name(op));
      // Any other failure of the unnamed file falls back to a named one.
      if (op == Op::create_unnamed && c.status != 71) continue;
      TempDir dir;
      write_file(dir / OUT, OLD);
      tidy::test::FaultyFiles files;
      if (op == Op::create_new) files.no_unnamed_files();
      files.fail(op, 1, c.err);
      const auto failure = tidy::replace_output(files, dir / OUT, NEW, tidy::FileId{});
      EXPECT_EQ(failure ? failure->status : 0, c.status) << (failure ? failure->reason : "");
      EXPECT_EQ(escaped(read_file(dir / OUT).value_or("")), escaped(c.in_place ? NEW : OLD));
      EXPECT_EQ(joined(list_dir(dir.path())), joined({OUT}));
    }
  }
  for (const int err : {EXDEV, EBUSY, EACCES}) {
    SCOPED_TRACE(std::string(std::strerror(err)) + " at the rename");
    TempDir dir;
    write_file(dir / OUT, OLD);
    tidy::test::FaultyFiles files;
    files.fail(Op::rename, 1, err);
    EXPECT_FALSE(tidy::replace_output(files, dir / OUT, NEW, tidy::FileId{}));
    EXPECT_EQ(escaped(read_file(dir / OUT).value_or("")), escaped(NEW));
  }
  TempDir probe;
  if (tidy::test::replaces_by_rename(probe.path())) {
    SCOPED_TRACE("EIO at the rename");
    TempDir dir;
    write_file(dir / OUT, OLD);
    tidy::test::FaultyFiles files;
    files.fail(Op::rename, 1, EIO);
    const auto failure = tidy::replace_output(files, dir / OUT, NEW, tidy::FileId{});
    EXPECT_EQ(failure ? failure->status : 0, 73);
    EXPECT_EQ(escaped(read_file(dir / OUT).value_or("")), escaped(OLD));
    EXPECT_EQ(joined(list_dir(dir.path())), joined({OUT}));
  }
}

// A recovery file is put back only when it is whole, of a version this build
// knows and kept for this very file, with the mode it keeps; a torn one is
// removed, as its run ended before the output changed.
TEST(Crash, RecoveryFileIsPutBackOnlyWhenWhole) {
  // The first version: the same fields to the length, then the checksum, and
  // no mode or capability.
  const auto first_version = [](tidy::FileId id, const std::string& old) {
    std::string header(40, '\0');
    std::memcpy(header.data(), "TWRECOV1", 8);
    tidy::store_le64(header.data() + 8, id.device);
    tidy::store_le64(header.data() + 16, id.inode);
    tidy::store_le64(header.data() + 24, old.size());
    std::uint64_t sum = 0xcbf29ce484222325u;
    for (const char c : header.substr(0, 32) + old) sum = (sum ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
    tidy::store_le64(header.data() + 32, sum);
    return header;
  };
  struct Case {
    const char* name;
    std::size_t cut;  // bytes cut off its end
    bool other_file;
    bool restored;
    std::uint32_t mode = 0;  // the mode it keeps, to put back
    // Where a byte is changed after the checksum was made, or nowhere.
    std::optional<std::size_t> changed_at = std::nullopt;
    bool first_version = false;
  };
  const Case cases[] = {
      {"whole", 0, false, true},
      {"torn in its content", 5, false, false},
      {"torn in its header", OLD.size() + 20, false, false},
      {"empty", OLD.size() + tidy::RECOVERY_HEADER_BYTES, false, false},
      {"kept for another file", 0, true, false},
      {"whole, with a set-id mode", 0, false, true, 06755},
      {"with a set-id mode, torn in its content", 5, false, false, 06755},
      {"with a set-id mode changed after its checksum", 0, false, false, 06755, 33},
      {"of a version this build does not know", 0, false, false, 0, 7},
      {"of the first version, whole", 0, false, true, 0, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir, state;
    const std::string mixed = NEW + OLD.substr(NEW.size());
    write_file(dir / OUT, mixed);
    ASSERT_EQ(::chmod((dir / OUT).c_str(), 0644), 0);
    make_hard_link(dir / OUT, dir / "other");
    struct stat st {};
    ASSERT_EQ(::stat((dir / OUT).c_str(), &st), 0);
    const tidy::FileId id{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
    tidy::test::FaultyFiles files;
    files.use_state_directory(state.path());
    const std::string kept = tidy::recovery_paths(files, dir.path(), id).front();
    const tidy::FileId kept_for = c.other_file ? tidy::FileId{id.device, id.inode + 1} : id;
    tidy::Stripped stripped;
    stripped.mode = c.mode;
    std::string recovery =
        (c.first_version ? first_version(kept_for, OLD) : tidy::recovery_header(kept_for, OLD, stripped)) + OLD;
    if (c.changed_at) recovery[*c.changed_at] ^= 1;
    recovery.resize(recovery.size() - c.cut);
    write_file(kept, recovery);
    std::vector<tidy::Notice> notices;
    EXPECT_FALSE(tidy::recover_output(files, dir / OUT, notices));
    EXPECT_EQ(escaped(read_file(dir / OUT).value_or("")), escaped(c.restored ? OLD : mixed));
    ASSERT_EQ(::stat((dir / OUT).c_str(), &st), 0);
    // Root's own writes clear no set-id bit: only a put back mode differs.
    EXPECT_EQ(st.st_mode & 07777, c.restored && c.mode != 0 ? c.mode : 0644u);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].file, dir / OUT);
    EXPECT_EQ(notices[0].text, c.restored ? "a run ended while writing it in place: its old content was put back from " + kept
                                          : "removed " + kept +
                                                ", left incomplete by a run that ended before it changed anything");
    EXPECT_EQ(joined(list_dir(dir.path())), joined({OUT, "other"}));
  }
}

// Where what a recovery file keeps for the mode cannot be put back, or not
// made to last, the old content is back and the recovery file stays, so that
// the next run puts the mode back.
// A hard-linked output of 0755 holding NEW, and beside it the recovery file a
// run that ended would have left, keeping OLD and the mode 06755; `kept` is
// its path.
void plant_set_id_recovery(const TempDir& dir, tidy::Files& files, std::string& kept) {
  write_file(dir / OUT, NEW);
  ASSERT_EQ(::chmod((dir / OUT).c_str(), 0755), 0);
  make_hard_link(dir / OUT, dir / "other");
  struct stat st {};
  ASSERT_EQ(::stat((dir / OUT).c_str(), &st), 0);
  const tidy::FileId id{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
  kept = tidy::recovery_paths(files, dir.path(), id).front();
  tidy::Stripped stripped;
  stripped.mode = 06755;
  write_file(kept, tidy::recovery_header(id, OLD, stripped) + OLD);
}

TEST(Crash, RecoveredModeThatCannotBePutBackKeepsTheRecoveryFile) {
  struct Case {
    const char* name;
    Op op;
    int nth;
  };
  const Case cases[] = {
      {"the mode cannot be set", Op::put_back_stripped, 1},
      // The first sync is the old content's.
      {"the sync after it fails", Op::sync, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir, state;
    tidy::test::FaultyFiles files;
    files.use_state_directory(state.path());
    std::string kept;
    ASSERT_NO_FATAL_FAILURE(plant_set_id_recovery(dir, files, kept));
    struct stat st {};
    files.fail(c.op, c.nth, EIO);
    std::vector<tidy::Notice> notices;
    const auto failure = tidy::recover_output(files, dir / OUT, notices);
    ASSERT_TRUE(failure) << "no failure reported";
    EXPECT_EQ(failure->status, 74);
    EXPECT_EQ(failure->reason, "its old content is put back from " + kept +
                                   ", but not its set-id bits or file capability: " + std::strerror(EIO) +
                                   "; the recovery file is kept for the next run");
    EXPECT_EQ(escaped(read_file(dir / OUT).value_or("")), escaped(OLD));
    EXPECT_EQ(joined(list_dir(dir.path())), joined({tidy::split_path(kept).name, OUT, "other"}));

    tidy::test::FaultyFiles next;
    next.use_state_directory(state.path());
    notices.clear();
    EXPECT_FALSE(tidy::recover_output(next, dir / OUT, notices));
    EXPECT_EQ(escaped(read_file(dir / OUT).value_or("")), escaped(OLD));
    ASSERT_EQ(::stat((dir / OUT).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 06755u);
    EXPECT_EQ(joined(list_dir(dir.path())), joined({OUT, "other"}));
  }
}

// A recovery file that neither root nor the output's owner made puts back the
// old content, but no mode: whoever may write the directory could otherwise
// make the owner's file set-id.
TEST(Crash, RecoveredModeOnlyFromTheOwnerOrRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give the recovery file another owner";
  for (const uid_t maker : {uid_t(0), uid_t(1234)}) {
    SCOPED_TRACE("made by uid " + std::to_string(maker));
    TempDir dir, state;
    tidy::test::FaultyFiles files;
    files.use_state_directory(state.path());
    std::string kept;
    ASSERT_NO_FATAL_FAILURE(plant_set_id_recovery(dir, files, kept));
    struct stat st {};
    ASSERT_EQ(::chown(kept.c_str(), maker, 0), 0);
    std::vector<tidy::Notice> notices;
    EXPECT_FALSE(tidy::recover_output(files, dir / OUT, notices));
    EXPECT_EQ(escaped(read_file(dir / OUT).value_or("")), escaped(OLD));
    ASSERT_EQ(::stat((dir / OUT).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, maker == 0 ? 06755u : 0755u);
    EXPECT_EQ(joined(list_dir(dir.path())), joined({OUT, "other"}));
  }
}

}  // namespace
