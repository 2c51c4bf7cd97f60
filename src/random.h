// Unpredictable bytes from the system, for names no one can guess.
#pragma once

#include <cstddef>

namespace tidy {

// Fills out[0, n); returns 0 or the system's error code.
int system_random_bytes(unsigned char* out, std::size_t n);

}  // namespace tidy
