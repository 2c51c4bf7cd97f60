// Beyond POSIX.1-2017 there is nothing this build may look at: a file may have
// attributes it cannot see, so it is never replaced by a new one, and every
// temporary file has a name.
#include "files_extras.h"

#include <cerrno>

namespace tidy {

int copy_extras(int, int) { return ENOTSUP; }

int open_unnamed(const char*, std::uint32_t, int&) { return ENOTSUP; }

int link_unnamed(int, const char*) { return ENOTSUP; }

}  // namespace tidy
