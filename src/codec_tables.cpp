// Decoding tables asked of the system's converter, and decoding by them.
#include "codec_tables.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "byte_order.h"
#include "sizes.h"

namespace tidy {
namespace {

// How long the UTF-8 sequence is that starts with `first`.
inline std::size_t utf8_length(std::uint32_t entry) {
  const std::uint32_t first = entry & 0xFF;
  return std::size_t(1) + (first >= 0xC0) + (first >= 0xE0) + (first >= 0xF0);
}

// Asks the converter about byte sequences, each alone, from its initial state.
class Probe {
 public:
  explicit Probe(const std::string& codeset) : cd_("UTF-8", codeset) {}

  enum class Says { character, undefined, incomplete, unusable };

  // What `bytes` are: one character, whose UTF-8 is then in `entry`; not a
  // character; the start of a longer one; or something a table cannot hold
  // (more or less than one character, or anything held back).
  Says ask(std::string_view bytes, std::uint32_t& entry) {
    const Says says = ask_alone(bytes, entry);
    // Anything held back shows at the end of the stream; the end also resets
    // the converter for the next sequence.
    return held_back() ? Says::unusable : says;
  }

  // Fills entries[i] for each of the sequences of `width` bytes that `seqs`
  // holds one after another, by what `alone` makes of what the converter
  // says of each (false: no table can stand for the codeset). They are asked
  // in runs, one call for as many as convert whole to one character each,
  // since a call costs far more than a character; where a run stops, or
  // does not give each sequence one character, one by one. With
  // `stop_decides`, a sequence that a run stops at as not a character is
  // taken as such unasked: where the sequence alone decides (GB18030's four
  // bytes), not where the bytes after it could (a pair that may start four).
  // False too when anything is held back.
  template <typename Alone>
  bool fill(std::string_view seqs, std::size_t width, std::uint32_t* entries, bool stop_decides, Alone alone) {
    const std::size_t count = seqs.size() / width;
    std::size_t at = 0;
    while (at < count) {
      out_.clear();
      const Converted c = cd_.convert(seqs.substr(width * at), out_, false);
      std::size_t whole = c.stop / width;
      std::size_t alone_from = at + whole;
      if (c.stop % width != 0 || !split(whole, entries + at)) {
        alone_from = at;
      } else if (stop_decides && c.why == Converted::Stop::invalid && alone_from < count) {
        if (!alone(Says::undefined, 0, entries[alone_from])) return false;
        at = alone_from + 1;
        continue;
      }
      const std::size_t alone_to = std::min(at + whole + (c.why == Converted::Stop::done ? 0 : 1), count);
      for (std::size_t i = alone_from; i < alone_to; ++i) {
        std::uint32_t entry = 0;
        if (!alone(ask_alone(seqs.substr(width * i, width), entry), entry, entries[i])) return false;
      }
      at = std::max(alone_to, at + 1);
    }
    return !held_back();
  }

 private:
  Says ask_alone(std::string_view bytes, std::uint32_t& entry) {
    out_.clear();
    const Converted c = cd_.convert(bytes, out_, false);
    if (c.stop == 0 && c.why == Converted::Stop::invalid) return Says::undefined;
    if (c.stop == 0 && c.why == Converted::Stop::incomplete) return Says::incomplete;
    if (c.why != Converted::Stop::done || c.stop != bytes.size() || !split(1, &entry)) return Says::unusable;
    return Says::character;
  }

  bool held_back() {
    rest_.clear();
    return cd_.convert({}, rest_, true).why != Converted::Stop::done || !rest_.empty();
  }

  // Gives entries[0, count) the characters of out_, one each, all of it;
  // false when out_ holds another number of them, or a U+0000.
  bool split(std::size_t count, std::uint32_t* entries) const {
    const auto* u = reinterpret_cast<const unsigned char*>(out_.data());
    std::size_t k = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (k == out_.size()) return false;
      const std::size_t len = utf8_length(u[k]);
      if (k + len > out_.size() || (u[k] == 0 && count > 1)) return false;
      std::uint32_t entry = 0;
      for (std::size_t j = 0; j < len; ++j) entry |= std::uint32_t(u[k + j]) << (8 * j);
      entries[i] = entry;
      k += len;
    }
    return k == out_.size();
  }

  Converter cd_;
  Buffer out_, rest_;
};

}  // namespace

std::shared_ptr<const ByteTable> byte_table(const std::string& codeset) {
  auto table = std::make_shared<ByteTable>();
  table->ascii_as_is = true;
  Probe probe(codeset);
  for (unsigned b = 0; b < 256; ++b) {
    const char byte = char(b);
    std::uint32_t entry = 0;
    switch (probe.ask(std::string_view(&byte, 1), entry)) {
      case Probe::Says::undefined:
        table->packed[b] = 0;
        for (auto& lane : table->lanes) lane[b] = 0;
        if (b < 0x80) table->ascii_as_is = false;
        continue;
      case Probe::Says::incomplete:
      case Probe::Says::unusable:
        return nullptr;
      case Probe::Says::character:
        break;
    }
    const std::size_t length = utf8_length(entry);
    if (length > 3) return nullptr;
    table->packed[b] = entry | std::uint32_t(length) << 24;
    for (unsigned k = 0; k < 4; ++k) table->lanes[k][b] = std::uint8_t(table->packed[b] >> (8 * k));
    if (b < 0x80 && entry != b) table->ascii_as_is = false;
  }
  return table;
}

Converted decode_by_table(const ByteTable& table, std::string_view bytes, Buffer& text, ByteTableKernel kernel) {
  const std::size_t used = text.size();
  // Three bytes of UTF-8 at most for each, and the 64 that a kernel's store writes.
  text.resize(add_sizes(used, add_sizes(add_sizes(bytes.size(), bytes.size()), add_sizes(bytes.size(), 64))));
  char* const start = text.data() + used;
  char* o = start;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = kernel != nullptr ? kernel(table, bytes, o) : 0;
  // A block at a time, with no branch on any byte: where a word has a letter
  // beyond ASCII every few bytes, a branch on each is mispredicted too often.
  // A byte the table does not define stores nothing that counts; the block
  // that holds one is gone over again below, byte by byte, to find it.
  constexpr std::size_t BLOCK = 64;
  while (i + BLOCK <= n) {
    if (table.ascii_as_is) {
      std::uint64_t high = 0;
      for (std::size_t k = 0; k < BLOCK; k += 8) high |= load_le64(p + i + k);
      if ((high & 0x8080808080808080u) == 0) {
        std::memcpy(o, p + i, BLOCK);
        o += BLOCK;
        i += BLOCK;
        continue;
      }
    }
    // Its top bit set once any entry was 0: a defined one is below 2^26.
    std::uint32_t undefined = 0;
    char* b = o;
    for (std::size_t k = 0; k < BLOCK; ++k) {
      const std::uint32_t packed = table.packed[p[i + k]];
      undefined |= packed - 1;
      store_le32(b, packed);
      b += packed >> 24;
    }
    if (undefined >> 31 != 0) break;
    o = b;
    i += BLOCK;
  }
  for (; i < n; ++i) {
    const std::uint32_t packed = table.packed[p[i]];
    if (packed == 0) {
      text.resize(used + std::size_t(o - start));
      return {i, Converted::Stop::invalid};
    }
    store_le32(o, packed);
    o += packed >> 24;
  }
  text.resize(used + std::size_t(o - start));
  return {n, Converted::Stop::done};
}

std::shared_ptr<const MultiByteTable> multibyte_table(const std::string& codeset) {
  if (!may_table_multibyte(codeset)) return nullptr;
  auto table = std::make_shared<MultiByteTable>();
  table->ascii_as_is = true;
  table->entries.assign(256, MultiByteTable::NOT_A_CHARACTER);
  Probe probe(codeset);
  for (unsigned b = 0; b < 256; ++b) {
    const char byte = char(b);
    std::uint32_t entry = 0;
    table->base[b] = b;
    table->next_mask[b] = 0;
    table->row[b] = 0;
    switch (probe.ask(std::string_view(&byte, 1), entry)) {
      case Probe::Says::undefined:
        table->kind[b] = MultiByteTable::undefined;
        break;
      case Probe::Says::character:
        // Room for the output is three bytes a byte (decode_by_multibyte_table).
        if (utf8_length(entry) > 3) return nullptr;
        table->kind[b] = MultiByteTable::single;
        table->entries[b] = entry;
        break;
      case Probe::Says::incomplete:
        table->kind[b] = MultiByteTable::lead;
        table->row[b] = std::uint8_t((table->entries.size() - 256) / 256);
        table->base[b] = std::uint32_t(table->entries.size());
        table->next_mask[b] = 0xFF;
        table->entries.resize(table->entries.size() + 256);
        break;
      case Probe::Says::unusable:
        return nullptr;
    }
    if (b < 0x80 && (table->kind[b] != MultiByteTable::single || entry != b)) table->ascii_as_is = false;
  }
  std::string pairs(512, '\0');
  for (unsigned t = 0; t < 256; ++t) pairs[2 * t + 1] = char(t);
  for (unsigned b = 0; b < 256; ++b) {
    if (table->kind[b] != MultiByteTable::lead) continue;
    for (unsigned t = 0; t < 256; ++t) pairs[2 * t] = char(b);
    const bool usable = probe.fill(pairs, 2, table->entries.data() + table->base[b], false,
                                   [](Probe::Says says, std::uint32_t entry, std::uint32_t& to) {
                                     switch (says) {
                                       case Probe::Says::undefined:
                                         to = MultiByteTable::NOT_A_CHARACTER;
                                         return true;
                                       case Probe::Says::incomplete:
                                         to = MultiByteTable::LONGER;
                                         return true;
                                       case Probe::Says::character:
                                         to = entry;
                                         return entry != MultiByteTable::NOT_A_CHARACTER &&
                                                entry != MultiByteTable::LONGER;
                                       case Probe::Says::unusable:
                                         break;
                                     }
                                     return false;
                                   });
    if (!usable) return nullptr;
  }
  // GB18030's four-byte sequences of the BMP: its letters beyond GBK, such as
  // the capitals with accents, are common in text. Those beyond the BMP, rare
  // in text, go to the converter, and so does any of these that is not one
  // character.
  if (table->kind[0x81] == MultiByteTable::lead &&
      table->entries[table->base[0x81] + 0x30] == MultiByteTable::LONGER) {
    table->four.assign(std::size_t(4) * 10 * 126 * 10, 0);
    std::string seqs(4 * table->four.size(), '\0');
    for (std::size_t i = 0; i < table->four.size(); ++i) {
      seqs[4 * i] = char(0x81 + i / 12600);
      seqs[4 * i + 1] = char(0x30 + i / 1260 % 10);
      seqs[4 * i + 2] = char(0x81 + i / 10 % 126);
      seqs[4 * i + 3] = char(0x30 + i % 10);
    }
    const bool usable = probe.fill(seqs, 4, table->four.data(), true, [](Probe::Says says, std::uint32_t entry, std::uint32_t& to) {
      to = says == Probe::Says::character ? entry : 0;
      return true;
    });
    if (!usable) return nullptr;
  }
  return table;
}

Converted decode_by_multibyte_table(const MultiByteTable& table, std::string_view bytes, Buffer& text,
                                    Converter& converter, MultiByteKernel kernel) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  // Output goes to o; text's size is the end of what is written only at the
  // converter's turns and on return. Three bytes of UTF-8 at most for each byte
  // (a pair or four bytes make at most four), and the 64 that a kernel's store writes.
  std::size_t used = text.size();
  text.resize(add_sizes(used, add_sizes(add_sizes(n, n), add_sizes(n, 64))));
  // o stays in a register: the kernel writes through a copy, finish is
  // handed it, and only the lambdas below, inlined, refer to it.
  char* o = text.data() + used;
  const auto finish = [&text](char* end, std::size_t stop, Converted::Stop why) {
    text.resize(std::size_t(end - text.data()));
    return Converted{stop, why};
  };
  const auto put = [&o](std::uint32_t e) {
    store_le32(o, e);
    o += utf8_length(e);
  };
  // Takes GB18030's four bytes at i where all four are there and the table
  // holds their character; false where the rest must decide.
  const auto take_four = [&]() {
    if (i + 4 > n) return false;
    const long k = four_byte_index(p + i, table.four.size());
    if (k < 0 || table.four[std::size_t(k)] == 0) return false;
    put(table.four[std::size_t(k)]);
    i += 4;
    return true;
  };
  // Where the kernel is asked again: past the step it could not take.
  std::size_t resume = kernel != nullptr ? 0 : SIZE_MAX;
  for (;;) {
    if (i >= resume) {
      char* out = o;
      i += kernel(table, bytes.substr(i), out);
      o = out;
      resume = i + 64;
    }
    // The common case, with room to read ahead: ASCII eight bytes at a time,
    // then the character after them, one byte or two, by one lookup.
    if (table.ascii_as_is) {
      while (i + 9 <= n && i < resume) {
        const std::uint64_t high = load_le64(p + i) & 0x8080808080808080u;
        std::memcpy(o, p + i, 8);
        if (high == 0) {
          o += 8;
          i += 8;
          continue;
        }
        const auto ascii = std::size_t(std::countr_zero(high)) / 8;
        o += ascii;
        i += ascii;
        const unsigned b = p[i];
        const std::uint32_t e = table.entries[table.base[b] + (p[i + 1] & table.next_mask[b])];
        if (e > MultiByteTable::LONGER) {
          put(e);
          if (table.next_mask[b] != 0) [[likely]] {
            i += 2;
          } else {
            ++i;
          }
          continue;
        }
        // GB18030's four bytes, common in its Latin text, without leaving
        // the loop.
        if (e == MultiByteTable::NOT_A_CHARACTER || !take_four()) break;
      }
    }
    // Anything else, a character at a time.
    if (i == n) return finish(o, n, Converted::Stop::done);
    const unsigned b = p[i];
    if (table.kind[b] == MultiByteTable::single) {
      put(table.entries[b]);
      ++i;
      continue;
    }
    if (table.kind[b] == MultiByteTable::undefined) return finish(o, i, Converted::Stop::invalid);
    if (i + 1 == n) return finish(o, i, Converted::Stop::incomplete);
    const std::uint32_t pair = table.entries[table.base[b] + p[i + 1]];
    if (pair > MultiByteTable::LONGER) {
      put(pair);
      i += 2;
      continue;
    }
    if (pair == MultiByteTable::NOT_A_CHARACTER) return finish(o, i, Converted::Stop::invalid);
    if (take_four()) continue;
    // A longer sequence the table does not hold: the converter takes the
    // next few bytes, which hold at least the character, from its initial
    // state, since none of these codesets has another.
    used = std::size_t(o - text.data());
    text.resize(used);
    const std::size_t window = std::min<std::size_t>(8, n - i);
    const Converted c = converter.convert(bytes.substr(i, window), text, false);
    if (c.stop == 0) {
      const bool cut = c.why == Converted::Stop::incomplete && window == n - i;
      return Converted{i, cut ? Converted::Stop::incomplete : Converted::Stop::invalid};
    }
    i += c.stop;
    used = text.size();
    text.resize(add_sizes(used, add_sizes(add_sizes(n - i, n - i), add_sizes(n - i, 64))));
    o = text.data() + used;
  }
}

}  // namespace tidy
