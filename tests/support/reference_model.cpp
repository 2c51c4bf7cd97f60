// Word collection as the rules read: split into lines, walk each line's characters,
// lowercase one character at a time, trim, and remember what was seen. Speed is no
// concern; every step should be obviously right on sight.
#include "reference_model.h"

#include <unordered_set>

namespace tidy::test::reference {

std::u32string decode_utf8(std::string_view utf8) {
  std::u32string out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto b0 = static_cast<unsigned char>(utf8[i]);
    std::size_t len = 1;
    char32_t c = b0;
    if (b0 >= 0xF0) {
      len = 4;
      c = b0 & 0x07u;
    } else if (b0 >= 0xE0) {
      len = 3;
      c = b0 & 0x0Fu;
    } else if (b0 >= 0xC0) {
      len = 2;
      c = b0 & 0x1Fu;
    }
    for (std::size_t k = 1; k < len; ++k) c = c << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
    out.push_back(c);
    i += len;
  }
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  for (const char32_t c : text) {
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

namespace {

// The lines of `text` without their line ends. A CR LF pair, a lone CR and a lone
// LF each end a line; text after the last line end is a line of its own.
std::vector<std::u32string> split_lines(std::u32string_view text) {
  std::vector<std::u32string> lines;
  std::u32string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == U'\r' || text[i] == U'\n') {
      if (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(text[i]);
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

std::vector<std::u32string> collect_word_list(std::u32string_view text, std::vector<std::size_t>* first_lines) {
  std::vector<std::u32string> words;
  std::size_t line_number = 0;
  std::unordered_set<std::u32string> vocab;
  auto finish = [&](std::u32string& cur) {
    std::size_t first = 0;
    std::size_t last = cur.size();
    while (first < last && is_whitespace(cur[first])) ++first;
    while (last > first && is_whitespace(cur[last - 1])) --last;
    const std::u32string word = cur.substr(first, last - first);
    if (!word.empty() && vocab.insert(word).second) {
      words.push_back(word);
      if (first_lines != nullptr) first_lines->push_back(line_number);
    }
    cur.clear();
  };
  for (const std::u32string& line : split_lines(text)) {
    ++line_number;
    std::u32string cur;
    // Each line reaches collection ending in one line feed, which lowercases to
    // itself and is always trimmed.
    for (const char32_t c : line + U'\n') {
      if (c == U',') {
        finish(cur);
      } else if (c != U'\'') {
        cur += lowercase(c);
      }
    }
    finish(cur);
  }
  return words;
}

std::string join_words(const std::vector<std::u32string>& words) {
  std::string joined;
  for (const std::u32string& word : words) {
    if (!joined.empty()) joined += ',';
    joined += encode_utf8(word);
  }
  return joined;
}

std::string collect_words(std::string_view utf8) { return join_words(collect_word_list(decode_utf8(utf8))); }

}  // namespace tidy::test::reference
