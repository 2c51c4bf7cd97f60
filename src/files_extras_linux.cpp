// Linux's extended attributes, which hold the POSIX ACL too, its file
// attributes (chattr), O_TMPFILE's temporary files with no name, fallocate's
// reserve that keeps the size, and open file description locks.
#include "files_extras.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>

namespace tidy {
namespace {

// An extended attribute's names or value, however large it has grown since
// its size was asked.
template <typename Get>
int fetch(std::string& out, Get get) {
  for (;;) {
    const ssize_t size = get(nullptr, 0);
    if (size < 0) return errno;
    out.resize(std::size_t(size));
    const ssize_t got = get(out.data(), out.size());
    if (got >= 0) {
      out.resize(std::size_t(got));
      return 0;
    }
    if (errno != ERANGE) return errno;
  }
}

int copy_attributes(int from, int to) {
  std::string names;
  if (const int err = fetch(names, [&](char* buf, std::size_t n) { return ::flistxattr(from, buf, n); });
      err != 0) {
    return err == ENOTSUP ? 0 : err;
  }
  // Every one, the ACL's system.posix_acl_access included: one that cannot be
  // given keeps the old file, written in place.
  for (std::size_t at = 0; at < names.size();) {
    const std::string name = names.c_str() + at;
    at += name.size() + 1;
    std::string value;
    const int err = fetch(value, [&](char* buf, std::size_t n) { return ::fgetxattr(from, name.c_str(), buf, n); });
    if (err == ENODATA) continue;
    if (err != 0) return err;
    if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) return errno;
  }
  return 0;
}

int copy_file_flags(int from, int to) {
  int want = 0, have = 0;
  if (::ioctl(from, FS_IOC_GETFLAGS, &want) != 0) {
    // A file system without them, such as tmpfs.
    return errno == ENOTTY || errno == ENOTSUP || errno == EINVAL ? 0 : errno;
  }
  // Only those a user sets: the file system keeps others (extents, inline
  // data) as it sees fit for each file.
  constexpr int USER = FS_FL_USER_MODIFIABLE;
  if (::ioctl(to, FS_IOC_GETFLAGS, &have) != 0) return errno;
  if ((want & USER) == (have & USER)) return 0;
  int set = (have & ~USER) | (want & USER);
  if (::ioctl(to, FS_IOC_SETFLAGS, &set) != 0) return errno;
  if (::ioctl(to, FS_IOC_GETFLAGS, &have) != 0) return errno;
  return (want & USER) == (have & USER) ? 0 : EPERM;
}

}  // namespace

int copy_extras(int from, int to) {
  if (const int err = copy_attributes(from, to); err != 0) return err;
  return copy_file_flags(from, to);
}

int open_unnamed(const char* dir, std::uint32_t mode, int& fd) {
  fd = ::open(dir, O_TMPFILE | O_WRONLY | O_CLOEXEC, mode_t(mode));
  return fd < 0 ? errno : 0;
}

int link_unnamed(int fd, const char* path) {
  // Through /proc, since linking by the descriptor itself (AT_EMPTY_PATH)
  // takes a capability.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

int reserve_keeping_size(int fd, std::uint64_t size) {
  if (size > std::uint64_t(std::numeric_limits<off_t>::max())) return EFBIG;
  for (;;) {
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(size)) == 0) return 0;
    if (errno != EINTR) return errno == EOPNOTSUPP ? ENOTSUP : errno;
  }
}

int lock_file(int fd, bool wait, Files::Lock& got) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = std::numeric_limits<off_t>::max() - 1;
  lock.l_len = 1;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) {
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

}  // namespace tidy
