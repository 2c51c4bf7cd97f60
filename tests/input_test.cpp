// Reading the input whole: a large file comes in pieces on two cores, and every
// byte must land in its place whatever the size, also where a piece ends.
#include "input_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

#include "cli_support.h"

namespace {

using tidy::test::TempDir;
using tidy::test::write_file;

TEST(Input, FilesOfEverySizeAreReadWhole) {
  constexpr std::size_t MIB = std::size_t(1) << 20;
  const TempDir dir;
  const std::string path = dir.path() + "/Doventa.txt";
  // Small ones in one read, large ones in pieces of a megabyte, with and
  // without a short last piece.
  for (const std::size_t size : {std::size_t(1), MIB - 1, MIB, MIB + 1, 3 * MIB, 5 * MIB + 4099}) {
    std::mt19937_64 rng(size);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = char(rng());
    write_file(path, bytes);
    const tidy::Input in = tidy::read_input(tidy::system_files(), path);
    ASSERT_FALSE(in.failure) << "size " << size << ": " << in.failure->reason;
    ASSERT_EQ(in.bytes.size(), size);
    const auto [got, want] = std::mismatch(in.bytes.view().begin(), in.bytes.view().end(), bytes.begin());
    EXPECT_EQ(got, in.bytes.view().end()) << "size " << size << " (random bytes from seed " << size
                                          << "): first wrong byte at offset " << (got - in.bytes.view().begin());
  }
}

}  // namespace
