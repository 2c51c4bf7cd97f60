// Seeded random draws for test data that are the same with every compiler and
// standard library, so that a seed printed by a failure replays anywhere:
// std::uniform_int_distribution and its friends may differ between libraries,
// and so every random draw of the tests comes from here, with its seed in the
// failure message (seed_text) to replay it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tidy::test {

// splitmix64, with draws in a range taken by a plain remainder: the slight
// bias toward small values matters nothing for test data.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : seed_(seed), state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  // In [0, n); n must not be 0.
  std::size_t below(std::size_t n) { return std::size_t(next() % n); }
  // In [lo, hi], both included.
  char32_t in(char32_t lo, char32_t hi) { return lo + char32_t(below(std::size_t(hi - lo) + 1)); }
  std::size_t between(std::size_t lo, std::size_t hi) { return lo + below(hi - lo + 1); }
  bool one_in(std::size_t n) { return below(n) == 0; }

  // The seed the draws started from, as a failure message shows it.
  std::uint64_t seed() const { return seed_; }
  std::string seed_text() const { return "seed " + std::to_string(seed_); }

 private:
  std::uint64_t seed_;
  std::uint64_t state_;
};

}  // namespace tidy::test
