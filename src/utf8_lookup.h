// The tables of the vector UTF-8 checks (utf8_avx2.cpp, utf8_avx512.cpp), after
// the lookup method of Keiser and Lemire: three nibble tables classify each pair
// of adjacent bytes, by the high and low nibble of the first and the high nibble
// of the second; a class that all three give is an error, but for TWO_CONTS,
// which a further check settles for the third and fourth bytes of long
// sequences. Each check shuffles them within its 16-byte lanes.
#pragma once

#include <cstdint>

namespace tidy::utf8_lookup {

// Error classes of a byte pair (previous byte, this byte).
inline constexpr std::uint8_t TOO_SHORT = 1 << 0;   // lead or ASCII, then a continuation expected
inline constexpr std::uint8_t TOO_LONG = 1 << 1;    // ASCII, then a continuation
inline constexpr std::uint8_t OVERLONG_3 = 1 << 2;  // E0 80..9F
inline constexpr std::uint8_t TOO_LARGE = 1 << 3;   // F4 90..BF, F5..FF
inline constexpr std::uint8_t SURROGATE = 1 << 4;   // ED A0..BF
inline constexpr std::uint8_t OVERLONG_2 = 1 << 5;  // C0, C1
inline constexpr std::uint8_t TOO_LARGE_1000 = 1 << 6;
inline constexpr std::uint8_t OVERLONG_4 = 1 << 6;  // F0 80..8F
inline constexpr std::uint8_t TWO_CONTS = 1 << 7;   // two continuations, unless inside a long sequence
inline constexpr std::uint8_t CARRY = TOO_SHORT | TOO_LONG | TWO_CONTS;

// By the high nibble of the first byte of the pair.
alignas(16) inline constexpr std::uint8_t BYTE_1_HIGH[16] = {
    TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG,
    TWO_CONTS, TWO_CONTS, TWO_CONTS, TWO_CONTS, TOO_SHORT | OVERLONG_2, TOO_SHORT,
    TOO_SHORT | OVERLONG_3 | SURROGATE, TOO_SHORT | TOO_LARGE | TOO_LARGE_1000 | OVERLONG_4};

// By the low nibble of the first byte.
alignas(16) inline constexpr std::uint8_t BYTE_1_LOW[16] = {
    CARRY | OVERLONG_3 | OVERLONG_2 | OVERLONG_4, CARRY | OVERLONG_2, CARRY, CARRY,
    CARRY | TOO_LARGE, CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000 | SURROGATE, CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000};

// By the high nibble of the second byte.
alignas(16) inline constexpr std::uint8_t BYTE_2_HIGH[16] = {
    TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT,
    TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE_1000 | OVERLONG_4,
    TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE,
    TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE,
    TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE, TOO_SHORT, TOO_SHORT,
    TOO_SHORT, TOO_SHORT};

}  // namespace tidy::utf8_lookup
