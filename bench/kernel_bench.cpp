// Micro-benchmark of the CPU kernels alone, each that this CPU runs, on the
// same corpora: the scan kernels over 64 KiB chunks, as collection hands them
// out, and the UTF-8 checks and the codeset decoders over 128 KiB chunks, as
// the stream reads them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "buffer.h"
#include "codec_tables.h"
#include "os/convert.h"
#include "corpus.h"
#include "kernels.h"
#include "scan.h"
#include "utf8.h"

namespace {

using tidy::bench::corpus;

// Must stay a multiple of 64: scan() sizes its masks with SCAN_CHUNK / 64, and a remainder would
// be rounded away, leaving no mask word for the last bytes.
constexpr std::size_t SCAN_CHUNK = std::size_t(64) << 10;
constexpr std::size_t CHECK_CHUNK = std::size_t(128) << 10;

// Whether corpus `name` is there and the kernel can run; if not, says why.
bool ready(benchmark::State& state, const std::string& name, bool runs) {
  // The corpus comes first, so a missing one is reported even where the kernel could not run
  // either. After false the caller has to return, since the skip message is already set.
  if (corpus(name).empty()) {
    state.SkipWithError(("corpus " + name + " is missing; rebuild the collect_bench target").c_str());
    return false;
  }
  if (!runs) state.SkipWithError("this CPU does not run the kernel, or this build does not hold it");
  return runs;
}

void scan(benchmark::State& state, const std::string& name, tidy::ScanKernel kernel) {
  if (!ready(state, name, kernel != nullptr)) return;
  const std::string& text = corpus(name);
  // Both buffers are made once, outside the timed loop, so allocation is not measured. Each chunk
  // overwrites what the one before it left.
  std::vector<char> lowered(SCAN_CHUNK);
  // Four masks share one allocation, with one 64-bit word for every 64 bytes of text: 65,536 / 64
  // = 1,024 words a mask, 4,096 in all. The pointers in `m` therefore start at words 0, 1,024,
  // 2,048 and 3,072.
  std::vector<std::uint64_t> masks(4 * SCAN_CHUNK / 64);
  const std::size_t words = SCAN_CHUNK / 64;
  const tidy::ScanMasks m{masks.data(), masks.data() + words, masks.data() + 2 * words, masks.data() + 3 * words};
  for (auto _ : state) {
    for (std::size_t at = 0; at < text.size(); at += SCAN_CHUNK) {
      // The last chunk may be short, so its length is cut to what is left of the text.
      kernel(text.data() + at, std::min(SCAN_CHUNK, text.size() - at), lowered.data(), m);
      // Nothing here reads `lowered` or the masks, so this makes the compiler treat the writes to
      // them as needed.
      benchmark::ClobberMemory();
    }
  }
  // One iteration covers the whole corpus, not one chunk, so the total is iterations times the
  // full text size.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void check(benchmark::State& state, const std::string& name, tidy::Utf8Check kernel) {
  if (!ready(state, name, kernel != nullptr)) return;
  const std::string& text = corpus(name);
  for (auto _ : state) {
    bool valid = true;
    for (std::size_t at = 0; at < text.size(); at += CHECK_CHUNK) {
      // `&=` has no short circuit, so the kernel runs on every chunk even after one has failed.
      // That matters because chunks are cut at fixed offsets: one may end inside a character and
      // be judged invalid although the corpus is valid. The verdict is only kept alive for the
      // optimiser, never reported.
      valid &= kernel(std::string_view(text).substr(at, CHECK_CHUNK));
    }
    benchmark::DoNotOptimize(valid);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

// Operation `op` of the kernels chosen up to `isa`, or nullptr where this
// build or CPU lacks it.
template <class Kernel>
Kernel kernel_of(tidy::Isa isa, Kernel tidy::Kernels::*op) {
  // A null result has two causes: there is no kernel set for `isa`, or the set holds a null
  // pointer for this one operation. Callers need not tell them apart.
  const tidy::Kernels* kernels = tidy::kernels_for(isa);
  return kernels != nullptr ? kernels->*op : nullptr;
}

// Turns "no error found" into true, so that the portable validator has the same signature as the
// kernels that check() takes.
bool portable_check(std::string_view bytes) { return !tidy::find_invalid_utf8_portable(bytes); }

// Corpus `name` in `codeset`, converted once.
const std::string& encoded(const std::string& name, const std::string& codeset) {
  // The key joins both names, as in "mem20k/GB18030", so one corpus can be held in several
  // codesets. Inserting into a std::map does not move its elements, so references returned earlier
  // stay valid.
  static std::map<std::string, std::string> converted;
  auto it = converted.find(name + "/" + codeset);
  if (it == converted.end()) {
    std::string bytes;
    // Converter takes the target codeset first and the source second; swapping them would decode
    // instead of encode.
    tidy::Converter(codeset, "UTF-8").convert(corpus(name), bytes);
    it = converted.emplace(name + "/" + codeset, std::move(bytes)).first;
  }
  return it->second;
}

// Decodes corpus `name`, converted to `codeset`, by `decode` a chunk at a
// time, as the stream does: `decode(bytes, text)` appends the chunk's UTF-8.
template <typename Decode>
void decode_chunks(benchmark::State& state, const std::string& name, const std::string& codeset, bool runs,
                   Decode decode) {
  // This has to come before encoded(), which would otherwise convert an empty corpus and keep the
  // empty result for later calls.
  if (!ready(state, name, runs)) return;
  const std::string& bytes = encoded(name, codeset);
  if (bytes.empty()) {
    state.SkipWithError(("corpus " + name + " does not convert to " + codeset).c_str());
    return;
  }
  // Lives outside the loop because clear() resets only the size and keeps the pages. Once the
  // buffer has grown to fit the largest output, later chunks reuse it and the timing is free of
  // mapping costs.
  tidy::Buffer text;
  for (auto _ : state) {
    for (std::size_t at = 0; at < bytes.size(); at += CHECK_CHUNK) {
      text.clear();
      decode(std::string_view(bytes).substr(at, CHECK_CHUNK), text);
      benchmark::DoNotOptimize(text.data());
    }
  }
  // Throughput counts the encoded input bytes, not the UTF-8 produced, so it is not directly
  // comparable with the figures of scan and check for the same corpus.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}

// `runs` is separate from `kernel` because a null kernel is a legitimate choice here: it selects
// the portable decoder. In scan() and check() null simply means unavailable.
void byte_table(benchmark::State& state, const std::string& name, tidy::ByteTableKernel kernel, bool runs) {
  const auto table = tidy::byte_table("ISO-8859-1");
  decode_chunks(state, name, "ISO-8859-1", runs, [&](std::string_view bytes, tidy::Buffer& text) {
    tidy::decode_by_table(*table, bytes, text, kernel);
  });
}

void multibyte_table(benchmark::State& state, const std::string& name, tidy::MultiByteKernel kernel, bool runs) {
  const auto table = tidy::multibyte_table("GB18030");
  // Opened once and shared by all chunks, so that the cost of opening a converter stays out of the
  // timing.
  tidy::Converter converter("UTF-8", "GB18030");
  decode_chunks(state, name, "GB18030", runs, [&](std::string_view bytes, tidy::Buffer& text) {
    tidy::decode_by_multibyte_table(*table, bytes, text, converter, kernel);
  });
}

// The second argument is the case's name, so this one is listed as scan/portable_20k. The
// arguments after it are passed on to the function following `state`.
BENCHMARK_CAPTURE(scan, portable_20k, std::string("mem20k"), tidy::scan_portable)->Unit(benchmark::kMillisecond);
// Where kernel_of gives nullptr the row still appears, skipped with the message from ready(), so
// an absent kernel is visible in the results.
BENCHMARK_CAPTURE(scan, avx2_20k, std::string("mem20k"), kernel_of(tidy::Isa::avx2, &tidy::Kernels::scan))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scan, avx512_20k, std::string("mem20k"), kernel_of(tidy::Isa::avx512, &tidy::Kernels::scan))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scan, avx2_clean, std::string("clean"), kernel_of(tidy::Isa::avx2, &tidy::Kernels::scan))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scan, avx512_clean, std::string("clean"), kernel_of(tidy::Isa::avx512, &tidy::Kernels::scan))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(check, portable_20k, std::string("mem20k"), portable_check)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(check, avx2_20k, std::string("mem20k"), kernel_of(tidy::Isa::avx2, &tidy::Kernels::validate_utf8))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(check, avx512_20k, std::string("mem20k"), kernel_of(tidy::Isa::avx512, &tidy::Kernels::validate_utf8))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(check, avx2_clean, std::string("clean"), kernel_of(tidy::Isa::avx2, &tidy::Kernels::validate_utf8))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(check, avx512_clean, std::string("clean"), kernel_of(tidy::Isa::avx512, &tidy::Kernels::validate_utf8))->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(byte_table, portable_latin, std::string("memlatin"), nullptr, true)->Unit(benchmark::kMillisecond);
// The lookup is repeated as the `runs` flag. With a plain true, a machine lacking the kernel would
// pass nullptr and true, exactly the portable row's arguments, and time the portable decoder under
// this name.
BENCHMARK_CAPTURE(byte_table, avx2_latin, std::string("memlatin"), kernel_of(tidy::Isa::avx2, &tidy::Kernels::decode_table),
                  kernel_of(tidy::Isa::avx2, &tidy::Kernels::decode_table) != nullptr)
    ->Unit(benchmark::kMillisecond);
// Despite its avx512 name this row asks for avx512_vbmi2, unlike the scan and check rows, which
// ask for avx512. A CPU may therefore run those and skip this one.
BENCHMARK_CAPTURE(byte_table, avx512_latin, std::string("memlatin"), kernel_of(tidy::Isa::avx512_vbmi2, &tidy::Kernels::decode_table),
                  kernel_of(tidy::Isa::avx512_vbmi2, &tidy::Kernels::decode_table) != nullptr)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(multibyte_table, portable_20k, std::string("mem20k"), nullptr, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(multibyte_table, avx512_20k, std::string("mem20k"), kernel_of(tidy::Isa::avx512_vbmi2, &tidy::Kernels::decode_multibyte),
                  kernel_of(tidy::Isa::avx512_vbmi2, &tidy::Kernels::decode_multibyte) != nullptr)
    ->Unit(benchmark::kMillisecond);

}  // namespace
