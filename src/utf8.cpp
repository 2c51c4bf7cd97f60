// Strict UTF-8 validation: the vector checks' choice and the portable walk that
// finds an error's place.
#include "utf8.h"

#include <atomic>
#include <cstdint>
#include <vector>

#include "byte_order.h"
#include "kernels.h"
#include "threads.h"

namespace tidy {
namespace {

constexpr std::size_t PARALLEL_FROM = std::size_t(1) << 20;

// Length of the well-formed sequence at s[0..avail), or minus the length of its
// maximal ill-formed subpart. The ranges are those of the Unicode table of
// well-formed byte sequences.
int sequence_at(const unsigned char* s, std::size_t avail) {
  const unsigned char b0 = s[0];
  if (b0 < 0x80) return 1;
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int i = 1; i <= need; ++i) {
    if (std::size_t(i) >= avail) return -i;
    const unsigned char b = s[i];
    if (b < lo || b > hi) return -i;
    lo = 0x80;
    hi = 0xBF;
  }
  return need + 1;
}

}  // namespace

namespace {

// The pieces a large text is checked in, a core taking the next one left: small
// enough that neither core waits long for the other at the end, or for a
// helper that is slow to start.
constexpr std::size_t PIECE = std::size_t(256) << 10;

// Where the pieces of `bytes` start, and its size last: each before a byte that
// is not a continuation, so that a valid whole makes valid pieces and an error
// keeps its offset and length. A place with no such byte near it (only in
// invalid text) joins its two pieces.
std::vector<std::size_t> piece_starts(std::string_view bytes) {
  std::vector<std::size_t> starts{0};
  for (std::size_t at = PIECE; at < bytes.size(); at += PIECE) {
    for (std::size_t cut = at; cut > at - 4; --cut) {
      if ((static_cast<unsigned char>(bytes[cut]) & 0xC0) != 0x80) {
        starts.push_back(cut);
        break;
      }
    }
  }
  starts.push_back(bytes.size());
  return starts;
}

// The vector check's verdict. Valid pieces make a valid whole wherever they
// are cut.
bool is_valid(Utf8Check check, std::string_view bytes) {
  if (bytes.size() < PARALLEL_FROM) return check(bytes);
  const std::vector<std::size_t> starts = piece_starts(bytes);
  std::atomic<bool> valid{true};
  on_two_cores_pieces(starts.size() - 1, [&](std::size_t i) {
    if (valid.load(std::memory_order_relaxed) && !check(bytes.substr(starts[i], starts[i + 1] - starts[i]))) {
      valid.store(false, std::memory_order_relaxed);
    }
  });
  return valid.load();
}

// The portable walk: the first piece's error is the first, moved by where the
// piece starts.
std::optional<Utf8Error> find_invalid(std::string_view bytes) {
  if (bytes.size() < PARALLEL_FROM) return find_invalid_utf8_portable(bytes);
  const std::vector<std::size_t> starts = piece_starts(bytes);
  std::vector<std::optional<Utf8Error>> errors(starts.size() - 1);
  on_two_cores_pieces(errors.size(), [&](std::size_t i) {
    errors[i] = find_invalid_utf8_portable(bytes.substr(starts[i], starts[i + 1] - starts[i]));
  });
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (errors[i]) return Utf8Error{errors[i]->offset + starts[i], errors[i]->length};
  }
  return std::nullopt;
}

}  // namespace

std::optional<Utf8Error> find_invalid_utf8(std::string_view bytes) {
  // The vector check settles the common case, valid text, at a fraction of the
  // portable walk's cost; on a verdict of invalid the walk finds the exact place.
  static const Utf8Check check = chosen_kernels().validate_utf8;
  if (check != nullptr && is_valid(check, bytes)) return std::nullopt;
  return find_invalid(bytes);
}

std::optional<Utf8Error> find_invalid_utf8_portable(std::string_view bytes) {
  constexpr std::uint64_t ONES = 0x0101010101010101u;
  constexpr std::uint64_t HIGHS = 0x8080808080808080u;
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  // Eight bytes at a time while they hold ASCII and two-byte characters only,
  // the text of most paragraphs, checked with word-wide arithmetic; whatever
  // else is there goes to the general walk, which also finds an error's place.
  bool carry = false;  // s[i - 1] is a two-byte lead, and s[i] must continue it
  while (i + 8 <= n) {
    const std::uint64_t w = load_le64(s + i);
    const std::uint64_t high = w & HIGHS;
    // Continuation bytes are 10xxxxxx, leads 11xxxxxx, two-byte leads 110xxxxx
    // but C0 and C1, whose low five bits are below two. There is no early way
    // out for ASCII: in mixed text, whether eight bytes are all ASCII is a guess
    // the branch predictor loses.
    const std::uint64_t cont = high & ~(w << 1);
    const std::uint64_t lead = high & (w << 1);
    const std::uint64_t low5 = w & (ONES * 0x1E);
    const std::uint64_t two = lead & ~(w << 2) & ~(~(((low5 & ~HIGHS) + ~HIGHS) | low5) & HIGHS);
    const std::uint64_t expected = two << 8 | (carry ? 0x80u : 0u);
    if (lead == two && cont == expected) {
      carry = (two >> 63) != 0;
      i += 8;
      continue;
    }
    // From the last character boundary to past these eight bytes, the long way.
    std::size_t j = carry ? i - 1 : i;
    while (j < i + 8) {
      const int len = sequence_at(s + j, n - j);
      if (len < 0) return Utf8Error{j, std::size_t(-len)};
      j += std::size_t(len);
    }
    i = j;
    carry = false;
  }
  if (carry) --i;
  while (i < n) {
    const int len = sequence_at(s + i, n - i);
    if (len < 0) return Utf8Error{i, std::size_t(-len)};
    i += std::size_t(len);
  }
  return std::nullopt;
}

}  // namespace tidy
