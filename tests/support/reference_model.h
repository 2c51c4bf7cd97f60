// The plainest possible word collection, written apart from src/ so that the real
// one can be checked against it: characters in, characters out, no shortcuts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tidy::test::reference {

// Code points of `utf8`, which must be valid UTF-8.
std::u32string decode_utf8(std::string_view utf8);
std::string encode_utf8(std::u32string_view text);

// Whitespace for trimming, as ICU classifies `c`: general category Zs, or
// bidirectional class WS, B or S. Where the target has no ICU, the 29 such
// characters written out (reference_unicode_table.cpp).
bool is_whitespace(char32_t c);

// ICU's full lowercase of `c` taken as a one-character string in the root locale,
// for the characters of the table's Unicode version (the others map to
// themselves); where the target has no ICU, the command's own table's, which
// the native builds check against ICU.
std::u32string lowercase(char32_t c);

// Every unique normalised word of `text`, in order of first appearance; the 1-based
// line of each word's first appearance goes to `first_lines` when given.
std::vector<std::u32string> collect_word_list(std::u32string_view text,
                                              std::vector<std::size_t>* first_lines = nullptr);

// `words` joined by ',', as UTF-8.
std::string join_words(const std::vector<std::u32string>& words);

// The words of valid UTF-8 `utf8` joined by ',', as UTF-8: what the command writes.
std::string collect_words(std::string_view utf8);

}  // namespace tidy::test::reference
