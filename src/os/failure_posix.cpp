// The system's wording of its errors on POSIX systems: strerror, in the
// language of the locale's messages.
#include "os/failure.h"

#include <cerrno>
#include <cstring>

namespace tidy {

const int IS_A_DIRECTORY = EISDIR;
const int NAME_TAKEN = EEXIST;
const int NAME_TOO_LONG = ENAMETOOLONG;

std::string system_reason(int err) { return std::strerror(err); }

bool refuses_new_file(int err) {
  return err == EACCES || err == EPERM || err == EROFS || err == ENOSPC || err == EDQUOT;
}

bool refuses_rename(int err) {
  return err == EACCES || err == EPERM || err == EROFS || err == EBUSY || err == EXDEV;
}

bool system_ran_short(int err) { return err == EMFILE || err == ENFILE || err == ENOMEM; }

}  // namespace tidy
