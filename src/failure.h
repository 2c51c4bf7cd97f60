// Failures as values: which file, what went wrong, and the exit status it earns.
// Only main prints them, as "tidy-words: FILE: reason".
#pragma once

#include <sysexits.h>

#include <string>

namespace tidy {

struct Failure {
  int status = EX_SOFTWARE;
  std::string file;
  std::string reason;
};

// The system's reason for errno value `err`, as strerror words it.
std::string system_reason(int err);

}  // namespace tidy
