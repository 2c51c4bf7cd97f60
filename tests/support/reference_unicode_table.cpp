// The reference model's Unicode data where the target has no ICU, as a build
// for Windows has not: whitespace as the 29 characters written out by hand
// (whitespace_table.h), and the lowercase form from the command's own table,
// both of which every native build checks against ICU code point by code
// point (unicode_test.cpp). All the rest of the model, the lines, the commas,
// the apostrophes, the trimming and the repeats, is checked as anywhere.
#include "reference_model.h"

#include "unicode.h"
#include "whitespace_table.h"

namespace tidy::test::reference {

bool is_whitespace(char32_t c) {
  for (const char32_t w : tidy::test::WHITESPACE) {
    if (w == c) return true;
  }
  return false;
}

std::u32string lowercase(char32_t c) {
  char32_t lower[2];
  const int n = tidy::lowercase_full(c, lower);
  return std::u32string(lower, lower + n);
}

}  // namespace tidy::test::reference
