// Word collection: one pass over the text, each segment normalised straight into
// the output buffer and kept there only when it is new.
#include "words.h"

#include <string>
#include <unordered_set>

#include "text.h"
#include "unicode.h"
#include "word_set.h"

namespace tidy {
namespace {

bool is_separator(char c) { return c == ',' || c == '\n' || c == '\r'; }

// Apostrophes vanish before trimming, so whitespace behind one at either edge of
// a segment is trimmed too: the edges skip both.
const char* skip_leading(const char* a, const char* b) {
  while (a < b) {
    if (*a == '\'' || (static_cast<unsigned char>(*a) < 0x80 && is_whitespace(char32_t(*a)))) {
      ++a;
      continue;
    }
    if (static_cast<unsigned char>(*a) < 0x80) break;
    int len = 0;
    if (!is_whitespace(utf8_decode(a, len))) break;
    a += len;
  }
  return a;
}

const char* skip_trailing(const char* a, const char* b) {
  while (b > a) {
    const char last = b[-1];
    if (last == '\'' || (static_cast<unsigned char>(last) < 0x80 && is_whitespace(char32_t(last)))) {
      --b;
      continue;
    }
    if (static_cast<unsigned char>(last) < 0x80) break;
    const char* lead = b - 1;
    while ((static_cast<unsigned char>(*lead) & 0xC0) == 0x80) --lead;
    int len = 0;
    if (!is_whitespace(utf8_decode(lead, len))) break;
    b = lead;
  }
  return b;
}

// Appends the segment [a, b), already trimmed, to `out`: apostrophes dropped and
// every character lowercased.
void append_normalised(const char* a, const char* b, std::string& out) {
  while (a < b) {
    const auto c = static_cast<unsigned char>(*a);
    if (c < 0x80) {
      if (c != '\'') out.push_back(c >= 'A' && c <= 'Z' ? char(c + 32) : char(c));
      ++a;
      continue;
    }
    int len = 0;
    char32_t lower[2];
    const int n = lowercase_full(utf8_decode(a, len), lower);
    for (int i = 0; i < n; ++i) utf8_append(out, lower[i]);
    a += len;
  }
}

// Calls `f(a, b)` for every segment of `text`, trimmed, in order, including empty ones.
template <typename F>
void for_each_segment(std::string_view text, F&& f) {
  const char* p = text.data();
  const char* const end = p + text.size();
  for (;;) {
    const char* seg_end = p;
    while (seg_end < end && !is_separator(*seg_end)) ++seg_end;
    const char* a = skip_leading(p, seg_end);
    f(a, skip_trailing(a, seg_end));
    if (seg_end == end) return;
    p = seg_end + 1;
  }
}

}  // namespace

Words collect_words(std::string_view text) {
  Words words;
  WordSet vocab;
  std::string& out = words.joined;
  for_each_segment(text, [&](const char* a, const char* b) {
    if (a == b) return;
    const std::size_t base = out.size();
    if (words.count > 0) out.push_back(',');
    const std::size_t at = out.size();
    append_normalised(a, b, out);
    const std::size_t len = out.size() - at;
    if (vocab.insert(out, at, len, hash_word(out.data() + at, len))) {
      ++words.count;
    } else {
      out.resize(base);
    }
  });
  return words;
}

std::size_t first_line_of_word(std::string_view text, std::size_t index) {
  std::unordered_set<std::string> vocab;
  std::size_t line = 0;
  for_each_segment(text, [&](const char* a, const char* b) {
    if (line != 0 || a == b) return;
    std::string cur;
    append_normalised(a, b, cur);
    if (vocab.insert(cur).second && vocab.size() == index + 1) {
      line = line_at(text, std::size_t(a - text.data()));
    }
  });
  return line;
}

}  // namespace tidy
