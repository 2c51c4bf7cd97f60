// The file system on POSIX systems: file descriptors, stat and rename.
#include "os/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <vector>

#include "os/files_extras.h"
#include "os/random.h"

namespace tidy {

const char* const PATH_SEPARATORS = "/";
const bool RENAMES_OVER_OPEN_FILES = true;

namespace {

int fd_of(Files::Handle file) { return static_cast<int>(file); }

// Runs `call` again for as long as a signal interrupts it; returns 0 or its
// error, with what it returned in `result`.
template <typename Call>
int retried(Call call, ssize_t& result) {
  for (;;) {
    result = ssize_t(call());
    if (result >= 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// As retried, for a call whose result is only success or failure.
template <typename Call>
int retried(Call call) {
  ssize_t ignored = 0;
  return retried(call, ignored);
}

// An open that gives its descriptor in `file`.
int opened(const int fd, Files::Handle& file) {
  if (fd < 0) return errno;
  file = fd;
  return 0;
}

// Whether the runner is in the group `gid`, as its effective or a
// supplementary group.
bool in_group(gid_t gid) {
  if (gid == ::getegid()) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(std::size_t(count) + 1);
  const int got = ::getgroups(int(groups.size()), groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

void fill(const struct stat& st, FileInfo& info) {
  info.kind = S_ISREG(st.st_mode)   ? FileInfo::Kind::regular
              : S_ISDIR(st.st_mode) ? FileInfo::Kind::directory
                                    : FileInfo::Kind::other;
  info.id = FileId{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
  info.size = st.st_size > 0 ? std::uint64_t(st.st_size) : 0;
  info.mode = std::uint32_t(st.st_mode & 07777);
  info.owner = std::uint32_t(st.st_uid);
  info.group = std::uint32_t(st.st_gid);
  info.links = std::uint64_t(st.st_nlink);
}

class PosixFiles final : public Files {
 public:
  int open_read(const std::string& path, Handle& file) override {
    return opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC), file);
  }

  int info(Handle file, FileInfo& out) override {
    struct stat st {};
    if (::fstat(fd_of(file), &st) != 0) return errno;
    fill(st, out);
    return 0;
  }

  int read(Handle file, char* buf, std::size_t n, std::size_t& got) override {
    ssize_t r = 0;
    const int err = retried([&] { return ::read(fd_of(file), buf, n); }, r);
    got = std::size_t(r);
    return err;
  }

  int read_at(Handle file, char* buf, std::size_t n, std::uint64_t offset, std::size_t& got) override {
    if (offset > std::uint64_t(std::numeric_limits<off_t>::max())) return EOVERFLOW;
    ssize_t r = 0;
    const int err = retried([&] { return ::pread(fd_of(file), buf, n, off_t(offset)); }, r);
    got = std::size_t(r);
    return err;
  }

  int close(Handle file) override { return ::close(fd_of(file)) == 0 ? 0 : errno; }

  int resolve_links(const std::string& start, std::string& target) override {
    std::string path = start;
    for (int hops = 0; hops < 40; ++hops) {
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return errno;
        target = path;
        return 0;
      }
      if (!S_ISLNK(st.st_mode)) {
        target = path;
        return 0;
      }
      std::string next(PATH_MAX, '\0');
      const ssize_t n = ::readlink(path.c_str(), next.data(), next.size());
      if (n < 0) return errno;
      next.resize(std::size_t(n));
      path = !next.empty() && next.front() == '/' ? next : split_path(path).directory + "/" + next;
    }
    return ELOOP;
  }

  int info_of(const std::string& path, FileInfo& out, bool& exists) override {
    struct stat st {};
    exists = ::stat(path.c_str(), &st) == 0;
    if (!exists) return errno == ENOENT ? 0 : errno;
    fill(st, out);
    return 0;
  }

  int open_truncate(const std::string& path, Handle& file) override {
    return opened(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY), file);
  }

  int open_existing(const std::string& path, Handle& file) override {
    return opened(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY), file);
  }

  int create_new(const std::string& path, std::uint32_t mode, Handle& file) override {
    return opened(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(mode)), file);
  }

  int create_unnamed(const std::string& dir, std::uint32_t mode, Handle& file) override {
    int fd = -1;
    if (const int err = open_unnamed(dir.c_str(), mode, fd); err != 0) return err;
    file = fd;
    return 0;
  }

  int link_unnamed(Handle file, const std::string& path) override {
    return tidy::link_unnamed(fd_of(file), path.c_str());
  }

  int open_update(const std::string& path, Handle& file) override {
    return opened(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY), file);
  }

  int reserve(Handle file, std::uint64_t size) override {
    if (size > std::uint64_t(std::numeric_limits<off_t>::max())) return EFBIG;
    if (size == 0) return 0;
    int err = reserve_keeping_size(fd_of(file), size);
#ifdef TIDY_WORDS_HAVE_POSIX_FALLOCATE
    // Where the size cannot stay, only what lies past the old end: a reserve
    // over the old content would change nothing there but its blocks.
    if (err == ENOTSUP) {
      struct stat st {};
      if (::fstat(fd_of(file), &st) != 0) return errno;
      err = st.st_size >= off_t(size) ? 0 : ::posix_fallocate(fd_of(file), st.st_size, off_t(size) - st.st_size);
    }
#endif
    // Some file systems (and NFS, tmpfs of old) cannot reserve: writing then
    // finds out, as it always did.
    return err == ENOTSUP || err == EOPNOTSUPP || err == EINVAL || err == ENOSYS ? 0 : err;
  }

  int truncate(Handle file, std::uint64_t size) override {
    if (size > std::uint64_t(std::numeric_limits<off_t>::max())) return EFBIG;
    return retried([&] { return ::ftruncate(fd_of(file), off_t(size)); });
  }

  int copy_layout(Handle from, Handle to) override { return copy_layout_extras(fd_of(from), fd_of(to)); }

  int copy_metadata(Handle from, Handle to, const FileInfo& like) override {
    // The owner first: giving a file away clears its set-id bits and its
    // capability. Only root may give a file away, and only to a group one
    // belongs to: where that fails, the old file is written in place.
    if ((like.owner != ::geteuid() || like.group != ::getegid()) &&
        ::fchown(fd_of(to), uid_t(like.owner), gid_t(like.group)) != 0) {
      return errno;
    }
    if (const int err = copy_extras(fd_of(from), fd_of(to)); err != 0) return err;
    // After the ACL, whose mask stands for the group bits.
    if (::fchmod(fd_of(to), mode_t(like.mode)) != 0) return errno;
    // A set-gid bit for a group one is not in is dropped without an error.
    FileInfo now;
    if (const int err = info(to, now); err != 0) return err;
    return now.mode == like.mode && now.owner == like.owner && now.group == like.group ? 0 : EPERM;
  }

  int stripped_by_write(Handle file, Stripped& out) override {
    out = Stripped{};
    struct stat st {};
    if (::fstat(fd_of(file), &st) != 0) return errno;
    // The kernel keeps a set-group-ID bit without group execute (a mandatory
    // locking mark of old) through a write by a member of the group.
    const bool set_uid = (st.st_mode & S_ISUID) != 0;
    const bool set_gid = (st.st_mode & S_ISGID) != 0 && ((st.st_mode & S_IXGRP) != 0 || !in_group(st.st_gid));
    if ((set_uid || set_gid) && S_ISREG(st.st_mode) && !runner_may(Privilege::keep_set_id)) {
      out.mode = std::uint32_t(st.st_mode & 07777);
      // Only the owner may change a mode, and keeps a set-group-ID bit only
      // for a group of its own.
      const bool may_chmod = st.st_uid == ::geteuid() || runner_may(Privilege::change_any_mode);
      out.mode_lost = !may_chmod || (set_gid && !in_group(st.st_gid));
    }
    if (const int err = file_capability(fd_of(file), out.capability); err != 0) return err;
    out.capability_lost = !out.capability.empty() && !runner_may(Privilege::set_capability);
    return 0;
  }

  int put_back_stripped(Handle file, const Stripped& stripped) override {
    // The capability first: a change of mode keeps it, and it keeps the mode.
    if (!stripped.capability.empty()) {
      std::string now;
      if (const int err = file_capability(fd_of(file), now); err != 0) return err;
      if (now != stripped.capability) {
        if (const int err = set_file_capability(fd_of(file), stripped.capability); err != 0) return err;
      }
    }
    if (stripped.mode == 0) return 0;
    struct stat st {};
    if (::fstat(fd_of(file), &st) != 0) return errno;
    if (std::uint32_t(st.st_mode & 07777) == stripped.mode) return 0;
    if (::fchmod(fd_of(file), mode_t(stripped.mode)) != 0) return errno;
    if (::fstat(fd_of(file), &st) != 0) return errno;
    return std::uint32_t(st.st_mode & 07777) == stripped.mode ? 0 : EPERM;
  }

  int write(Handle file, const char* data, std::size_t n, std::size_t& wrote) override {
    ssize_t w = 0;
    const int err = retried([&] { return ::write(fd_of(file), data, n); }, w);
    wrote = std::size_t(w);
    return err;
  }

  int write_at(Handle file, const char* data, std::size_t n, std::uint64_t offset, std::size_t& wrote) override {
    if (offset > std::uint64_t(std::numeric_limits<off_t>::max())) return EFBIG;
    ssize_t w = 0;
    const int err = retried([&] { return ::pwrite(fd_of(file), data, n, off_t(offset)); }, w);
    wrote = std::size_t(w);
    return err;
  }

  int sync(Handle file) override { return retried([&] { return ::fsync(fd_of(file)); }); }

  int rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }

  int remove(const std::string& path) override { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

  int random_bytes(unsigned char* out, std::size_t n) override { return system_random_bytes(out, n); }

  int lock(Handle file, bool wait, Lock& got) override { return lock_file(fd_of(file), wait, got); }

  int open_locked(const std::string& path, Handle& file, Lock& got) override {
    if (const int err = open_existing(path, file); err != 0) return err;
    const int err = lock(file, true, got);
    if (err != 0) {
      (void)::close(fd_of(file));
      file = NO_HANDLE;
    }
    return err;
  }

  int sync_directory(const std::string& dir) override {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int err = retried([&] { return ::fsync(fd); });
    // A file system whose directories take no fsync keeps their names as it
    // does; nothing more can be asked of it.
    if (err == EINVAL || err == EBADF || err == ENOTSUP) err = 0;
    if (::close(fd) != 0 && err == 0) err = errno;
    return err;
  }

  int list_directory(const std::string& dir, std::vector<std::string>& names) override {
    DIR* const stream = ::opendir(dir.c_str());
    if (stream == nullptr) return errno;
    int err = 0;
    for (;;) {
      errno = 0;
      const struct dirent* entry = ::readdir(stream);
      if (entry == nullptr) {
        err = errno;
        break;
      }
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    if (::closedir(stream) != 0 && err == 0) err = errno;
    return err;
  }

  int make_directory(const std::string& path) override {
    if (::mkdir(path.c_str(), 0700) == 0) return 0;
    const int err = errno;
    struct stat st {};
    return err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : err;
  }

  int state_directory(std::string& dir) override {
    // The XDG Base Directory rule: a relative path is to be ignored.
    const char* const state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') {
      dir = std::string(state) + "/tidy-words";
      return 0;
    }
    const char* const home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return ENOENT;
    dir = std::string(home) + "/.local/state/tidy-words";
    return 0;
  }
};

}  // namespace

Files& system_files() {
  static PosixFiles files;
  return files;
}

int lock_by_fcntl(int fd, int command, Files::Lock& got) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = std::numeric_limits<off_t>::max() - 1;
  lock.l_len = 1;
  for (;;) {
    if (::fcntl(fd, command, &lock) == 0) {
      got = Files::Lock::taken;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) {
      got = Files::Lock::busy;
      return 0;
    }
    // NFS without its lock service, some FUSE file systems.
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) {
      got = Files::Lock::unsupported;
      return 0;
    }
    return errno;
  }
}

// PATH_MAX bounds a path given to one call, not a file's path from the root.
std::size_t longest_name_in(const std::string&) { return SIZE_MAX; }

}  // namespace tidy
