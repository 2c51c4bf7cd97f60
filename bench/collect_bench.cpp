// Micro-benchmark of word collection on text already in memory (the command's
// collectors and merge, driven as the tests drive them), over the corpora
// bench/run generates at build time (see bench/CMakeLists.txt).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "collect_text.h"
#include "corpus.h"
#include "utf8.h"

namespace {

using tidy::bench::corpus;

void collect(benchmark::State& state, const std::string& name) {
  const std::string& text = corpus(name);
  if (text.empty()) {
    state.SkipWithError(("corpus " + name + " is missing; rebuild the collect_bench target").c_str());
    return;
  }
  std::size_t count = 0;
  for (auto _ : state) {
    tidy::Words words = tidy::test::collect_text(text);
    benchmark::DoNotOptimize(words.joined.data());
    count = words.count;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
  state.counters["words"] = static_cast<double>(count);
}

// The other full pass over the input: every run checks its UTF-8 before collecting.
void validate(benchmark::State& state, const std::string& name) {
  const std::string& text = corpus(name);
  if (text.empty()) {
    state.SkipWithError(("corpus " + name + " is missing; rebuild the collect_bench target").c_str());
    return;
  }
  for (auto _ : state) {
    auto error = tidy::find_invalid_utf8(text);
    benchmark::DoNotOptimize(error);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

// 8 MiB each: mixed case, accents, Greek and Cyrillic, possessives, LF and CR LF,
// ", " and "," (20,000 or 500,000 distinct words); and lowercase ASCII words that
// are already clean, joined by "," with a line feed every tenth or so.
BENCHMARK_CAPTURE(collect, distinct_20k, std::string("mem20k"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(collect, distinct_500k, std::string("mem500k"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(collect, clean_ascii_20k, std::string("clean"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(validate, distinct_20k, std::string("mem20k"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(validate, clean_ascii_20k, std::string("clean"))->Unit(benchmark::kMillisecond);

}  // namespace
