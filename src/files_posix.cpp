// The file system on POSIX systems: file descriptors, stat and rename.
#include "files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "random.h"

namespace tidy {
namespace {

// Implements the Files interface on plain descriptors: the open calls hand out a descriptor as a
// Handle, the other calls turn it back with fd_of, and failures come back as errno values rather
// than exceptions. Reads and writes retry when a signal interrupts them but may move fewer bytes
// than asked, so callers must loop on the count. Paths are looked at by resolve_links and info_of,
// while fill gives info and info_of the same view of a file.
int fd_of(Files::Handle file) { return static_cast<int>(file); }

void fill(const struct stat& st, FileInfo& info) {
  info.kind = S_ISREG(st.st_mode)   ? FileInfo::Kind::regular
              : S_ISDIR(st.st_mode) ? FileInfo::Kind::directory
                                    : FileInfo::Kind::other;
  // An inode number is unique only within its device, so it takes both to tell whether two paths
  // are one file.
  info.id = FileId{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
  info.size = st.st_size > 0 ? std::uint64_t(st.st_size) : 0;
  // 07777 keeps the set-user-ID, set-group-ID and sticky bits along with the nine permission bits,
  // and drops the file type.
  info.mode = std::uint32_t(st.st_mode & 07777);
  info.owner = std::uint32_t(st.st_uid);
  info.group = std::uint32_t(st.st_gid);
  info.links = std::uint64_t(st.st_nlink);
}

// The directory part without its trailing slash: "a/b" gives "a", "b" gives "." and "/b" gives
// "/", where cutting at the slash would leave an empty string.
std::string directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

class PosixFiles final : public Files {
 public:
  int open_read(const std::string& path, Handle& file) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    file = fd;
    return 0;
  }

  int info(Handle file, FileInfo& out) override {
    struct stat st {};
    if (::fstat(fd_of(file), &st) != 0) return errno;
    fill(st, out);
    return 0;
  }

  // Success with `got` at 0 for a nonzero `n` means the end of the file.
  int read(Handle file, char* buf, std::size_t n, std::size_t& got) override {
    for (;;) {
      const ssize_t r = ::read(fd_of(file), buf, n);
      if (r >= 0) {
        got = std::size_t(r);
        return 0;
      }
      if (errno != EINTR) return errno;
    }
  }

  // Leaves the descriptor's own position alone, so reads at different offsets do not disturb each
  // other.
  int read_at(Handle file, char* buf, std::size_t n, std::uint64_t offset, std::size_t& got) override {
    // A larger offset would turn negative in the cast to off_t.
    if (offset > std::uint64_t(std::numeric_limits<off_t>::max())) return EOVERFLOW;
    for (;;) {
      const ssize_t r = ::pread(fd_of(file), buf, n, off_t(offset));
      if (r >= 0) {
        got = std::size_t(r);
        return 0;
      }
      if (errno != EINTR) return errno;
    }
  }

  // Unlike the reads and writes, this is not retried on EINTR: Linux has released the descriptor
  // by then, and a second close could hit one that another thread has just opened.
  int close(Handle file) override { return ::close(fd_of(file)) == 0 ? 0 : errno; }

  // Follows links in the last component one at a time, so that a missing end is still named: a
  // dangling link yields the path it points to, not an error. A chain of 39 links resolves; with
  // 40 the loop runs out and the result is ELOOP, as it is for a cycle.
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
      // readlink writes no terminating null, so the count it returns is the only mark of where the
      // target ends.
      next.resize(std::size_t(n));
      // A relative target counts from the link's own directory, not the working directory: "/a/b"
      // pointing to "c" becomes "/a/c".
      path = !next.empty() && next.front() == '/' ? next : directory_of(path) + "/" + next;
    }
    return ELOOP;
  }

  // A missing file is an answer, not a failure: the result is 0 with `exists` false and `out`
  // untouched. Other errors also leave `exists` false, so check the result first.
  int info_of(const std::string& path, FileInfo& out, bool& exists) override {
    struct stat st {};
    exists = ::stat(path.c_str(), &st) == 0;
    if (!exists) return errno == ENOENT ? 0 : errno;
    fill(st, out);
    return 0;
  }

  // Without O_CREAT a missing file is an error; an existing one loses its contents as soon as this
  // succeeds.
  int open_truncate(const std::string& path, Handle& file) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return errno;
    file = fd;
    return 0;
  }

  // O_EXCL makes the check and the creation one step, so a name already taken, even by a dangling
  // link, fails with EEXIST. The process's umask still applies to `mode`.
  int create_new(const std::string& path, std::uint32_t mode, Handle& file) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(mode));
    if (fd < 0) return errno;
    file = fd;
    return 0;
  }

  int open_update(const std::string& path, Handle& file) override {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return errno;
    file = fd;
    return 0;
  }

  int reserve(Handle file, std::uint64_t size) override {
    if (size > std::uint64_t(std::numeric_limits<off_t>::max())) return EFBIG;
    // posix_fallocate rejects a length of zero with EINVAL, and there is nothing to reserve.
    if (size == 0) return 0;
#ifdef TIDY_WORDS_HAVE_POSIX_FALLOCATE
    // The error is the return value here, not errno. A file shorter than `size` grows to it, so a
    // caller that writes less must truncate afterwards.
    const int err = ::posix_fallocate(fd_of(file), 0, off_t(size));
#else
    static_cast<void>(file);
    const int err = ENOSYS;
#endif
    // Some file systems (and NFS, tmpfs of old) cannot reserve: writing then
    // finds out, as it always did.
    return err == EOPNOTSUPP || err == EINVAL || err == ENOSYS ? 0 : err;
  }

  // Also lengthens a shorter file, the added part reading as zeros.
  int truncate(Handle file, std::uint64_t size) override {
    if (size > std::uint64_t(std::numeric_limits<off_t>::max())) return EFBIG;
    for (;;) {
      if (::ftruncate(fd_of(file), off_t(size)) == 0) return 0;
      if (errno != EINTR) return errno;
    }
  }

  int copy_owner_and_mode(Handle file, const FileInfo& like) override {
    if (::fchmod(fd_of(file), mode_t(like.mode)) != 0) return errno;
    if ((like.owner != ::geteuid() || like.group != ::getegid()) &&
        ::fchown(fd_of(file), uid_t(like.owner), gid_t(like.group)) != 0) {
      // Only root may give a file away: for anyone else the new file stays
      // theirs, as a plain create would leave it, and that is no failure.
    }
    return 0;
  }

  int write(Handle file, const char* data, std::size_t n, std::size_t& wrote) override {
    for (;;) {
      const ssize_t w = ::write(fd_of(file), data, n);
      if (w >= 0) {
        wrote = std::size_t(w);
        return 0;
      }
      if (errno != EINTR) return errno;
    }
  }

  // Like read_at, works at an explicit offset and does not move the descriptor's position.
  int write_at(Handle file, const char* data, std::size_t n, std::uint64_t offset, std::size_t& wrote) override {
    if (offset > std::uint64_t(std::numeric_limits<off_t>::max())) return EFBIG;
    for (;;) {
      const ssize_t w = ::pwrite(fd_of(file), data, n, off_t(offset));
      if (w >= 0) {
        wrote = std::size_t(w);
        return 0;
      }
      if (errno != EINTR) return errno;
    }
  }

  int sync(Handle file) override { return ::fsync(fd_of(file)) == 0 ? 0 : errno; }

  // Replaces an existing `to` in one step, so others see either the old file or the new one. Both
  // names must be on the same file system, or it fails with EXDEV.
  int rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }

  int remove(const std::string& path) override { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

  int random_bytes(unsigned char* out, std::size_t n) override { return system_random_bytes(out, n); }
};

}  // namespace

// One instance serves the whole program; it is built on the first call, which the language makes
// safe between threads.
Files& system_files() {
  static PosixFiles files;
  return files;
}

}  // namespace tidy
