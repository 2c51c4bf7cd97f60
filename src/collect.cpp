// Word collection: one pass over the text, a chunk at a time. A scan kernel
// lowercases the chunk and marks its separators; a segment with nothing the
// kernel left aside (ASCII and Latin-1 letters, and Greek and Cyrillic in the
// AVX2 kernel) is then a word as it stands, and only the rest take the
// per-character path. Words are probed a batch at a time, so that the hash
// set's slots for a whole batch are fetched from memory together.
#include "words.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "byte_order.h"
#include "memory.h"
#include "merge.h"
#include "scan.h"
#include "sizes.h"
#include "text.h"
#include "two_cores.h"
#include "unicode.h"
#include "word_set.h"

namespace tidy {
namespace {

// The lowercase form of every character below U+0800, which covers the Latin,
// Greek, Cyrillic, Armenian, Hebrew and Arabic letters of most paragraphs, as
// UTF-8 ready to store: up to three bytes (U+0130 becomes "i" U+0307, and
// U+023A becomes U+2C65) in the low bits and their count in the top byte.
// Computed by the compiler, so a run pays nothing for it.
struct TwoByteLower {
  std::uint32_t packed[0x800];
};

constexpr TwoByteLower two_byte_lower() {
  TwoByteLower t{};
  for (char32_t c = 0; c < 0x800; ++c) {
    char32_t lower[2] = {};
    const int n = lowercase_full(c, lower);
    char bytes[8] = {};
    char* end = bytes;
    for (int k = 0; k < n; ++k) end = put_utf8(end, lower[k]);
    std::uint32_t packed = 0;
    for (int k = 0; k < 3; ++k) packed |= std::uint32_t(static_cast<unsigned char>(bytes[k])) << (8 * k);
    t.packed[c] = packed | std::uint32_t(end - bytes) << 24;
  }
  return t;
}

constexpr TwoByteLower TWO_BYTE_LOWER = two_byte_lower();

// Normalises the non-ASCII character at `p` into `o`: lowercased, never more than
// one and a half times its length plus one byte, and four bytes at `o` may be
// written. Advances both.
void put_lower(const char*& p, char*& o, const std::uint32_t* lower2) {
  const auto lead = static_cast<unsigned char>(p[0]);
  if (lead < 0xE0) {
    const std::uint32_t c = (lead & 0x1Fu) << 6 | (static_cast<unsigned char>(p[1]) & 0x3Fu);
    const std::uint32_t packed = lower2[c];
    store_le32(o, packed);
    o += packed >> 24;
    p += 2;
    return;
  }
  int len = 0;
  const char32_t c = utf8_decode(p, len);
  p += len;
  char32_t lower[2];
  const int n = lowercase_full(c, lower);
  for (int i = 0; i < n; ++i) o = put_utf8(o, lower[i]);
}

// Bytes past a segment's normalised form that may be written or read: the four
// that put_lower stores, and the sixteen of the word set's masked loads.
constexpr std::size_t SLACK = READ_PAST_WORD;

// The room `normalise` needs for a segment of `n` bytes. It cannot wrap where
// size_t has 32 bits: a segment is no longer than its text, and collection
// first reserves the store for the whole text grown by half, which fails
// beyond size_t, with room to spare. A check here made GCC stop inlining the
// per-segment code.
constexpr std::size_t normalised_room(std::size_t n) { return n + n / 2 + SLACK; }

// Normalises the segment [p, end) into `o`, which has room for one and a half
// times its length plus SLACK: apostrophes dropped, every character lowercased.
// Returns the end of what it wrote.
char* normalise(const char* p, const char* const end, char* o, const std::uint32_t* lower2) {
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      if (c != '\'') *o++ = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
      ++p;
    } else if (utf8_length(c) > end - p) {
      // Only text that changed after it was validated ends inside a
      // character; it must not be read past its end.
      *o++ = char(c);
      ++p;
    } else {
      put_lower(p, o, lower2);
    }
  }
  return o;
}

// What ends a segment: a comma or a line end.
bool is_separator(char c) { return c == ',' || c == '\n' || c == '\r'; }

// U+0009..U+000D, U+001C..U+0020 as bits of one word; without a branch, since
// whether a word has a space to trim is anyone's guess.
bool is_ascii_space(unsigned char c) {
  return ((std::uint64_t(0x1F0003E00u) >> (c & 63)) & std::uint64_t(c <= 0x20)) != 0;
}

// Whether a character with this lead byte can be whitespace: the whitespace
// beyond ASCII starts with C2, E1, E2 or E3.
bool may_be_space_lead(unsigned char lead) { return lead == 0xC2 || (lead >= 0xE1 && lead <= 0xE3); }

// Trims whitespace from both ends of normalised text [a, b).
void trim(const char*& a, const char*& b) {
  while (a < b) {
    const auto c = static_cast<unsigned char>(*a);
    if (c < 0x80) {
      if (!is_ascii_space(c)) break;
      ++a;
      continue;
    }
    int len = 0;
    if (!may_be_space_lead(c) || !is_whitespace(utf8_decode(a, len))) break;
    a += len;
  }
  while (b > a) {
    const auto c = static_cast<unsigned char>(b[-1]);
    if (c < 0x80) {
      if (!is_ascii_space(c)) break;
      --b;
      continue;
    }
    // Bounded by `a`: text that changed after it was validated can leave a
    // stray continuation byte here.
    const char* lead = b - 1;
    while (lead > a && (static_cast<unsigned char>(*lead) & 0xC0) == 0x80) --lead;
    int len = 0;
    if (!may_be_space_lead(static_cast<unsigned char>(*lead)) || !is_whitespace(utf8_decode(lead, len))) break;
    b = lead;
  }
}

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

// Reserves room for `bytes` bytes of words in `store`, so that it never moves.
// Untouched capacity costs address space only.
void reserve_store(std::string& store, std::size_t bytes) {
  constexpr std::size_t HUGE = HUGE_PAGE;
  // Beyond what a string may hold it would throw std::length_error, which says
  // less; and rounded up below, such a size could wrap.
  if (bytes > store.max_size() - 2 * HUGE) throw std::bad_alloc();
  // Huge pages for a large store, for the page faults' sake. A capacity just
  // short of whole huge pages makes malloc map whole huge pages (it adds a
  // header of 16 bytes and rounds up to a page), which the kernel places on a
  // huge-page boundary, so the store's first bytes are in a huge page too.
  // Where malloc does otherwise, only the first huge page is lost. The advice
  // changes no memory's content, whosever it is.
  store.reserve(bytes >= HUGE ? (bytes + 64 + HUGE - 1) / HUGE * HUGE - 64 : bytes);
  const auto start = reinterpret_cast<std::uintptr_t>(store.data());
  const auto from = start / HUGE * HUGE;
  const auto to = (start + store.capacity()) / HUGE * HUGE;
  if (to <= from) return;
  advise_huge_pages(reinterpret_cast<void*>(from), to - from);
  // malloc has written its header in the first page already, so the kernel
  // would fill the rest of the first huge page with small pages, one fault
  // each: the whole store of a paragraph of megabytes. Collapsing it now makes
  // it one huge page. A kernel without the advice (before 6.1) ignores it.
  collapse_huge_page(reinterpret_cast<void*>(from));
}

class Collector {
 public:
  Collector(Words& words, ScanKernel scan, bool discard, bool record_lines)
      : words_(words), scan_(scan), discard_(discard), record_lines_(record_lines) {}

  // The words so far, for the merge to look up the later ranges' in.
  WordSet& vocab() { return vocab_; }

  // Line ends so far: each LF, each CR not followed by LF.
  std::uint64_t line_ends() const { return line_ends_; }

  // Collects `text`, which ends just after a separator unless it ends the
  // whole text, so that no segment spans two calls.
  void run(std::string_view text) {
    const char* const base = text.data();
    const std::size_t n = text.size();
    if (n == 0) return;
    std::size_t pos = 0;
    std::uintptr_t discarded = round_up(reinterpret_cast<std::uintptr_t>(base));
    // A text in the last unit of a 32-bit address space rounds up to 0, and
    // then nothing of it may go back.
    if (discarded < reinterpret_cast<std::uintptr_t>(base)) discarded = reinterpret_cast<std::uintptr_t>(base);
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
      if (discard_) {
        // No queued word points into the text, only into the lowered copy and
        // the side arena, so the pages behind us can go back to the system.
        const std::uintptr_t upto = reinterpret_cast<std::uintptr_t>(base + pos) / DISCARD_UNIT * DISCARD_UNIT;
        if (upto > discarded) {
          discard_pages(reinterpret_cast<void*>(discarded), upto - discarded);
          discarded = upto;
        }
      }
    } while (pos < n);
    flush();
  }

 private:
  static constexpr std::size_t BATCH = 32;
  static constexpr std::size_t CHUNK = 64 * 1024;
  // Whole huge pages, so that giving text back never splits one.
  static constexpr std::uintptr_t DISCARD_UNIT = std::uintptr_t(HUGE_PAGE);

  static std::uintptr_t round_up(std::uintptr_t p) { return (p + DISCARD_UNIT - 1) / DISCARD_UNIT * DISCARD_UNIT; }

  // Collects the segments of text[0, n): each ends at a separator, and the last
  // also at the end of the text when `last` is set.
  void chunk(const char* text, std::size_t n, bool last) {
    // Queued words may point into the last chunk's lowered copy.
    flush();
    const std::size_t words = (n + 63) / 64;
    if (lowered_.size() < words * 64 + SLACK) {
      lowered_.resize(words * 64 + SLACK);
      seps_.resize(words);
      apostrophes_.resize(words);
      special_.resize(words);
      spaces_.resize(words);
    }
    scan_(text, n, lowered_.data(), ScanMasks{seps_.data(), apostrophes_.data(), special_.data(), spaces_.data()});
    std::size_t start = 0;
    std::uint64_t line_ends = line_ends_;
    for (std::size_t w = 0; w < words; ++w) {
      for (std::uint64_t m = seps_[w]; m != 0; m &= m - 1) {
        const std::size_t at = w * 64 + std::size_t(__builtin_ctzll(m));
        segment(text, start, at, line_ends);
        // A CR ends a line, and an LF one that no CR has ended: the byte
        // before an LF that starts the chunk is the previous chunk's last.
        const char c = text[at], before = at > 0 ? text[at - 1] : last_byte_;
        line_ends += std::uint64_t((c == '\r') | ((c == '\n') & (before != '\r')));
        start = at + 1;
      }
    }
    if (last && start < n) segment(text, start, n, line_ends);
    line_ends_ = line_ends;
    last_byte_ = text[n - 1];
  }

  // Whether text[from, to) holds special bytes, and apostrophes; and, when it
  // lies within one word of the masks, as most segments do, which word and
  // which of its bits.
  struct Marks {
    bool special, apostrophe;
    std::size_t word;
    std::uint64_t range;  // 0 when the segment spans words, or is empty
  };

  Marks marks(std::size_t from, std::size_t to) const {
    if (from < to && (from ^ (to - 1)) < 64) {
      const std::size_t w = from / 64;
      const std::uint64_t range = (~std::uint64_t(0) << (from % 64)) & (~std::uint64_t(0) >> (63 - (to - 1) % 64));
      return {(special_[w] & range) != 0, (apostrophes_[w] & range) != 0, w, range};
    }
    return {any_bit(special_.data(), from, to), any_bit(apostrophes_.data(), from, to), 0, 0};
  }

  // `line_ends` counts those before the segment, which holds none.
  void segment(const char* text, std::size_t from, std::size_t to, std::uint64_t line_ends) {
    const char* a;
    const char* b;
    const Marks m = marks(from, to);
    if (!m.special && !m.apostrophe && m.range != 0) {
      // Lowercased by the scan already, and trimmed by its mask of ASCII
      // whitespace, the only whitespace here.
      const std::uint64_t kept = ~spaces_[m.word] & m.range;
      if (kept == 0) return;
      const char* const base = lowered_.data() + m.word * 64;
      a = base + __builtin_ctzll(kept);
      b = base + 64 - __builtin_clzll(kept);
    } else if (!m.special) {
      a = lowered_.data() + from;
      b = lowered_.data() + to;
      if (m.apostrophe) {
        // Copied without its apostrophes, which take no more than a byte each.
        char* const out = side_room(to - from + SLACK);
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
    if (a != b) queue(a, std::size_t(b - a), line_ends + 1);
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

  // `word` must stay where it is until the next flush, with SLACK bytes
  // readable from it: the lowered copy and the side arena leave that room.
  void queue(const char* word, std::size_t len, std::uint64_t line) {
    pending_lines_[pending_count_] = line;
    pending_[pending_count_++] = {word, len, vocab_.hash<true>(word, len)};
    if (pending_count_ == BATCH) flush();
  }

  void flush() {
    vocab_.prefetch_batch(words_.joined, pending_, pending_count_);
    for (std::size_t i = 0; i < pending_count_; ++i) {
      const PendingWord& w = pending_[i];
      if (vocab_.insert(words_.joined, w.word, w.len, w.hash)) {
        ++words_.count;
        if (record_lines_) words_.lines.push_back(pending_lines_[i]);
      }
    }
    pending_count_ = 0;
    side_used_ = 0;
  }

  Words& words_;
  const ScanKernel scan_;
  const bool discard_;
  const bool record_lines_;
  WordSet vocab_;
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

ScanKernel best_kernel() {
  static const ScanKernel best = [] {
    if (const ScanKernel avx512 = scan_avx512_kernel()) return avx512;
    if (const ScanKernel avx2 = scan_avx2_kernel()) return avx2;
    return ScanKernel{scan_portable};
  }();
  return best;
}

}  // namespace

struct WordCollector::Impl {
  Impl(const CollectOptions& options, std::size_t expected)
      : collector(words, options.portable ? scan_portable : best_kernel(), options.discard_text,
                  options.record_lines) {
    // Room for the largest possible result where the text is not larger than
    // this, so that the store seldom moves: lowercasing at most grows a
    // character by half (U+0130, two bytes, becomes three). Beyond it the
    // store grows as it fills: a text larger than memory must not reserve its
    // size in address space, which the kernel may refuse.
    constexpr std::size_t RESERVED_UP_TO = std::size_t(4) << 20;
    reserve_store(words.joined, grown_by_half(expected < RESERVED_UP_TO ? expected : RESERVED_UP_TO, 1));
  }
  Words words;
  Collector collector;
};

WordCollector::WordCollector(const CollectOptions& options, std::size_t expected)
    : impl_(std::make_unique<Impl>(options, expected)) {}
WordCollector::WordCollector(WordCollector&&) noexcept = default;
WordCollector& WordCollector::operator=(WordCollector&&) noexcept = default;
WordCollector::~WordCollector() = default;

void WordCollector::add(std::string_view text) { impl_->collector.run(text); }

std::uint64_t WordCollector::line_ends() const { return impl_->collector.line_ends(); }

Words& WordCollector::words() { return impl_->words; }

Words merge_ranges(std::vector<WordCollector>& ranges) {
  if (ranges.empty()) return {};
  WordCollector::Impl& first = *ranges[0].impl_;
  Merge merge(first.collector.vocab(), first.words);
  std::uint64_t lines_before = first.collector.line_ends();
  for (std::size_t k = 1; k < ranges.size(); ++k) {
    Words& later = ranges[k].impl_->words;
    // The padding that a batch's hashes and comparisons may read.
    later.joined.append(SLACK, '\0');
    const std::string_view joined = std::string_view(later.joined).substr(0, later.joined.size() - SLACK);
    const std::uint64_t* const lines = later.lines.empty() ? nullptr : later.lines.data();
    // The last range's words need no place in the set, which is done with.
    if (k + 1 == ranges.size()) {
      merge.append(joined, lines, lines_before);
    } else {
      merge.insert(joined, lines, lines_before);
    }
    lines_before += ranges[k].impl_->collector.line_ends();
    // Its memory back before the next range's merge grows the result.
    ranges[k].impl_.reset();
  }
  return std::move(first.words);
}

std::vector<std::size_t> range_starts(std::string_view text, std::size_t count) {
  std::vector<std::size_t> starts{0};
  for (std::size_t k = 1; k < count; ++k) {
    const std::size_t nominal = text.size() / count * k + text.size() % count * k / count;
    // After a comma or a line feed, never between a CR and its LF, and never
    // before the previous start.
    std::size_t at = std::max(nominal, starts.back());
    while (at < text.size() && text[at] != ',' && text[at] != '\n') ++at;
    starts.push_back(at < text.size() ? at + 1 : text.size());
  }
  starts.push_back(text.size());
  return starts;
}

Words collect_words(std::string_view text, const CollectOptions& options) {
  const std::size_t count = options.ranges != 0                ? options.ranges
                            : text.size() < options.parallel_from ? 1
                                                                  : std::max<std::size_t>(2, usable_threads());
  const std::vector<std::size_t> starts = range_starts(text, count);
  std::vector<WordCollector> ranges;
  ranges.reserve(count);
  for (std::size_t k = 0; k < count; ++k) ranges.emplace_back(options, starts[k + 1] - starts[k]);
  // Each range on a thread of its own, then one after the other in order; the
  // ranges are independent, so one thread doing them all gives the same words.
  on_threads(count, count, [&](std::size_t k) { ranges[k].add(text.substr(starts[k], starts[k + 1] - starts[k])); });
  return merge_ranges(ranges);
}

// The plain walk, for reports only: segments in order with their normalised form.
std::size_t first_line_of_word(std::string_view text, std::size_t index) {
  std::unordered_set<std::string> vocab;
  const std::uint32_t* const lower2 = TWO_BYTE_LOWER.packed;
  const char* p = text.data();
  const char* const end = p + text.size();
  std::string cur;
  for (;;) {
    const char* stop = p;
    while (stop < end && !is_separator(*stop)) ++stop;
    cur.resize(normalised_room(std::size_t(stop - p)));
    const char* a = cur.data();
    const char* b = normalise(p, stop, cur.data(), lower2);
    trim(a, b);
    if (a != b && vocab.emplace(a, b).second && vocab.size() == index + 1) {
      return line_at(text, std::size_t(p - text.data()));
    }
    if (stop == end) return 0;
    p = stop + 1;
  }
}

}  // namespace tidy
