// The vector kernels that a test compares with their plain reference, a row
// each for INSTANTIATE_TEST_SUITE_P, and why a row cannot run here.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <type_traits>
#include <string>

#include "cpu.h"
#include "kernels.h"

namespace tidy::test {

template <class Kernel>
struct VectorKernel {
  const char* name;  // as the CPU's manuals spell it
  const char* id;    // in the test's name
  bool built;
  Kernel (*usable)();
};

// Operation `op` of the kernels kernels_for(ISA) chooses, or nullptr where
// this build or CPU lacks ISA: a row's `usable`.
template <tidy::Isa ISA, auto op>
auto kernel_of() -> std::remove_cvref_t<decltype(tidy::Kernels{}.*op)> {
  const tidy::Kernels* kernels = tidy::kernels_for(ISA);
  return kernels != nullptr ? kernels->*op : nullptr;
}

// For the test's listing and its failures: the kernel's name, not its bytes.
template <class Kernel>
void PrintTo(const VectorKernel<Kernel>& row, std::ostream* out) {
  *out << row.name;
}

// The kernel, or nullptr and in `why` the reason to skip the test.
template <class Kernel>
Kernel usable_or_why(const VectorKernel<Kernel>& row, std::string& why) {
  if (!row.built) {
    why = std::string("this build has no ") + row.name +
          " kernel: it is for another CPU than x86-64, or was configured without it";
    return nullptr;
  }
  const Kernel kernel = row.usable();
  if (kernel == nullptr) why = std::string("this CPU or its system has no ") + row.name + ", or this build never chooses it";
  return kernel;
}

// Names each instance of a test by its row's id.
struct KernelId {
  template <class Row>
  std::string operator()(const testing::TestParamInfo<Row>& row) const {
    return row.param.id;
  }
};

}  // namespace tidy::test
