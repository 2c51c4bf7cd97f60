// What a POSIX file system may offer beyond POSIX.1-2017, for files_posix.cpp:
// extended attributes (an ACL among them), file attributes, temporary files
// with no name, room reserved without growing a file, and locks of an open file
// rather than of the process. Linux has them; elsewhere each call says it
// cannot, or does what POSIX allows.
#pragma once

#include <cstdint>

#include "files.h"

namespace tidy {

// Gives the file `to` every extended attribute and file attribute of `from`;
// returns 0, or an error when one cannot be given or the system cannot tell
// what `from` has.
int copy_extras(int from, int to);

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

}  // namespace tidy
