// Decoding tables asked of the system's converter at start-up, so that the
// common codesets convert to UTF-8 in one step and not through the converter's
// own two (to UCS-4, then to UTF-8). The converter stays the reference: a
// table holds only what the converter says, byte sequence by byte sequence,
// and whatever a table cannot stand for goes to the converter.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "buffer.h"
#include "os/convert.h"

namespace tidy {

// A single-byte codeset's decoding, byte by byte: each byte's UTF-8 (at most
// three bytes) in the low bytes and its length in the top one, 0 for a byte the
// codeset does not define.
struct ByteTable {
  std::uint32_t packed[256];
  // The same by byte of the entry, for a vector kernel's byte lookups:
  // lanes[k][b] is byte k of b's UTF-8 for k < 3, and its length for k = 3.
  std::uint8_t lanes[4][256];
  // Whether every ASCII byte stands for itself, so that a run of them is copied.
  bool ascii_as_is;
};

// The byte table of `codeset`, asked of its converter byte by byte, or nullptr
// where one cannot stand for it: a byte that starts a longer character, or
// that the converter holds back (CP1255, CP1258 and TCVN5712-1 compose a
// letter with the accent that follows).
std::shared_ptr<const ByteTable> byte_table(const std::string& codeset);

// A vector kernel of decode_by_table: decodes `bytes` by `table` a step of
// its own width (32 or 64 bytes) at a time from their start, while a step
// holds no byte the table leaves undefined, writing at `out`, which has room
// for three bytes a byte and 64 more; returns how many bytes it took, and
// leaves `out` past their text. A kernel may stop before any step it has no
// use for; decode_by_table's loop takes the rest.
using ByteTableKernel = std::size_t (*)(const ByteTable& table, std::string_view bytes, char*& out);

// In x86-64 builds only, and run only where kernels.h chooses them; the AVX2
// kernel takes tables whose ASCII stands for itself only.
std::size_t decode_table_avx2(const ByteTable& table, std::string_view bytes, char*& out);
std::size_t decode_table_avx512(const ByteTable& table, std::string_view bytes, char*& out);

// Decodes `bytes` by `table`, appending to `text`; stops at the first byte the
// table does not define. `kernel` takes what it can first, and the plain loop
// the rest: the same text and the same stop with any kernel or none (the
// codec passes chosen_kernels().decode_table).
Converted decode_by_table(const ByteTable& table, std::string_view bytes, Buffer& text, ByteTableKernel kernel);

// A multibyte codeset's decoding, for those whose characters are one byte or a
// lead byte and one more (GBK, Big5, EUC-KR, Shift_JIS), and longer ones too
// (EUC-JP's three bytes, EUC-TW's and GB18030's four), with no shift state.
// A table entry holds a character's UTF-8 in its low bytes (store_le32 order),
// whose first byte gives its length.
struct MultiByteTable {
  enum Kind : std::uint8_t { undefined, single, lead };
  Kind kind[256];
  // Where byte b's entries start in `entries`: at b for a byte that is a
  // character, whose entry it is; a lead byte's row of 256, by the next
  // byte, comes after those. With `next_mask`, 0xFF for a lead byte and 0
  // for another, entries[base[b] + (next & next_mask[b])] is the entry of
  // the character at b, one byte or two, with no branch.
  std::uint32_t base[256];
  std::uint8_t next_mask[256];
  // Each a character's UTF-8, or one of the two values below, which no pair's
  // single character can be; a byte that is not a character, or is U+0000,
  // has NOT_A_CHARACTER, and its kind tells which.
  std::vector<std::uint32_t> entries;
  static constexpr std::uint32_t NOT_A_CHARACTER = 0;
  static constexpr std::uint32_t LONGER = 1;  // the start of a longer sequence
  // GB18030's four-byte sequences of the Basic Multilingual Plane, 81 30 81 30
  // to 84 39 FE 39, by their place in that order (four_byte_index); 0 where the
  // converter decides. Empty for other codesets.
  std::vector<std::uint32_t> four;
  // For a lead byte, its row's place among the rows: base is 256 + 256 row.
  std::uint8_t row[256];
  bool ascii_as_is;
};

// The place of b[0, 4) among GB18030's four-byte sequences from 81 30 81 30,
// or -1 when they are not of that form or beyond the table.
inline long four_byte_index(const unsigned char* b, std::size_t table_size) {
  if (b[1] < 0x30 || b[1] > 0x39 || b[2] < 0x81 || b[2] > 0xFE || b[3] < 0x30 || b[3] > 0x39 || b[0] < 0x81) {
    return -1;
  }
  const std::size_t i = ((std::size_t(b[0] - 0x81) * 10 + (b[1] - 0x30)) * 126 + (b[2] - 0x81)) * 10 + (b[3] - 0x30);
  return i < table_size ? long(i) : -1;
}

// The multibyte table of `codeset`, or nullptr where the codeset is not one
// of those named above (a codeset with shift states, such as ISO-2022-JP, is
// never tabled) or its converter shows that a table cannot stand for it: a
// sequence that it holds back or turns into more than one character, as
// BIG5-HKSCS does with a letter and its accent.
std::shared_ptr<const MultiByteTable> multibyte_table(const std::string& codeset);

// A vector kernel of decode_by_multibyte_table: decodes `bytes` by `table`
// from their start, a step of 64 bytes at a time, while each step holds only
// ASCII, pairs and GB18030's four bytes that the table holds, writing at
// `out`, which has room for three bytes a byte and 64 more; returns how many
// bytes it took, always where a character starts, and leaves `out` past
// their text.
using MultiByteKernel = std::size_t (*)(const MultiByteTable& table, std::string_view bytes, char*& out);

// In builds with the AVX-512 kernels only, and run only where kernels.h
// chooses it.
std::size_t decode_multibyte_avx512(const MultiByteTable& table, std::string_view bytes, char*& out);

// Decodes `bytes` by `table`, appending to `text`, and hands a sequence the
// table does not hold to `converter` (of the same codeset), a character at a
// time; `kernel` takes what it can first, and the plain loop the steps it
// cannot, with the same text and the same stop. Stops as the converter would: before the first sequence the codeset
// does not define (Stop::invalid), or before one that the end of `bytes` cuts
// short (Stop::incomplete).
Converted decode_by_multibyte_table(const MultiByteTable& table, std::string_view bytes, Buffer& text,
                                    Converter& converter, MultiByteKernel kernel);

}  // namespace tidy
