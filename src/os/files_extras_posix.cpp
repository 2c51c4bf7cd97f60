// Beyond POSIX.1-2017 there is nothing this build may look at: a file may have
// attributes it cannot see, so it is never replaced by a new one, every
// temporary file has a name, and a lock is the process's record lock.
#include "os/files_extras.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tidy {

int copy_layout_extras(int, int) { return ENOTSUP; }

int copy_extras(int, int) { return ENOTSUP; }

int file_capability(int, std::string& value) {
  value.clear();
  return 0;
}

int set_file_capability(int, const std::string&) { return ENOTSUP; }

// Root passes over a file's owner, as every such system has it; file
// capabilities are Linux's own.
bool runner_may(Privilege privilege) { return privilege != Privilege::set_capability && ::geteuid() == 0; }

int open_unnamed(const char*, std::uint32_t, int&) { return ENOTSUP; }

int link_unnamed(int, const char*) { return ENOTSUP; }

int reserve_keeping_size(int, std::uint64_t) { return ENOTSUP; }

int lock_file(int fd, bool wait, Files::Lock& got) { return lock_by_fcntl(fd, wait ? F_SETLKW : F_SETLK, got); }

}  // namespace tidy
