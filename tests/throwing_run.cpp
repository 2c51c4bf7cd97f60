// The command's own main over a run that throws what TIDY_WORDS_TEST_THROW
// names, for main_test: the limits and faults it stands for take gigabytes of
// words or a broken system to reach for real.
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include "run.h"

namespace tidy {

Outcome run(const Codec&, Files&) {
  const char* what = std::getenv("TIDY_WORDS_TEST_THROW");
  const std::string kind = what != nullptr ? what : "";
  if (kind == "length_error") throw std::length_error("more distinct words than the word set can hold");
  if (kind == "bad_alloc") throw std::bad_alloc();
  if (kind == "runtime_error") throw std::runtime_error("the system cannot convert the codeset");
  return {};
}

}  // namespace tidy
