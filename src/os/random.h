// Unpredictable bytes from the system, for names no one can guess and seeds
// no input can aim at.
#pragma once

#include <cstddef>

namespace tidy {

// Fills out[0, n); returns 0 or the system's error code. On POSIX systems a
// missing or forbidden call for them falls back to the device, so that every
// caller (temporary names, the word sets' seeds) gets the same source.
int system_random_bytes(unsigned char* out, std::size_t n);

// POSIX systems only: out[0, n) from /dev/urandom.
int device_random_bytes(unsigned char* out, std::size_t n);

}  // namespace tidy
