// The system's wording of its errors on POSIX systems: strerror, in the
// language of the locale's messages.
#include "failure.h"

#include <cerrno>
#include <cstring>

namespace tidy {

const int IS_A_DIRECTORY = EISDIR;
const int NAME_TAKEN = EEXIST;
const int NAME_TOO_LONG = ENAMETOOLONG;

std::string system_reason(int err) { return std::strerror(err); }

}  // namespace tidy
