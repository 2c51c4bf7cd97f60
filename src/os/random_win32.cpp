// Random bytes on Windows, from the system's preferred generator.
#include "os/random.h"

#include <windows.h>
#include <bcrypt.h>
#include <winternl.h>

namespace tidy {

int system_random_bytes(unsigned char* out, std::size_t n) {
  while (n > 0) {
    // ULONG is 32 bits wide, so a larger n goes in pieces: 3 GiB takes three calls.
    const ULONG chunk = n > (1u << 30) ? ULONG(1) << 30 : ULONG(n);
    const NTSTATUS status = ::BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
      const ULONG err = ::RtlNtStatusToDosError(status);
      // A failure must not return 0, which would tell the caller that out is filled.
      return err != 0 ? int(err) : int(ERROR_GEN_FAILURE);
    }
    out += chunk;
    n -= chunk;
  }
  return 0;
}

}  // namespace tidy
