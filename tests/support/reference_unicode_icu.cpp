// The reference model's Unicode data from ICU, which the command's own table
// was generated from but shares no code with, as of the table's Unicode
// version (unicode_age.h): a character a later Unicode added maps to itself, as
// the table has it, so that the model agrees with the command under any newer
// ICU.
#include "reference_model.h"

#include "icu_case.h"
#include "unicode.h"
#include "unicode_age.h"

namespace tidy::test::reference {

bool is_whitespace(char32_t c) { return icu::is_whitespace(c); }

std::u32string lowercase(char32_t c) {
  if (!table_assigns(c)) {
    if (icu_version() >= table_version()) return std::u32string{c};
    // An ICU older than the table does not know the characters in between:
    // for them the table's own forms stand, which unicode_test says it cannot
    // check here.
    char32_t lower[2];
    return std::u32string(lower, std::size_t(tidy::lowercase_full(c, lower)));
  }
  // A single character has no neighbours, so ICU's context rules (final sigma)
  // can never fire, and the root locale has no language rules.
  return icu_lowercase(c);
}

}  // namespace tidy::test::reference
