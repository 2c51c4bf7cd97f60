// Lowercasing through a table generated from ICU's case data at build time.
#include "unicode.h"

#include "lower_table.h"

namespace tidy {

int lowercase_full(char32_t c, char32_t out[2]) {
  // U+0130 is the only character whose unconditional full lowercase mapping differs
  // from the simple one; the other special cases (final sigma, Lithuanian, Turkish
  // and Azeri) depend on context or language and never apply here. The table's
  // generator refuses any other, and a test walks every code point against ICU.
  if (c == 0x130) {
    out[0] = U'i';
    out[1] = 0x307;
    return 2;
  }
  if (c > 0x10FFFF) {
    out[0] = c;
    return 1;
  }
  out[0] = char32_t(std::int32_t(c) + LOWER_DELTA[LOWER_BLOCK[c >> 8]][c & 0xFF]);
  return 1;
}

}  // namespace tidy
