// The vector kernels of every stage in one table, and the one choice among
// them: the scan of word collection, the UTF-8 check and the codeset tables'
// decoders. Each kernel is named <operation>_<isa> beside its plain
// reference, and the tests compare every one the CPU runs with it.
#pragma once

#include "codec_tables.h"
#include "scan.h"
#include "utf8.h"

namespace tidy {

// The instruction sets a kernel is written for, each within the one after it
// on every CPU that has both: AVX-512 here means AVX512F and BW, and its
// decoders need VBMI and VBMI2 besides.
enum class Isa { portable, avx2, avx512, avx512_vbmi2 };

// A kernel for each operation. The scan is never null; a null check or
// decoder leaves the work to the plain path that is its reference:
// find_invalid_utf8_portable, and decode_by_table's and
// decode_by_multibyte_table's own loops.
struct Kernels {
  ScanKernel scan;
  Utf8Check validate_utf8;
  ByteTableKernel decode_table;
  MultiByteKernel decode_multibyte;
};

// The plain references alone, which every build and CPU runs.
const Kernels& portable_kernels();

// What the choice below makes of a CPU that goes no further than `isa`: for
// each operation the kernel of the widest instruction set up to `isa` that
// this build holds and this CPU and system run. Null where `isa` itself is
// not among them, or the build never chooses it (TIDY_WORDS_PORTABLE_ONLY).
const Kernels* kernels_for(Isa isa);

// The widest kernels this CPU runs, chosen once: what the command runs.
const Kernels& chosen_kernels();

}  // namespace tidy
