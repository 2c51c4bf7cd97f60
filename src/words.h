// Word collection: text in, the unique normalised words out, in order of first
// appearance. Works on text in memory only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tidy {

// `words`, stored exactly as they are written out: joined by single commas, no
// comma before the first or after the last.
struct Words {
  std::string joined;
  std::size_t count = 0;
};

// Splits `text` (valid UTF-8, see text.h) at commas and line ends, drops
// apostrophes, lowercases every character, trims whitespace from both ends, and
// keeps each non-empty word once, in order of first appearance.
Words collect_words(std::string_view text);

// The line of `text` on which word number `index` (from 0) of its collection
// first appears; used only to report a word, so it favours plainness over speed.
std::size_t first_line_of_word(std::string_view text, std::size_t index);

}  // namespace tidy
