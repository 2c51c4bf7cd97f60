// Standard error on POSIX systems: the bytes as they are, in the locale's
// encoding.
#include "os/standard_error.h"

#include <cstdio>

namespace tidy {

void write_standard_error(std::string_view message) {
  (void)std::fwrite(message.data(), 1, message.size(), stderr);
  (void)std::fflush(stderr);
}

}  // namespace tidy
