// Unpredictable bytes from the system's own call for them, for names no one
// can guess.
#pragma once

#include <cstddef>

namespace tidy {

// Fills out[0, n); returns 0 or the system's error code, also where the system
// has no such call (the caller then reads a device, or makes names unique by
// trying them).
int system_random_bytes(unsigned char* out, std::size_t n);

}  // namespace tidy
