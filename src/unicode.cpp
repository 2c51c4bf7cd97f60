// Lowercasing through ICU's case data.
#include "unicode.h"

#include <unicode/uchar.h>

namespace tidy {

int lowercase_full(char32_t c, char32_t out[2]) {
  // U+0130 is the only character whose unconditional full lowercase mapping differs
  // from the simple one; the other special cases (final sigma, Lithuanian, Turkish
  // and Azeri) depend on context or language and never apply here. A test walks
  // every code point against ICU's full lowercasing to keep this true.
  if (c == 0x130) {
    out[0] = U'i';
    out[1] = 0x307;
    return 2;
  }
  out[0] = char32_t(u_tolower(UChar32(c)));
  return 1;
}

}  // namespace tidy
