// The reference model's Unicode data from ICU, which the command's own table
// was generated from but shares no code with.
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <stdexcept>
#include <string>

#include "reference_model.h"

namespace reference {

bool is_whitespace(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  const UCharDirection dir = u_charDirection(cp);
  return u_charType(cp) == U_SPACE_SEPARATOR || dir == U_WHITE_SPACE_NEUTRAL ||
         dir == U_BLOCK_SEPARATOR || dir == U_SEGMENT_SEPARATOR;
}

std::u32string lowercase(char32_t c) {
  // A single character has no neighbours, so ICU's context rules (final sigma) can
  // never fire, and the root locale "" has no language rules.
  const auto one = static_cast<UChar32>(c);
  UErrorCode status = U_ZERO_ERROR;
  UChar src[2];
  int32_t src_len = 0;
  u_strFromUTF32(src, 2, &src_len, &one, 1, &status);
  UChar dst[16];
  const int32_t dst_len = u_strToLower(dst, 16, src, src_len, "", &status);
  UChar32 lower[16];
  int32_t lower_len = 0;
  u_strToUTF32(lower, 16, &lower_len, dst, dst_len, &status);
  if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU cannot lowercase: ") + u_errorName(status));
  std::u32string out;
  for (int32_t i = 0; i < lower_len; ++i) out.push_back(static_cast<char32_t>(lower[i]));
  return out;
}

}  // namespace reference
