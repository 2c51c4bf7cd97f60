// A file system that fails on demand: the system's own, but for the one call
// (the nth of its kind) that a test makes fail with a given error, as SQLite's
// test VFS does. It reaches failures that a real disk gives only by bad luck: a
// sync or a close that fails, a read error, a file that shrinks as it is read;
// and it can end the run at any one of its calls, as a kill would.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "os/files.h"
#include "output_file.h"

namespace tidy::test {

class FaultyFiles final : public Files {
 public:
  enum class Op {
    none,
    open_read,
    info,
    read,
    read_at,
    close,
    resolve_links,
    info_of,
    open_truncate,
    open_existing,
    create_new,
    create_unnamed,
    link_unnamed,
    open_update,
    reserve,
    truncate,
    copy_layout,
    copy_metadata,
    stripped_by_write,
    put_back_stripped,
    write,
    write_at,
    sync,
    rename,
    remove,
    random_bytes,
    lock,
    open_locked,
    sync_directory,
    list_directory,
    make_directory,
    state_directory,
  };
  static const char* name(Op op) {
    static const char* const names[] = {
        "none",    "open_read",     "info",         "read",          "read_at",        "close",
        "resolve_links", "info_of", "open_truncate", "open_existing", "create_new",    "create_unnamed",
        "link_unnamed",  "open_update", "reserve",   "truncate",      "copy_metadata", "write",
        "write_at",      "sync",        "rename",    "remove",        "random_bytes",  "lock",
        "open_locked",   "sync_directory", "list_directory", "make_directory", "state_directory"};
    return names[static_cast<int>(op)];
  }

  // Makes call number `nth` (from 1) of `op`, and the `times` - 1 after it,
  // fail with `err`, doing nothing.
  void fail(Op op, int nth, int err, int times = 1) {
    op_ = op;
    first_ = nth;
    last_ = nth + times - 1;
    err_ = err;
  }
  // Makes every read_at, and the reads from the first on, find the file
  // ending at `size` bytes.
  void shrink_to(std::uint64_t size) { shrunk_ = size; }
  // Makes the open file claim `size` bytes, as one that grows after it was
  // looked at does.
  void claim_size(std::uint64_t size) { claimed_ = size; }
  // Makes every write take at most `n` bytes, so that one output takes several.
  void short_writes(std::size_t n) { write_limit_ = n; }
  // Runs `hook` before the first write, for tests that interrupt a run while
  // the file written is open.
  void before_first_write(std::function<void()> hook) { before_write_ = std::move(hook); }
  // Runs `hook` once the first call of `op` has done its work, for tests that
  // interrupt a run in the middle of a step: a signal once room is reserved,
  // or once the new file is complete (the first close) and not yet renamed.
  void after_first(Op op, std::function<void()> hook) {
    after_op_ = op;
    after_ = std::move(hook);
  }
  // Makes the file system one without unnamed temporary files, as most are
  // but Linux's.
  void no_unnamed_files() { unnamed_ = false; }
  // Runs `end`, which must not return (it ends the process, or throws), in
  // place of call number `nth` (from 1) of any kind: the run ends there, as if
  // killed, with that call and every one after it undone.
  void end_at(int nth, std::function<void()> end) {
    end_at_ = nth;
    end_ = std::move(end);
  }
  // The calls made so far, in order.
  const std::vector<Op>& steps() const { return steps_; }
  // Makes `dir` the state directory, in place of the runner's own.
  void use_state_directory(std::string dir) { state_ = std::move(dir); }

  // The paths removed so far, one per line.
  const std::string& removed() const { return removed_; }
  // How many renames have been done.
  int renames() const { return renames_; }
  // How many bytes reads at an offset have brought, on every thread.
  std::uint64_t bytes_read_at() const { return bytes_read_at_.load(); }

  int open_read(const std::string& path, Handle& file) override {
    step(Op::open_read);
    return fault(Op::open_read) ? err_ : real_.open_read(path, file);
  }
  int info(Handle file, FileInfo& info) override {
    step(Op::info);
    if (fault(Op::info)) return err_;
    const int err = real_.info(file, info);
    if (claimed_ != UINT64_MAX) info.size = claimed_;
    return err;
  }
  int read(Handle file, char* buf, std::size_t n, std::size_t& got) override {
    step(Op::read);
    if (fault(Op::read)) return err_;
    if (read_ >= shrunk_) {
      got = 0;
      return 0;
    }
    if (n > shrunk_ - read_) n = std::size_t(shrunk_ - read_);
    const int err = real_.read(file, buf, n, got);
    if (err == 0) read_ += got;
    return err;
  }
  int read_at(Handle file, char* buf, std::size_t n, std::uint64_t offset, std::size_t& got) override {
    step(Op::read_at);
    if (fault(Op::read_at)) return err_;
    if (offset >= shrunk_) {
      got = 0;
      return 0;
    }
    if (n > shrunk_ - offset) n = std::size_t(shrunk_ - offset);
    const int err = real_.read_at(file, buf, n, offset, got);
    if (err == 0) bytes_read_at_ += got;
    return err;
  }
  int close(Handle file) override {
    step(Op::close);
    // The descriptor goes whatever close reports, as POSIX leaves it on Linux.
    const int err = real_.close(file);
    ran(Op::close);
    return fault(Op::close) ? err_ : err;
  }
  int resolve_links(const std::string& path, std::string& target) override {
    step(Op::resolve_links);
    return fault(Op::resolve_links) ? err_ : real_.resolve_links(path, target);
  }
  int info_of(const std::string& path, FileInfo& info, bool& exists) override {
    step(Op::info_of);
    return fault(Op::info_of) ? err_ : real_.info_of(path, info, exists);
  }
  int open_truncate(const std::string& path, Handle& file) override {
    step(Op::open_truncate);
    return fault(Op::open_truncate) ? err_ : real_.open_truncate(path, file);
  }
  int open_existing(const std::string& path, Handle& file) override {
    step(Op::open_existing);
    return fault(Op::open_existing) ? err_ : real_.open_existing(path, file);
  }
  int create_new(const std::string& path, std::uint32_t mode, Handle& file) override {
    step(Op::create_new);
    return fault(Op::create_new) ? err_ : real_.create_new(path, mode, file);
  }
  int create_unnamed(const std::string& dir, std::uint32_t mode, Handle& file) override {
    step(Op::create_unnamed);
    if (!unnamed_) return ENOTSUP;
    return fault(Op::create_unnamed) ? err_ : real_.create_unnamed(dir, mode, file);
  }
  int link_unnamed(Handle file, const std::string& path) override {
    step(Op::link_unnamed);
    return fault(Op::link_unnamed) ? err_ : real_.link_unnamed(file, path);
  }
  int open_update(const std::string& path, Handle& file) override {
    step(Op::open_update);
    return fault(Op::open_update) ? err_ : real_.open_update(path, file);
  }
  int reserve(Handle file, std::uint64_t size) override {
    step(Op::reserve);
    if (fault(Op::reserve)) return err_;
    const int err = real_.reserve(file, size);
    ran(Op::reserve);
    return err;
  }
  int truncate(Handle file, std::uint64_t size) override {
    step(Op::truncate);
    return fault(Op::truncate) ? err_ : real_.truncate(file, size);
  }
  int copy_layout(Handle from, Handle to) override {
    step(Op::copy_layout);
    return fault(Op::copy_layout) ? err_ : real_.copy_layout(from, to);
  }
  int copy_metadata(Handle from, Handle to, const FileInfo& like) override {
    step(Op::copy_metadata);
    return fault(Op::copy_metadata) ? err_ : real_.copy_metadata(from, to, like);
  }
  int stripped_by_write(Handle file, Stripped& stripped) override {
    step(Op::stripped_by_write);
    return fault(Op::stripped_by_write) ? err_ : real_.stripped_by_write(file, stripped);
  }
  int put_back_stripped(Handle file, const Stripped& stripped) override {
    step(Op::put_back_stripped);
    return fault(Op::put_back_stripped) ? err_ : real_.put_back_stripped(file, stripped);
  }
  int write(Handle file, const char* data, std::size_t n, std::size_t& wrote) override {
    step(Op::write);
    if (before_write_) std::exchange(before_write_, nullptr)();
    if (fault(Op::write)) return err_;
    return real_.write(file, data, n < write_limit_ ? n : write_limit_, wrote);
  }
  int write_at(Handle file, const char* data, std::size_t n, std::uint64_t offset, std::size_t& wrote) override {
    step(Op::write_at);
    if (fault(Op::write_at)) return err_;
    const int err = real_.write_at(file, data, n < write_limit_ ? n : write_limit_, offset, wrote);
    ran(Op::write_at);
    return err;
  }
  int sync(Handle file) override {
    step(Op::sync);
    return fault(Op::sync) ? err_ : real_.sync(file);
  }
  int rename(const std::string& from, const std::string& to) override {
    step(Op::rename);
    if (fault(Op::rename)) return err_;
    const int err = real_.rename(from, to);
    if (err == 0) ++renames_;
    return err;
  }
  int remove(const std::string& path) override {
    step(Op::remove);
    if (fault(Op::remove)) return err_;
    removed_ += path + "\n";
    return real_.remove(path);
  }
  int random_bytes(unsigned char* out, std::size_t n) override {
    step(Op::random_bytes);
    return fault(Op::random_bytes) ? err_ : real_.random_bytes(out, n);
  }
  int lock(Handle file, bool wait, Lock& got) override {
    step(Op::lock);
    return fault(Op::lock) ? err_ : real_.lock(file, wait, got);
  }
  // Fails where open_existing is made to, as it checks what that does.
  int open_locked(const std::string& path, Handle& file, Lock& got) override {
    step(Op::open_locked);
    return fault(Op::open_locked) || fault(Op::open_existing) ? err_ : real_.open_locked(path, file, got);
  }
  int sync_directory(const std::string& dir) override {
    step(Op::sync_directory);
    return fault(Op::sync_directory) ? err_ : real_.sync_directory(dir);
  }
  int list_directory(const std::string& dir, std::vector<std::string>& names) override {
    step(Op::list_directory);
    return fault(Op::list_directory) ? err_ : real_.list_directory(dir, names);
  }
  int make_directory(const std::string& path) override {
    step(Op::make_directory);
    return fault(Op::make_directory) ? err_ : real_.make_directory(path);
  }
  int state_directory(std::string& dir) override {
    step(Op::state_directory);
    if (fault(Op::state_directory)) return err_;
    if (state_.empty()) return real_.state_directory(dir);
    dir = state_;
    return 0;
  }

 private:
  // Only the calls asked for fail: a second try, such as putting old content
  // back, goes through unless it was asked for too.
  // Counted atomically: the input's two reading cores call read_at at once.
  bool fault(Op op) {
    if (op != op_) return false;
    const int call = ++calls_;
    return call >= first_ && call <= last_;
  }
  // Under a lock: the input's reading cores call read_at at once.
  void step(Op op) {
    std::unique_lock hold(steps_lock_);
    steps_.push_back(op);
    if (int(steps_.size()) != end_at_ || !end_) return;
    hold.unlock();
    end_();
  }
  void ran(Op op) {
    if (op == after_op_ && after_) std::exchange(after_, nullptr)();
  }

  Files& real_ = system_files();
  Op op_ = Op::none;
  int first_ = 0, last_ = 0;
  std::atomic<int> calls_{0};
  int err_ = 0;
  std::uint64_t shrunk_ = UINT64_MAX;
  std::uint64_t read_ = 0;
  std::uint64_t claimed_ = UINT64_MAX;
  std::size_t write_limit_ = SIZE_MAX;
  std::function<void()> before_write_;
  Op after_op_ = Op::none;
  std::function<void()> after_;
  bool unnamed_ = true;
  std::string removed_;
  int renames_ = 0;
  std::atomic<std::uint64_t> bytes_read_at_{0};
  int end_at_ = 0;
  std::function<void()> end_;
  std::mutex steps_lock_;
  std::vector<Op> steps_;
  std::string state_;
};

// Whether this build replaces an old output by renaming a new file over it; one
// that cannot tell what the old file has (POSIX calls only) writes it in place.
// Found out once, in the empty directory `dir`.
inline bool replaces_by_rename(const std::string& dir) {
  static const bool renames = [&] {
    const std::string probe = dir + "/probe";
    FaultyFiles files;
    if (replace_output(files, probe, "old", FileId{})) throw std::runtime_error("the probe in " + dir + " failed");
    const int before = files.renames();
    if (replace_output(files, probe, "new", FileId{}) || files.remove(probe) != 0) {
      throw std::runtime_error("the probe in " + dir + " failed");
    }
    return files.renames() > before;
  }();
  return renames;
}

}  // namespace tidy::test
