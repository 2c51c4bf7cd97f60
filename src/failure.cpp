// Wording shared by every failure report.
#include "failure.h"

#include <cstring>

namespace tidy {

std::string system_reason(int err) { return std::strerror(err); }

}  // namespace tidy
