// What a POSIX file system may offer beyond POSIX.1-2017, for files_posix.cpp:
// extended attributes (an ACL among them), file attributes, and temporary files
// with no name. Linux has them; elsewhere each call says it cannot, and the
// output is then written in place, or through a named temporary file.
#pragma once

#include <cstdint>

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

}  // namespace tidy
