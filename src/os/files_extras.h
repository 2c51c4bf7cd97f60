// What a POSIX file system may offer beyond POSIX.1-2017, for files_posix.cpp:
// extended attributes (an ACL and a file capability among them), file
// attributes and project IDs, capabilities of the runner, temporary files
// with no name, room reserved without growing a file, and locks of an open
// file rather than of the process. Linux has them; elsewhere each call says it
// cannot, or does what POSIX allows.
#pragma once

#include <cstdint>
#include <string>

#include "os/files.h"

namespace tidy {

// Gives the empty file `to` the file attributes and the project ID of `from`;
// returns 0, or an error when one cannot be given or the system cannot tell
// what `from` has.
int copy_layout_extras(int from, int to);

// Gives the file `to` every extended attribute of `from`, and reads them back;
// returns 0, or an error when one cannot be given or the system cannot tell
// what `from` has.
int copy_extras(int from, int to);

// The file capability of `fd` (security.capability) in `value`, empty where
// it has none or the system has no such thing; returns 0 or the error.
int file_capability(int fd, std::string& value);

// Gives `fd` the file capability `value` and reads it back; returns 0 or the
// error.
int set_file_capability(int fd, const std::string& value);

// What the runner may do to a file whatever its permissions, by a capability
// on Linux and as root elsewhere.
enum class Privilege {
  change_any_mode,  // CAP_FOWNER: the mode of a file it does not own
  keep_set_id,      // CAP_FSETID: set-id bits that a write keeps, a group it is not in
  set_capability,   // CAP_SETFCAP: a file capability
};
bool runner_may(Privilege privilege);

// A new file in the directory `dir` with no name (O_TMPFILE); returns 0 or an
// error, also where the system or the file system has no such file.
int open_unnamed(const char* dir, std::uint32_t mode, int& fd);

// Gives the file open_unnamed made the name `path`; returns 0 or an error.
int link_unnamed(int fd, const char* path);

// Reserves room for the first `size` bytes of `fd` without changing its size;
// returns 0 or an error, ENOTSUP where the system cannot.
int reserve_keeping_size(int fd, std::uint64_t size);

// Takes the exclusive lock of Files::lock on `fd`, open for writing: Linux's
// lock of the open file description, so that no other descriptor of the same
// file (not even one of this process) takes it meanwhile; elsewhere POSIX's
// record lock, which is the process's and goes with the first close of any of
// its descriptors of the file. Returns 0 or an error.
int lock_file(int fd, bool wait, Files::Lock& got);

// The lock of lock_file through fcntl's `command`, one of the set-lock
// commands, record or open file description, waiting or not; files_posix.cpp
// holds it for both systems' files.
int lock_by_fcntl(int fd, int command, Files::Lock& got);

}  // namespace tidy
