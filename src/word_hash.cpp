// The word sets' seeds.
#include "word_hash.h"

#include <chrono>

#include "os/random.h"

namespace tidy {
namespace {

// splitmix64's finaliser: every input bit moves every output bit.
std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

}  // namespace

std::uint64_t hash_seed() {
  unsigned char bytes[8];
  if (system_random_bytes(bytes, sizeof bytes) == 0) {
    std::uint64_t seed = 0;
    for (const unsigned char b : bytes) seed = seed << 8 | b;
    return seed;
  }
  // Where the system places the stack, the program and the heap differs from
  // run to run where it randomises them, and the clock always does.
  const int here = 0;
  const auto now = std::uint64_t(std::chrono::high_resolution_clock::now().time_since_epoch().count());
  return mix(mix(reinterpret_cast<std::uintptr_t>(&here) ^ mix(reinterpret_cast<std::uintptr_t>(&hash_seed))) ^ now);
}

}  // namespace tidy
