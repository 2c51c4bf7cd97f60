// Fuzz target: word collection on any valid UTF-8 must give exactly the reference
// model's words, and its output must keep the invariants of `words` whatever the
// model says.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "collect_text.h"
#include "escaped.h"
#include "reference_model.h"
#include "utf8.h"
#include "utf8_reference.h"

namespace {

namespace reference = tidy::test::reference;

[[noreturn]] void fail(std::string_view input, const std::string& what, std::string_view got) {
  std::fprintf(stderr, "fuzz_collect: %s\ninput: %s\ngot:   %s\n", what.c_str(), tidy::test::escaped(input).c_str(),
               tidy::test::escaped(got).c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (tidy::find_invalid_utf8(text)) return 0;
  // Collection trusts its input to be valid; so must the model.
  if (tidy::test::find_invalid_utf8_reference(text)) fail(text, "the fast validator accepted invalid UTF-8", "");

  const tidy::Words words = tidy::test::collect_text(text);
  const std::string& got = words.joined;
  if (tidy::test::find_invalid_utf8_reference(got)) fail(text, "the output is not valid UTF-8", got);

  // The joined form hides a comma inside a word, so the count must match the pieces.
  std::vector<std::u32string> pieces;
  if (!got.empty()) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = got.find(',', start);
      pieces.push_back(reference::decode_utf8(got.substr(start, comma - start)));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  if (pieces.size() != words.count) fail(text, "count " + std::to_string(words.count) + " is not the number of words", got);
  std::unordered_set<std::u32string> seen;
  for (const std::u32string& w : pieces) {
    if (w.empty()) fail(text, "an empty word", got);
    if (reference::is_whitespace(w.front()) || reference::is_whitespace(w.back())) {
      fail(text, "a word begins or ends with whitespace", got);
    }
    if (w.find_first_of(U"'\r\n") != std::u32string::npos) fail(text, "a word holds an apostrophe or a line end", got);
    if (!seen.insert(w).second) fail(text, "a word is recorded twice", got);
  }

  const std::string expected = reference::collect_words(text);
  if (got != expected) fail(text, "differs from the reference model, which gives " + tidy::test::escaped(expected), got);

  // The other ways collection runs: the portable scan kernel, and the text split
  // in two halves that are merged.
  for (const bool portable : {false, true}) {
    for (const bool split : {false, true}) {
      tidy::test::TextOptions options;
      options.portable = portable;
      options.ranges = split ? 2 : 1;
      const tidy::Words other = tidy::test::collect_text(text, options);
      if (other.joined != got || other.count != words.count) {
        fail(text, std::string(portable ? "the portable kernel" : "the best kernel") +
                       (split ? ", split in halves," : " on one thread") + " differs", other.joined);
      }
    }
  }
  return 0;
}
