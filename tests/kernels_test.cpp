// The kernel table and the choice among its rows: each instruction set's
// kernels where the CPU runs them, over those of the sets below it, and the
// command running the widest.
#include "kernels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpu.h"

namespace {

struct IsaRow {
  tidy::Isa isa;
  const char* name;
  bool runs;  // by cpu.h's own checks
  tidy::Kernels own;  // the set's own kernels, null for an operation it lacks
};

// The rows as this build and CPU have them. A kernel's address is taken only
// where the build holds it.
std::vector<IsaRow> rows() {
  std::vector<IsaRow> rows{{tidy::Isa::portable, "portable", true, {tidy::scan_portable, nullptr, nullptr, nullptr}}};
  if constexpr (tidy::AVX2_BUILT) {
    rows.push_back({tidy::Isa::avx2, "AVX2", tidy::avx2_usable(),
                    {tidy::scan_avx2, tidy::validate_utf8_avx2, tidy::decode_table_avx2, nullptr}});
  } else {
    rows.push_back({tidy::Isa::avx2, "AVX2", false, {nullptr, nullptr, nullptr, nullptr}});
  }
  if constexpr (tidy::AVX512_BUILT) {
    rows.push_back({tidy::Isa::avx512, "AVX-512", tidy::avx512_usable(),
                    {tidy::scan_avx512, tidy::validate_utf8_avx512, nullptr, nullptr}});
    rows.push_back({tidy::Isa::avx512_vbmi2, "AVX-512 VBMI2", tidy::avx512_vbmi2_usable(),
                    {nullptr, nullptr, tidy::decode_table_avx512, tidy::decode_multibyte_avx512}});
  } else {
    rows.push_back({tidy::Isa::avx512, "AVX-512", false, {nullptr, nullptr, nullptr, nullptr}});
    rows.push_back({tidy::Isa::avx512_vbmi2, "AVX-512 VBMI2", false, {nullptr, nullptr, nullptr, nullptr}});
  }
  return rows;
}

template <class Kernel>
const void* address(Kernel kernel) {
  return reinterpret_cast<const void*>(kernel);
}

// Each operation's kernel in `got` against `want`, naming the set and the
// operation that differ.
void expect_same(const tidy::Kernels& got, const tidy::Kernels& want, const std::string& what) {
  EXPECT_EQ(address(got.scan), address(want.scan)) << what << ": scan";
  EXPECT_EQ(address(got.validate_utf8), address(want.validate_utf8)) << what << ": validate_utf8";
  EXPECT_EQ(address(got.decode_table), address(want.decode_table)) << what << ": decode_table";
  EXPECT_EQ(address(got.decode_multibyte), address(want.decode_multibyte)) << what << ": decode_multibyte";
}

TEST(Kernels, PortableSetIsTheReferences) {
  const tidy::Kernels& portable = tidy::portable_kernels();
  expect_same(portable, {tidy::scan_portable, nullptr, nullptr, nullptr}, "portable_kernels()");
  const tidy::Kernels* up_to_portable = tidy::kernels_for(tidy::Isa::portable);
  ASSERT_NE(up_to_portable, nullptr);
  expect_same(*up_to_portable, portable, "kernels_for(portable)");
}

// A set is there exactly where the CPU runs its instruction set, and holds for
// each operation the set's own kernel, or else the one of the widest set below
// that the CPU runs; the command runs the widest set.
TEST(Kernels, EachSetTakesTheWidestKernelUpToIt) {
  tidy::Kernels below{tidy::scan_portable, nullptr, nullptr, nullptr};
  const tidy::Kernels* widest = nullptr;
  for (const IsaRow& row : rows()) {
    const tidy::Kernels* got = tidy::kernels_for(row.isa);
    ASSERT_EQ(got != nullptr, row.runs) << row.name << ": kernels_for gives a set where the CPU "
                                        << (row.runs ? "runs" : "does not run") << " it";
    if (got == nullptr) continue;
    tidy::Kernels want = below;
    if (row.own.scan != nullptr) want.scan = row.own.scan;
    if (row.own.validate_utf8 != nullptr) want.validate_utf8 = row.own.validate_utf8;
    if (row.own.decode_table != nullptr) want.decode_table = row.own.decode_table;
    if (row.own.decode_multibyte != nullptr) want.decode_multibyte = row.own.decode_multibyte;
    expect_same(*got, want, std::string("kernels_for(") + row.name + ")");
    below = want;
    widest = got;
  }
  ASSERT_NE(widest, nullptr);
  expect_same(tidy::chosen_kernels(), *widest, "chosen_kernels()");
}

}  // namespace
