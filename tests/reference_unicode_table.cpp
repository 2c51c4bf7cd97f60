// The reference model's Unicode data where the target has no ICU, as a build
// for Windows has not: whitespace as the 29 characters written out by hand,
// and the lowercase form from the command's own table, which every native
// build checks against ICU code point by code point. All the rest of the
// model, the lines, the commas, the apostrophes, the trimming and the
// repeats, is checked as anywhere.
#include "reference_model.h"

#include "unicode.h"

namespace reference {

bool is_whitespace(char32_t c) {
  static constexpr char32_t WHITESPACE[] = {
      0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1D,   0x1E,   0x1F,   0x20,
      0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
      0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (const char32_t w : WHITESPACE) {
    if (w == c) return true;
  }
  return false;
}

std::u32string lowercase(char32_t c) {
  char32_t lower[2];
  const int n = tidy::lowercase_full(c, lower);
  return std::u32string(lower, lower + n);
}

}  // namespace reference
