// The table of vector kernels and the CPU check that chooses among them.
#include "kernels.h"

#include <array>
#include <optional>

#include "cpu.h"

namespace tidy {
namespace {

constexpr Kernels PORTABLE{scan_portable, nullptr, nullptr, nullptr};

// One instruction set's kernels, null for an operation it has none of, and
// whether this CPU runs them. A kernel's address is taken only where the
// build holds it, so that a build for another CPU needs no definition.
struct Row {
  bool runs = false;
  Kernels kernels{nullptr, nullptr, nullptr, nullptr};
};

Row row(Isa isa) {
  switch (isa) {
    case Isa::portable:
      return {true, PORTABLE};
    case Isa::avx2:
      if constexpr (AVX2_BUILT) return {avx2_usable(), {scan_avx2, validate_utf8_avx2, decode_table_avx2, nullptr}};
      break;
    case Isa::avx512:
      if constexpr (AVX512_BUILT) return {avx512_usable(), {scan_avx512, validate_utf8_avx512, nullptr, nullptr}};
      break;
    case Isa::avx512_vbmi2:
      if constexpr (AVX512_BUILT) {
        return {avx512_vbmi2_usable(), {nullptr, nullptr, decode_table_avx512, decode_multibyte_avx512}};
      }
      break;
  }
  return {};
}

constexpr std::size_t ISAS = std::size_t(Isa::avx512_vbmi2) + 1;

// For each instruction set, the kernels up to it, or nothing where the CPU
// does not run it: each row's kernels over those of the rows below it.
std::array<std::optional<Kernels>, ISAS> choose() {
  std::array<std::optional<Kernels>, ISAS> sets;
  Kernels k = PORTABLE;
  for (std::size_t i = 0; i < ISAS; ++i) {
    const Row r = row(Isa(i));
    if (!r.runs) continue;
    if (r.kernels.scan != nullptr) k.scan = r.kernels.scan;
    if (r.kernels.validate_utf8 != nullptr) k.validate_utf8 = r.kernels.validate_utf8;
    if (r.kernels.decode_table != nullptr) k.decode_table = r.kernels.decode_table;
    if (r.kernels.decode_multibyte != nullptr) k.decode_multibyte = r.kernels.decode_multibyte;
    sets[i] = k;
  }
  return sets;
}

const std::array<std::optional<Kernels>, ISAS>& sets() {
  static const std::array<std::optional<Kernels>, ISAS> chosen = choose();
  return chosen;
}

}  // namespace

const Kernels& portable_kernels() {
  static const Kernels portable = PORTABLE;
  return portable;
}

const Kernels* kernels_for(Isa isa) {
  const std::optional<Kernels>& set = sets()[std::size_t(isa)];
  return set ? &*set : nullptr;
}

const Kernels& chosen_kernels() {
  static const Kernels& chosen = []() -> const Kernels& {
    for (std::size_t i = ISAS; i-- > 0;) {
      if (const Kernels* k = kernels_for(Isa(i))) return *k;
    }
    return portable_kernels();
  }();
  return chosen;
}

}  // namespace tidy
