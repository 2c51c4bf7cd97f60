// The locale's text encoding: UTF-8 and ASCII are checked in place, every other
// codeset goes through a table (codec_tables.h) or the system's converter.
#include "codec.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "codec_tables.h"
#include "kernels.h"
#include "os/convert.h"
#include "normalise.h"
#include "unicode.h"
#include "utf8.h"

namespace tidy {
namespace {

// How many bytes from `offset` make the sequence the converter rejects: the
// shortest run that is not merely incomplete, at most four bytes.
std::size_t rejected_length(const std::string& codeset, std::string_view bytes, std::size_t offset) {
  // `offset` must not exceed bytes.size(), or the subtraction wraps. Near the end fewer than four
  // bytes remain, and that remainder becomes the limit.
  const std::size_t avail = std::min<std::size_t>(4, bytes.size() - offset);
  // Tries 1, 2, then 3 bytes. If one byte is incomplete but two are refused, the answer is 2. The
  // full `avail` is never tried: it is the answer once every shorter run proved merely incomplete.
  for (std::size_t len = 1; len < avail; ++len) {
    // A new converter for each length, so that no state from the shorter attempt carries over.
    Converter cd("UTF-8", codeset);
    std::string scratch;
    if (cd.convert(bytes.substr(offset, len), scratch).why != Converted::Stop::incomplete) return len;
  }
  return avail;
}

}  // namespace

std::optional<Failure> codeset_failure(const std::string& codeset) {
  // UTF-8 and ASCII never need the system's converter, so they cannot fail here.
  if (codeset_kind(codeset) != CodesetKind::converted) return std::nullopt;
  const auto why = conversion_missing(codeset);
  if (!why) return std::nullopt;
  return Failure{EXIT_OSERR, "error", "the locale's " + codeset_title(codeset) + " cannot be converted on this system: " + *why};
}

// Whether the codeset `table` decodes encodes the lowercase of each character
// it decodes, as collection lowercases it.
bool Codec::encodes_its_lowercase(const ByteTable& table) const {
  std::string lowered;
  for (int b = 0; b < 256; ++b) {
    // Lane 3 holds the length of the byte's UTF-8 form and lanes 0 to 2 its bytes. Length 0 marks
    // a byte that decodes to nothing, which has no lowercase to test.
    const std::size_t len = table.lanes[3][b];
    if (len == 0) continue;
    char utf8[4] = {};
    for (std::size_t k = 0; k < len; ++k) utf8[k] = char(table.lanes[k][b]);
    char out[normalised_room(3)];
    const char* const end = normalise(utf8, utf8 + len, out, TWO_BYTE_LOWER.packed);
    lowered.append(out, std::size_t(end - out));
  }
  // All lowercase forms are encoded in one go, as a single failure decides the answer. encode()
  // depends on kind_ and name_, so the constructor must set both before it calls this.
  return !encode(lowered).error;
}

// `codeset` is moved from, so everything after reads name_. Members are initialised in declaration
// order, so name_ must stay declared before title_.
Codec::Codec(std::string codeset) : name_(std::move(codeset)), title_(codeset_title(name_)) {
  switch (codeset_kind(name_)) {
    case CodesetKind::utf8:
      kind_ = Kind::utf8;
      break;
    case CodesetKind::ascii:
      kind_ = Kind::ascii;
      break;
    case CodesetKind::converted:
      kind_ = Kind::converted;
      // An initialised variable without braces is allowed only because this is the last case; a
      // label added below it would not compile.
      Converter probe("UTF-8", name_);
      table_ = byte_table(name_);
      // Only the empty holder is made here. The table itself is built on the first call of
      // multibyte_table() that gets to it.
      if (table_ == nullptr) multibyte_ = std::make_shared<LazyTable>();
      // GB18030 covers all of Unicode, so it can encode any lowercase. Without a byte table the
      // answer is unknown and taken as true; that test must come first, as the next one
      // dereferences table_.
      may_lack_lowercase_ = name_ != "GB18030" && (table_ == nullptr || !encodes_its_lowercase(*table_));
      break;
  }
}

// `expected` is the starting count, so a stream announced as large reaches TABLES_FROM on its
// first piece. table_ is a raw pointer to the codec's table, which must outlive the stream.
Codec::Stream::Stream(const Codec& codec, std::uint64_t expected)
    : codec_(codec), table_(codec.table_.get()), converted_(expected) {
  if (table_ == nullptr) converter_ = std::make_unique<Converter>("UTF-8", codec.name_);
}

const MultiByteTable* Codec::multibyte_table(bool* busy) const {
  if (multibyte_ == nullptr) return nullptr;
  LazyTable& lazy = *multibyte_;
  // The acquire pairs with the release store below, so whoever sees `ready` also sees the finished
  // table. Ready with a null table means that this codeset has none.
  if (lazy.ready.load(std::memory_order_acquire)) return lazy.table.get();
  // Two that come at once may both wait on the lock; later ones see the claim.
  if (busy != nullptr && lazy.claimed.load(std::memory_order_acquire)) {
    *busy = true;
    // Null with *busy set means "not yet"; null without it means there is no table. A caller that
    // passes no `busy` waits on the lock instead.
    return nullptr;
  }
  const std::lock_guard<std::mutex> lock(lazy.building);
  lazy.claimed.store(true, std::memory_order_release);
  // Checked again because another thread may have built the table while this one waited. Relaxed
  // is enough, as the mutex already orders the two.
  if (!lazy.ready.load(std::memory_order_relaxed)) {
    lazy.table = tidy::multibyte_table(name_);
    // Must follow the assignment of the table, since readers on the fast path take no lock.
    lazy.ready.store(true, std::memory_order_release);
  }
  return lazy.table.get();
}

Converted Codec::Stream::convert(std::string_view bytes, Buffer& text, bool last) {
  if (table_ != nullptr) return decode_by_table(*table_, bytes, text, chosen_kernels().decode_table);
  if (multibyte_ == nullptr && !settled_) {
    converted_ += bytes.size();
    if (converted_ >= Codec::TABLES_FROM) {
      bool busy = false;
      multibyte_ = codec_.multibyte_table(&busy);
      // If another thread is still building, this stays false: the current piece goes through the
      // converter and the next one asks again. Any other answer, even null, is final.
      settled_ = !busy;
    }
  }
  if (multibyte_ != nullptr) {
    return decode_by_multibyte_table(*multibyte_, bytes, text, *converter_, chosen_kernels().decode_multibyte);
  }
  return converter_->convert(bytes, text, last);
}

std::optional<BadSequence> Codec::check(std::string_view bytes) const {
  if (kind_ == Kind::ascii) {
    const auto it = std::find_if(bytes.begin(), bytes.end(), [](char c) { return c & 0x80; });
    if (it == bytes.end()) return std::nullopt;
    return BadSequence{std::size_t(it - bytes.begin()), 1};
  }
  if (auto bad = find_invalid_utf8(bytes)) return BadSequence{bad->offset, bad->length};
  return std::nullopt;
}

std::string Codec::rejected(std::string_view bytes, std::size_t offset) const {
  return std::string(bytes.substr(offset, rejected_length(name_, bytes, offset)));
}

Encoded Codec::encode(std::string_view text) const {
  Encoded out;
  std::size_t stop = text.size();
  switch (kind_) {
    case Kind::utf8:
      out.bytes = text;
      break;
    // Stops at the first byte with its high bit set: for "né" `stop` is 1 and the error names
    // U+00E9.
    case Kind::ascii:
      stop = std::size_t(std::find_if(text.begin(), text.end(), [](char c) { return c & 0x80; }) -
                         text.begin());
      if (stop == text.size()) out.bytes = text;
      break;
    case Kind::converted: {
      Converter cd(name_, "UTF-8");
      stop = cd.convert(text, out.bytes).stop;
      break;
    }
  }
  // `stop` short of the end means failure. It must lie on the first byte of a character for the
  // decoding below, and the partial output is dropped so that an error never comes with bytes.
  if (stop < text.size()) {
    int len = 0;
    out.error = EncodeError{stop, utf8_decode(text.data() + stop, len)};
    out.bytes.clear();
  }
  return out;
}

std::string hex_bytes(std::string_view bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    // The cast matters where char is signed: 0xFF would be negative and index before the table.
    // The bytes 0A FF give "0A FF", and empty input gives an empty string.
    out.push_back(digits[static_cast<unsigned char>(c) >> 4]);
    out.push_back(digits[static_cast<unsigned char>(c) & 0xF]);
  }
  return out;
}

}  // namespace tidy
