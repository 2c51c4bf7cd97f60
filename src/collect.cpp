// Word collection: one pass over the text. Segments are normalised into a small
// arena a batch at a time, so that the hash set's slots for a whole batch can be
// fetched from memory together before any of them is probed.
#include "words.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "text.h"
#include "unicode.h"
#include "word_set.h"

namespace tidy {
namespace {

constexpr std::uint64_t ONES = 0x0101010101010101u;
constexpr std::uint64_t HIGHS = 0x8080808080808080u;

// High bit set in each byte of `x` that is zero; exact for the lowest such byte.
constexpr std::uint64_t zero_bytes(std::uint64_t x) { return (x - ONES) & ~x & HIGHS; }

// The lowercase mapping of every character below U+0800, which covers the Latin,
// Greek, Cyrillic, Armenian, Hebrew and Arabic letters of most paragraphs. Their
// lowercase forms all lie below U+10000; U+0130's second character is not here.
const std::uint16_t* two_byte_lower() {
  static const std::vector<std::uint16_t> table = [] {
    std::vector<std::uint16_t> t(0x800);
    for (char32_t c = 0; c < 0x800; ++c) {
      char32_t lower[2];
      lowercase_full(c, lower);
      t[c] = std::uint16_t(lower[0]);
    }
    return t;
  }();
  return table.data();
}

// Encodes `c`, below U+10000, at `o` and returns the byte after it.
char* put_utf8(char* o, char32_t c) {
  if (c < 0x80) {
    *o++ = char(c);
  } else if (c < 0x800) {
    *o++ = char(0xC0 | (c >> 6));
    *o++ = char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *o++ = char(0xE0 | (c >> 12));
    *o++ = char(0x80 | ((c >> 6) & 0x3F));
    *o++ = char(0x80 | (c & 0x3F));
  } else {
    *o++ = char(0xF0 | (c >> 18));
    *o++ = char(0x80 | ((c >> 12) & 0x3F));
    *o++ = char(0x80 | ((c >> 6) & 0x3F));
    *o++ = char(0x80 | (c & 0x3F));
  }
  return o;
}

// Normalises the non-ASCII character at `p` into `o`: lowercased, never more than
// one and a half times its length plus one byte. Advances both.
void put_lower(const char*& p, char*& o, const std::uint16_t* lower2) {
  const auto lead = static_cast<unsigned char>(p[0]);
  if (lead == 0xC3) {
    // U+00C0..U+00DE, but for U+00D7, lowercase by adding 0x20 to the last byte.
    auto next = static_cast<unsigned char>(p[1]);
    if (next <= 0x9E && next != 0x97) next = static_cast<unsigned char>(next + 0x20);
    o[0] = char(lead);
    o[1] = char(next);
    p += 2;
    o += 2;
    return;
  }
  int len = 0;
  const char32_t c = utf8_decode(p, len);
  p += len;
  // U+0130 alone becomes two characters, which the table cannot hold.
  if (c < 0x800 && c != 0x130) {
    o = put_utf8(o, lower2[c]);
    return;
  }
  char32_t lower[2];
  const int n = lowercase_full(c, lower);
  for (int i = 0; i < n; ++i) o = put_utf8(o, lower[i]);
}

bool is_ascii_space(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20); }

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
    if (!is_whitespace(utf8_decode(a, len))) break;
    a += len;
  }
  while (b > a) {
    const auto c = static_cast<unsigned char>(b[-1]);
    if (c < 0x80) {
      if (!is_ascii_space(c)) break;
      --b;
      continue;
    }
    const char* lead = b - 1;
    while ((static_cast<unsigned char>(*lead) & 0xC0) == 0x80) --lead;
    int len = 0;
    if (!is_whitespace(utf8_decode(lead, len))) break;
    b = lead;
  }
}

class Collector {
 public:
  explicit Collector(Words& words) : words_(words), arena_(ARENA_BYTES) {}

  void run(std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    for (;;) {
      p = segment(p, end);
      if (p == end) break;
      ++p;  // past the separator
    }
    flush();
  }

 private:
  static constexpr std::size_t BATCH = 32;
  static constexpr std::size_t ARENA_BYTES = 64 * 1024;
  // Room past the write position: an eight-byte store, or one character.
  static constexpr std::size_t SLACK = 16;

  struct Pending {
    std::size_t at;
    std::size_t len;
    std::uint64_t hash;
  };

  // Normalises the segment that starts at `p` into the arena and queues it.
  // Returns its separator, or `end`.
  const char* segment(const char* p, const char* const end) {
    char* start = arena_.data() + used_;
    char* o = start;
    char* limit = arena_.data() + arena_.size() - SLACK;
    const std::uint16_t* const lower2 = lower2_;
    for (;;) {
      if (o >= limit) {
        // A long segment: grow the arena and carry on where it stood.
        const auto at = start - arena_.data(), pos = o - arena_.data();
        arena_.resize(arena_.size() * 2);
        start = arena_.data() + at;
        o = arena_.data() + pos;
        limit = arena_.data() + arena_.size() - SLACK;
      }
      if (p + 8 <= end) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        const std::uint64_t special = (w & HIGHS) | zero_bytes(w ^ (ONES * ',')) |
                                      zero_bytes(w ^ (ONES * '\n')) | zero_bytes(w ^ (ONES * '\r')) |
                                      zero_bytes(w ^ (ONES * '\''));
        const std::uint64_t upper = (w + ONES * 0x3F) & ~(w + ONES * 0x25) & HIGHS;
        const std::uint64_t lowered = w | (upper >> 2);
        std::memcpy(o, &lowered, 8);
        if (special == 0) {
          p += 8;
          o += 8;
          continue;
        }
        const int k = __builtin_ctzll(special) >> 3;
        p += k;
        o += k;
      } else if (p == end) {
        queue(start, o);
        return end;
      }
      const auto c = static_cast<unsigned char>(*p);
      if (c < 0x80) {
        if (c == ',' || c == '\n' || c == '\r') {
          queue(start, o);
          return p;
        }
        if (c != '\'') *o++ = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
        ++p;
      } else {
        put_lower(p, o, lower2);
      }
    }
  }

  void queue(char* start, char* o) {
    const char* a = start;
    const char* b = o;
    trim(a, b);
    if (a == b) return;
    const auto len = std::size_t(b - a);
    pending_[pending_count_++] = {std::size_t(a - arena_.data()), len, hash_word(a, len)};
    used_ = std::size_t(o - arena_.data());
    if (pending_count_ == BATCH || used_ > arena_.size() / 2) flush();
  }

  void flush() {
    for (std::size_t i = 0; i < pending_count_; ++i) vocab_.prefetch(pending_[i].hash);
    for (std::size_t i = 0; i < pending_count_; ++i) {
      const Pending& w = pending_[i];
      if (vocab_.insert(words_.joined, arena_.data() + w.at, w.len, w.hash)) ++words_.count;
    }
    pending_count_ = 0;
    used_ = 0;
  }

  Words& words_;
  WordSet vocab_;
  std::vector<char> arena_;
  std::size_t used_ = 0;
  Pending pending_[BATCH];
  std::size_t pending_count_ = 0;
  const std::uint16_t* lower2_ = two_byte_lower();
};

}  // namespace

Words collect_words(std::string_view text) {
  Words words;
  // Room for the largest possible result, so the store never moves: lowercasing
  // at most grows a character by half (U+0130, two bytes, becomes three).
  // Untouched capacity costs address space only.
  words.joined.reserve(text.size() + text.size() / 2 + 1);
  Collector(words).run(text);
  return words;
}

// The plain walk, for reports only: segments in order with their normalised form.
std::size_t first_line_of_word(std::string_view text, std::size_t index) {
  std::unordered_set<std::string> vocab;
  const std::uint16_t* const lower2 = two_byte_lower();
  const char* p = text.data();
  const char* const end = p + text.size();
  std::string cur;
  const char* seg = p;
  for (;;) {
    if (p == end || *p == ',' || *p == '\n' || *p == '\r') {
      const char* a = cur.data();
      const char* b = a + cur.size();
      trim(a, b);
      if (a != b && vocab.emplace(a, b).second && vocab.size() == index + 1) {
        return line_at(text, std::size_t(seg - text.data()));
      }
      if (p == end) return 0;
      cur.clear();
      seg = ++p;
      continue;
    }
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      if (c != '\'') cur.push_back(char(c >= 'A' && c <= 'Z' ? c + 32 : c));
      ++p;
    } else {
      char buf[8];
      char* o = buf;
      put_lower(p, o, lower2);
      cur.append(buf, std::size_t(o - buf));
    }
  }
}

}  // namespace tidy
