// Word collection: one pass over the text, a chunk at a time. A scan kernel
// lowercases the chunk and marks its separators; a segment with nothing the
// kernel left aside (ASCII and Latin-1 letters, and Greek and Cyrillic in the
// AVX2 and AVX-512 kernels) is then a word as it stands, and only the rest
// take the per-character path. Words are probed a batch at a time, so that the
// hash set's slots for a whole batch are fetched from memory together.
#include "collect.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernels.h"
#include "os/memory.h"
#include "normalise.h"
#include "scan.h"
#include "shared_word_set.h"
#include "sizes.h"
#include "text.h"
#include "threads.h"
#include "word_set.h"

namespace tidy {
namespace {

// Whether any bit in [from, to) of the bit string `mask` is set.
bool any_bit(const std::uint64_t* mask, std::size_t from, std::size_t to) {
  if (from >= to) return false;
  std::size_t w = from / 64;
  const std::size_t last = (to - 1) / 64;
  std::uint64_t bits = mask[w] & (~std::uint64_t(0) << (from % 64));
  for (; w < last; bits = mask[++w]) {
    if (bits != 0) return true;
  }
  const unsigned tail = unsigned(to % 64);
  if (tail != 0) bits &= (std::uint64_t(1) << tail) - 1;
  return bits != 0;
}

// A store below this comes from malloc's heap, whose pages it shares.
constexpr std::size_t SMALL_STORE = std::size_t(64) << 10;

// Reserves room for `bytes` bytes of words in `store`, so that it never moves.
// Untouched capacity costs address space only.
void reserve_store(std::string& store, std::size_t bytes) {
  // Beyond what a string may hold it would throw std::length_error, which says
  // less; and rounded up below, such a size could wrap.
  if (bytes > store.max_size() - 2 * HUGE_PAGE) throw std::bad_alloc();
  // Huge pages for a large store, for the page faults' sake. A capacity just
  // short of whole huge pages makes malloc map whole huge pages (it adds a
  // header of 16 bytes and rounds up to a page), which the kernel places on a
  // huge-page boundary. Where malloc does otherwise, only the first huge page
  // is lost. The advice changes no memory's content, whosever it is.
  store.reserve(bytes >= HUGE_PAGE ? (bytes + 64 + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE - 64 : bytes);
  // The first huge page stays in small pages, which the words fill one at a
  // time: a store sized for its text may hold far fewer words than the text
  // (220 KB for 20,000 distinct words in 16 MiB), and a huge page would cost
  // each collector 2 MiB whatever it held. Its 512 faults, should it fill,
  // take about 1.2 ms; the huge pages beyond it are what a large store gains.
  // Where the system backs memory with huge pages unasked, it is told so.
  const auto start = reinterpret_cast<std::uintptr_t>(store.data());
  const auto from = (start / HUGE_PAGE + 1) * HUGE_PAGE;
  const auto end = start + store.capacity();
  const auto to = end / HUGE_PAGE * HUGE_PAGE;
  if (store.capacity() >= SMALL_STORE) advise_small_pages(store.data(), std::min<std::uintptr_t>(from, end) - start);
  if (to <= from) return;
  advise_huge_pages(reinterpret_cast<void*>(from), to - from);
}

class Collector {
 public:
  Collector(Words& words, ScanKernel scan, bool record_lines)
      : words_(words), scan_(scan), record_lines_(record_lines), set_() {}
  // Collecting into `shared` instead, which keeps no lines.
  Collector(Words& words, ScanKernel scan, SharedWordSet::Range& shared, std::uint64_t seed)
      : words_(words), scan_(scan), record_lines_(false), shared_(&shared), set_(seed) {}

  // The words so far, for the merge to look up the later ranges' in.
  const WordSet& word_set() const { return set_; }

  // Line ends so far: each LF, each CR not followed by LF.
  std::uint64_t line_ends() const { return line_ends_; }

  // Collects `text`, which ends just after a separator unless it ends the
  // whole text, so that no segment spans two calls.
  void run(std::string_view text) {
    const char* const base = text.data();
    const std::size_t n = text.size();
    if (n == 0) return;
    std::size_t pos = 0;
    do {
      // A chunk ends just after a separator, or at the end of the text, so no
      // segment crosses two chunks.
      std::size_t end = pos + CHUNK < n ? pos + CHUNK : n;
      if (end < n) {
        std::size_t cut = end;
        while (cut > pos && !is_separator(base[cut - 1])) --cut;
        if (cut == pos) {
          while (end < n && !is_separator(base[end])) ++end;
          if (end < n) ++end;
        } else {
          end = cut;
        }
      }
      chunk(base + pos, end - pos, end == n);
      pos = end;
    } while (pos < n);
    flush();
  }

 private:
  static constexpr std::size_t BATCH = 32;
  static constexpr std::size_t CHUNK = 64 * 1024;
  // Collects the segments of text[0, n): each ends at a separator, and the last
  // also at the end of the text when `last` is set.
  void chunk(const char* text, std::size_t n, bool last) {
    // Queued words may point into the last chunk's lowered copy.
    flush();
    const std::size_t words = (n + 63) / 64;
    if (lowered_.size() < words * 64 + READ_PAST_WORD) {
      lowered_.resize(words * 64 + READ_PAST_WORD);
      seps_.resize(words);
      apostrophes_.resize(words);
      special_.resize(words);
      spaces_.resize(words);
    }
    scan_(text, n, lowered_.data(), ScanMasks{seps_.data(), apostrophes_.data(), special_.data(), spaces_.data()});
    if (record_lines_) {
      segments<true>(text, n, last);
    } else {
      segments<false>(text, n, last);
      line_ends_ += count_line_ends(text, n, last_byte_);
    }
    last_byte_ = text[n - 1];
  }

  // The line ends of the scanned chunk text[0, n) that `before` precedes, for
  // a collector whose words need no line. The separators that are whitespace
  // are its CRs and LFs, each a line end but an LF after a CR, which only two
  // of them side by side can be: the masks count the many, the bytes decide
  // the few pairs.
  std::uint64_t count_line_ends(const char* text, std::size_t n, char before) const {
    const std::size_t words = (n + 63) / 64;
    std::uint64_t count = 0;
    // Whether the byte before the mask word is a CR or LF.
    std::uint64_t previous = std::uint64_t(before == '\r');
    for (std::size_t w = 0; w < words; ++w) {
      const std::uint64_t ends = seps_[w] & spaces_[w];
      count += marked(ends);
      for (std::uint64_t pairs = ends & (ends << 1 | previous); pairs != 0; pairs &= pairs - 1) {
        const std::size_t at = w * 64 + unsigned(__builtin_ctzll(pairs));
        count -= std::uint64_t(text[at] == '\n' && (at > 0 ? text[at - 1] : before) == '\r');
      }
      previous = ends >> 63;
    }
    return count;
  }

  // The segments of a scanned chunk, each queued with the line it starts on
  // where `LINES`. Most lie within one or two words of the masks with nothing
  // in them that the scan left aside: those are taken here from the lowered
  // copy, trimmed by the mask of ASCII whitespace, and only the rest go
  // through `without_apostrophes` or `segment`.
  template <bool LINES>
  void segments(const char* text, std::size_t n, bool last) {
    const std::size_t words = (n + 63) / 64;
    const char* const lowered = lowered_.data();
    std::size_t start = 0;
    std::uint64_t line_ends = line_ends_;
    for (std::size_t w = 0; w < words; ++w) {
      std::uint64_t m = seps_[w];
      if (m == 0) continue;
      const std::size_t base = w * 64;
      const std::uint64_t aside = special_[w] | apostrophes_[w];
      const std::uint64_t spaces = spaces_[w];
      do {
        const unsigned bit = unsigned(__builtin_ctzll(m));
        const std::size_t at = base + bit;
        if (start >= base) {
          // The segment's bits, none when it is empty.
          const std::uint64_t range = ((std::uint64_t(1) << bit) - 1) & (~std::uint64_t(0) << (start - base));
          if ((aside & range) == 0) {
            const std::uint64_t kept = range & ~spaces;
            if (kept != 0) {
              const unsigned from = unsigned(__builtin_ctzll(kept));
              queue<LINES>(lowered + base + from, std::size_t(64 - __builtin_clzll(kept)) - from, line_ends + 1);
            }
          } else if ((special_[w] & range) == 0) {
            without_apostrophes<LINES>(lowered + base, range & ~spaces & ~apostrophes_[w], apostrophes_[w],
                                       line_ends);
          } else {
            segment<LINES>(text, start, at, line_ends);
          }
        } else if (start + 64 >= base) {
          // Across the boundary with the word before, as one segment in six
          // is: the same, over two words.
          const std::uint64_t low = ~std::uint64_t(0) << (start + 64 - base);
          const std::uint64_t high = (std::uint64_t(1) << bit) - 1;
          if (((special_[w - 1] | apostrophes_[w - 1]) & low) == 0 && (aside & high) == 0) {
            const std::uint64_t kept_low = low & ~spaces_[w - 1], kept_high = high & ~spaces;
            if ((kept_low | kept_high) != 0) {
              const char* const a = kept_low != 0 ? lowered + base - 64 + __builtin_ctzll(kept_low)
                                                  : lowered + base + __builtin_ctzll(kept_high);
              const char* const b = kept_high != 0 ? lowered + base + 64 - __builtin_clzll(kept_high)
                                                   : lowered + base - __builtin_clzll(kept_low);
              queue<LINES>(a, std::size_t(b - a), line_ends + 1);
            }
          } else {
            segment<LINES>(text, start, at, line_ends);
          }
        } else {
          segment<LINES>(text, start, at, line_ends);
        }
        if constexpr (LINES) {
          // A CR ends a line, and an LF one that no CR has ended: the byte
          // before an LF that starts the chunk is the previous chunk's last.
          const char c = text[at], before = at > 0 ? text[at - 1] : last_byte_;
          line_ends += std::uint64_t((c == '\r') | ((c == '\n') & (before != '\r')));
        }
        start = at + 1;
        m &= m - 1;
      } while (m != 0);
    }
    if (last && start < n) segment<LINES>(text, start, n, line_ends);
    if constexpr (LINES) line_ends_ = line_ends;
  }

  // Whether text[from, to) holds special bytes, and apostrophes.
  struct Marks {
    bool special, apostrophe;
  };

  Marks marks(std::size_t from, std::size_t to) const {
    if (from < to && (from ^ (to - 1)) < 64) {
      const std::size_t w = from / 64;
      const std::uint64_t range = (~std::uint64_t(0) << (from % 64)) & (~std::uint64_t(0) >> (63 - (to - 1) % 64));
      return {(special_[w] & range) != 0, (apostrophes_[w] & range) != 0};
    }
    return {any_bit(special_.data(), from, to), any_bit(apostrophes_.data(), from, to)};
  }

  // A segment within the mask word at `word` (of the lowered copy) with
  // apostrophes but nothing special: dropping them and then trimming is
  // trimming to the first and last byte that is neither (`kept`), then
  // dropping those between. Most have none between ("name'"), and are a word
  // as they stand; the rest are copied a run between apostrophes at a time.
  template <bool LINES>
  [[gnu::noinline]] void without_apostrophes(const char* word, std::uint64_t kept, std::uint64_t apostrophes,
                                             std::uint64_t line_ends) {
    if (kept == 0) return;
    const unsigned first = unsigned(__builtin_ctzll(kept)), last = unsigned(63 - __builtin_clzll(kept));
    std::uint64_t between = apostrophes & (~std::uint64_t(0) << first) & (~std::uint64_t(0) >> (63 - last));
    if (between == 0) {
      queue<LINES>(word + first, last + 1 - first, line_ends + 1);
      return;
    }
    // Each run is copied sixteen bytes at a time, up to fifteen past its end:
    // the lowered copy has READ_PAST_WORD bytes past its last mask word, and
    // what is stored past a run is overwritten by the next or lies in the
    // word's own padding.
    static_assert(READ_PAST_WORD >= 15);
    char* const out = side_room(64 + READ_PAST_WORD);
    char* o = out;
    unsigned from = first;
    for (;;) {
      const unsigned to = between != 0 ? unsigned(__builtin_ctzll(between)) : last + 1;
      std::size_t i = 0;
      do {
        std::memcpy(o + i, word + from + i, 16);
        i += 16;
      } while (i < to - from);
      o += to - from;
      if (between == 0) break;
      from = to + 1;
      between &= between - 1;
    }
    side_used_ += std::size_t(o - out);
    queue<LINES>(out, std::size_t(o - out), line_ends + 1);
  }

  // `line_ends` counts those before the segment, which holds none. Out of
  // line, so that the loop over the segments stays small.
  template <bool LINES>
  [[gnu::noinline]] void segment(const char* text, std::size_t from, std::size_t to, std::uint64_t line_ends) {
    const char* a;
    const char* b;
    const Marks m = marks(from, to);
    if (!m.special) {
      // Lowercased by the scan already; ASCII whitespace is the only
      // whitespace here.
      a = lowered_.data() + from;
      b = lowered_.data() + to;
      if (m.apostrophe) {
        // Copied without its apostrophes, which take no more than a byte each.
        char* const out = side_room(to - from + READ_PAST_WORD);
        char* o = out;
        for (const char* q = a; q < b; ++q) {
          *o = *q;
          o += *q != '\'';
        }
        side_used_ += std::size_t(o - out);
        a = out;
        b = o;
      }
      // One space after a comma is the common case: skip it without a branch.
      if (a < b) a += is_ascii_space(static_cast<unsigned char>(*a));
      while (a < b && is_ascii_space(static_cast<unsigned char>(*a))) ++a;
      while (b > a && is_ascii_space(static_cast<unsigned char>(b[-1]))) --b;
    } else {
      // Characters the kernel left aside take the per-character path.
      char* const out = side_room(normalised_room(to - from));
      char* const o = normalise(text + from, text + to, out, lower2_);
      side_used_ += std::size_t(o - out);
      a = out;
      b = o;
      trim(a, b);
    }
    if (a != b) queue<LINES>(a, std::size_t(b - a), line_ends + 1);
  }

  // Where `room` bytes of the side arena start; queued words there stay put
  // until the next flush, so the arena grows only once they are probed.
  char* side_room(std::size_t room) {
    if (side_used_ + room > side_.size()) {
      flush();
      if (room > side_.size()) side_.resize(room);
    }
    return side_.data() + side_used_;
  }

  // `word` must stay where it is until the next flush, with READ_PAST_WORD bytes
  // readable from it: the lowered copy and the side arena leave that room.
  template <bool LINES>
  void queue(const char* word, std::size_t len, std::uint64_t line) {
    if constexpr (LINES) pending_lines_[pending_count_] = line;
    const std::uint64_t hash = set_.hash<true>(word, len);
    // The slot is fetched now, a batch ahead of its probe, and its word at the
    // flush: where the slots far exceed the cache, fetching both a round
    // apart at the flush left the second round waiting on the first.
    set_.prefetch(hash);
    pending_[pending_count_++] = {word, len, hash};
    if (pending_count_ == BATCH) flush();
  }

  void flush() {
    if (shared_ != nullptr) {
      shared_->insert(pending_, pending_count_);
      pending_count_ = 0;
      side_used_ = 0;
      return;
    }
    set_.prefetch_stored(words_.joined, pending_, pending_count_);
    for (std::size_t i = 0; i < pending_count_; ++i) {
      const PendingWord& w = pending_[i];
      if (set_.insert(words_.joined, w.word, w.len, w.hash)) {
        ++words_.count;
        if (record_lines_) words_.lines.push_back(pending_lines_[i]);
      }
    }
    pending_count_ = 0;
    side_used_ = 0;
  }

  Words& words_;
  const ScanKernel scan_;
  const bool record_lines_;
  SharedWordSet::Range* const shared_ = nullptr;
  // Only its hash, with the shared set's seed, where there is one.
  WordSet set_;
  std::uint64_t line_ends_ = 0;
  char last_byte_ = 0;
  std::vector<char> lowered_;
  std::vector<std::uint64_t> seps_, apostrophes_, special_, spaces_;
  std::vector<char> side_ = std::vector<char>(16 * 1024);
  std::size_t side_used_ = 0;
  PendingWord pending_[BATCH];
  std::uint64_t pending_lines_[BATCH];
  std::size_t pending_count_ = 0;
  const std::uint32_t* const lower2_ = TWO_BYTE_LOWER.packed;
};

}  // namespace

// Each range's collector is written at every word by its own thread, and the
// collectors are made one after another: on lines of their own, so that one
// range's counters never share a line with the next one's. Sharing one made
// the threads up to a third slower, by where the heap's earlier blocks (the
// locale's path, say) happened to leave them.
struct alignas(CACHE_LINE) WordCollector::Impl {
  Impl(const CollectOptions& options, std::size_t expected)
      : collector(words, (options.kernels != nullptr ? *options.kernels : chosen_kernels()).scan, options.record_lines) {
    // Room for the largest possible result where the text is not larger than
    // this, so that the store seldom moves: lowercasing at most grows a
    // character by half (U+0130, two bytes, becomes three). Beyond it the
    // store grows as it fills: a text larger than memory must not reserve its
    // size in address space, which the kernel may refuse.
    constexpr std::size_t RESERVED_UP_TO = std::size_t(4) << 20;
    reserve_store(words.joined, grown_by_half(expected < RESERVED_UP_TO ? expected : RESERVED_UP_TO, 1));
  }
  Impl(const CollectOptions& options, SharedWordSet& set, std::size_t range)
      : collector(words, (options.kernels != nullptr ? *options.kernels : chosen_kernels()).scan, set.range(range),
                  set.seed()) {}
  Words words;
  Collector collector;
};

WordCollector::WordCollector(const CollectOptions& options, std::size_t expected)
    : impl_(std::make_unique<Impl>(options, expected)) {}
WordCollector::WordCollector(const CollectOptions& options, SharedWordSet& set, std::size_t range)
    : impl_(std::make_unique<Impl>(options, set, range)) {}
WordCollector::WordCollector(WordCollector&&) noexcept = default;
WordCollector& WordCollector::operator=(WordCollector&&) noexcept = default;
WordCollector::~WordCollector() = default;

void WordCollector::add(std::string_view text) { impl_->collector.run(text); }

std::uint64_t WordCollector::line_ends() const { return impl_->collector.line_ends(); }

Words& WordCollector::words() { return impl_->words; }

const WordSet& WordCollector::word_set() const { return impl_->collector.word_set(); }

void WordCollector::release() { impl_.reset(); }

}  // namespace tidy
