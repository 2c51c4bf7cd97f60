// Word collection of a text held in memory, for the tests, the fuzzers and the
// benchmark: the text cut into ranges, each collected by a WordCollector of its
// own on as many threads as the pool gives, into one shared set or merged
// after (RangeCollection), as the command does with a file; so what they
// check is what ships.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

#include "codec.h"
#include "threads.h"
#include "collect.h"
#include "kernels.h"
#include "merge.h"

namespace tidy::test {

struct TextOptions {
  // The portable scan kernel, whatever the CPU offers.
  bool portable = false;
  // How many ranges; 0 gives one below a MiB and one per usable thread (at
  // least two) from there on, as a file of that size would get.
  std::size_t ranges = 0;
  // Keep the line each word first appears on.
  bool record_lines = false;
};

// Where each of `count` ranges of `text` starts, near equal in size, each
// after a comma or a line feed (never between a CR and its LF), and the size
// last; a range may be empty.
inline std::vector<std::size_t> range_starts(std::string_view text, std::size_t count) {
  std::vector<std::size_t> starts{0};
  for (std::size_t k = 1; k < count; ++k) {
    const std::size_t nominal = text.size() / count * k + text.size() % count * k / count;
    std::size_t at = std::max(nominal, starts.back());
    while (at < text.size() && !may_cut_after(text[at])) ++at;
    starts.push_back(at < text.size() ? at + 1 : text.size());
  }
  starts.push_back(text.size());
  return starts;
}

// The words of `text` (valid UTF-8), with their first lines where asked.
inline Words collect_text(std::string_view text, const TextOptions& options = {}) {
  const std::size_t count = options.ranges != 0             ? options.ranges
                            : text.size() < (std::size_t(1) << 20) ? 1
                                                                   : std::max<std::size_t>(2, usable_threads());
  const std::vector<std::size_t> starts = range_starts(text, count);
  CollectOptions collect;
  collect.kernels = options.portable ? &portable_kernels() : nullptr;
  collect.record_lines = options.record_lines;
  std::vector<std::size_t> expected(count);
  for (std::size_t k = 0; k < count; ++k) expected[k] = starts[k + 1] - starts[k];
  RangeCollection ranges(collect, expected);
  on_threads(count, count, [&](std::size_t k) { ranges[k].add(text.substr(starts[k], starts[k + 1] - starts[k])); });
  return ranges.words();
}

}  // namespace tidy::test
