// The 29 characters trimmed from the ends of a word, written out by hand, so
// that the tests and the generators of test text need neither the code under
// test nor ICU to know them; unicode_test checks this list against ICU.
#pragma once

namespace tidy::test {

inline constexpr char32_t WHITESPACE[] = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x001C, 0x001D, 0x001E, 0x001F, 0x0020,
    0x0085, 0x00A0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
    0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};

}  // namespace tidy::test
