// Linux's extended attributes, which hold the POSIX ACL and the file
// capability too, its file attributes (chattr) and project IDs, the runner's
// capabilities, O_TMPFILE's temporary files with no name, fallocate's reserve
// that keeps the size, and open file description locks.
#include "os/files_extras.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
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

// The value of `name` on `fd` in `value`, which `found` says it has.
int attribute(int fd, const char* name, std::string& value, bool& found) {
  const int err = fetch(value, [&](char* buf, std::size_t n) { return ::fgetxattr(fd, name, buf, n); });
  found = err == 0;
  return err == ENODATA || err == ENOTSUP ? 0 : err;
}

int copy_attributes(int from, int to) {
  std::string names;
  if (const int err = fetch(names, [&](char* buf, std::size_t n) { return ::flistxattr(from, buf, n); });
      err != 0) {
    return err == ENOTSUP ? 0 : err;
  }
  // Every one, the ACL's system.posix_acl_access and the file capability
  // included: one that cannot be given keeps the old file, written in place.
  // Each is read back, since a file system may take a value it does not keep.
  for (std::size_t at = 0; at < names.size();) {
    const std::string name = names.c_str() + at;
    at += name.size() + 1;
    std::string value, given;
    bool found = false, there = false;
    if (const int err = attribute(from, name.c_str(), value, found); err != 0) return err;
    if (!found) continue;
    if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) return errno;
    if (const int err = attribute(to, name.c_str(), given, there); err != 0) return err;
    if (!there || given != value) return EPERM;
  }
  return 0;
}

// The file attributes that go with a file's content: those a user sets
// (FS_FL_USER_MODIFIABLE) and those that take a capability or a file system
// of its own (no-COW, no-compress, data journaling, DAX). Not the ones the
// file system keeps as it sees fit for each file (extents, inline data), nor
// immutable and append-only, which no output that may be written has.
constexpr int LAYOUT_FLAGS = (FS_FL_USER_MODIFIABLE | FS_NOCOW_FL | FS_NOCOMP_FL | FS_JOURNAL_DATA_FL | FS_DAX_FL) &
                             ~(FS_IMMUTABLE_FL | FS_APPEND_FL);

// Whether `err` from a file attribute ioctl says the file system has none.
bool no_such_ioctl(int err) { return err == ENOTTY || err == ENOTSUP || err == EINVAL; }

int copy_file_flags(int from, int to) {
  int want = 0, have = 0;
  if (::ioctl(from, FS_IOC_GETFLAGS, &want) != 0) return no_such_ioctl(errno) ? 0 : errno;
  if (::ioctl(to, FS_IOC_GETFLAGS, &have) != 0) return errno;
  if ((want & LAYOUT_FLAGS) == (have & LAYOUT_FLAGS)) return 0;
  int set = (have & ~LAYOUT_FLAGS) | (want & LAYOUT_FLAGS);
  if (::ioctl(to, FS_IOC_SETFLAGS, &set) != 0) return errno;
  // btrfs takes no-COW on a file with content without a word, and keeps it off.
  if (::ioctl(to, FS_IOC_GETFLAGS, &have) != 0) return errno;
  return (want & LAYOUT_FLAGS) == (have & LAYOUT_FLAGS) ? 0 : EPERM;
}

// The project ID of XFS, and of ext4 with the project feature, which a new
// file takes from its directory or not at all.
int copy_project(int from, int to) {
  fsxattr want {}, have {};
  if (::ioctl(from, FS_IOC_FSGETXATTR, &want) != 0) return no_such_ioctl(errno) ? 0 : errno;
  if (::ioctl(to, FS_IOC_FSGETXATTR, &have) != 0) return errno;
  if (want.fsx_projid == have.fsx_projid) return 0;
  have.fsx_projid = want.fsx_projid;
  if (::ioctl(to, FS_IOC_FSSETXATTR, &have) != 0) return errno;
  if (::ioctl(to, FS_IOC_FSGETXATTR, &have) != 0) return errno;
  return want.fsx_projid == have.fsx_projid ? 0 : EPERM;
}

constexpr const char* CAPABILITY = "security.capability";

}  // namespace

int copy_layout_extras(int from, int to) {
  if (const int err = copy_file_flags(from, to); err != 0) return err;
  return copy_project(from, to);
}

int copy_extras(int from, int to) { return copy_attributes(from, to); }

int file_capability(int fd, std::string& value) {
  bool found = false;
  const int err = attribute(fd, CAPABILITY, value, found);
  if (!found) value.clear();
  return err;
}

int set_file_capability(int fd, const std::string& value) {
  if (::fsetxattr(fd, CAPABILITY, value.data(), value.size(), 0) != 0) return errno;
  std::string given;
  if (const int err = file_capability(fd, given); err != 0) return err;
  return given == value ? 0 : EPERM;
}

bool runner_may(Privilege privilege) {
  const int capability = privilege == Privilege::change_any_mode ? CAP_FOWNER
                         : privilege == Privilege::keep_set_id   ? CAP_FSETID
                                                                 : CAP_SETFCAP;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[capability / 32].effective >> (capability % 32) & 1) != 0;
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
  return lock_by_fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, got);
}

}  // namespace tidy
