// The locale's text encoding: UTF-8 and ASCII are checked in place, every other
// codeset goes through the system's converter.
#include "codec.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "byte_order.h"
#include "convert.h"
#include "sizes.h"
#include "text.h"
#include "two_cores.h"
#include "unicode.h"
#include "utf8.h"

namespace tidy {
namespace {

// How many bytes from `offset` make the sequence the converter rejects: the
// shortest run that is not merely incomplete, at most four bytes.
std::size_t rejected_length(const std::string& codeset, std::string_view bytes, std::size_t offset) {
  const std::size_t avail = std::min<std::size_t>(4, bytes.size() - offset);
  for (std::size_t len = 1; len < avail; ++len) {
    Converter cd("UTF-8", codeset);
    std::string scratch;
    if (cd.convert(bytes.substr(offset, len), scratch).why != Converted::Stop::incomplete) return len;
  }
  return avail;
}

// From this size on, a text is converted in two halves on two cores.
constexpr std::size_t PARALLEL_FROM = std::size_t(1) << 20;

// `bytes` converted from `codeset` to UTF-8 in two halves, one on each core, cut
// after a line feed near the middle; nullopt for a small text, one with no line
// feed past the middle, or one that either half does not convert whole, which
// the caller then converts in one piece to find the error. A line feed is a
// character of its own in every codeset a locale can use: the bytes that follow
// a lead byte start at 0x30 (GB18030's digits), above it.
std::optional<Buffer> convert_on_two_cores(const std::string& codeset, std::string_view bytes) {
  if (bytes.size() < PARALLEL_FROM) return std::nullopt;
  const std::size_t newline = bytes.find('\n', bytes.size() / 2);
  if (newline == std::string_view::npos) return std::nullopt;
  const std::size_t cut = newline + 1;
  Buffer first, second;
  bool first_whole = false, second_whole = false;
  on_two_cores(
      [&] {
        Converter cd("UTF-8", codeset);
        first_whole = cd.convert(bytes.substr(0, cut), first).why == Converted::Stop::done;
      },
      [&] {
        Converter cd("UTF-8", codeset);
        second_whole = cd.convert(bytes.substr(cut), second).why == Converted::Stop::done;
      });
  if (!first_whole || !second_whole) return std::nullopt;
  const std::size_t joined = first.size();
  first.resize(joined + second.size());
  std::memcpy(first.data() + joined, second.data(), second.size());
  return first;
}

}  // namespace

std::optional<Failure> codeset_failure(const std::string& codeset) {
  if (codeset_kind(codeset) != CodesetKind::converted) return std::nullopt;
  const auto why = conversion_missing(codeset);
  if (!why) return std::nullopt;
  return Failure{EXIT_OSERR, "error", "the locale's " + codeset_title(codeset) + " cannot be converted on this system: " + *why};
}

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
      Converter probe("UTF-8", name_);
      table_ = byte_table(name_);
      if (table_ == nullptr) multibyte_ = std::make_shared<LazyTable>();
      break;
  }
}

Codec::Stream::Stream(const Codec& codec) : codec_(codec), table_(codec.table_.get()) {
  if (table_ == nullptr) converter_ = std::make_unique<Converter>("UTF-8", codec.name_);
}

const MultiByteTable* Codec::multibyte_table() const {
  if (multibyte_ == nullptr) return nullptr;
  std::call_once(multibyte_->built, [this] { multibyte_->table = tidy::multibyte_table(name_); });
  return multibyte_->table.get();
}

Converted Codec::Stream::convert(std::string_view bytes, Buffer& text, bool last) {
  if (table_ != nullptr) return decode_by_table(*table_, bytes, text);
  if (multibyte_ == nullptr && converted_ < Codec::TABLES_FROM) {
    converted_ += bytes.size();
    if (converted_ >= Codec::TABLES_FROM) multibyte_ = codec_.multibyte_table();
  }
  if (multibyte_ != nullptr) return decode_by_multibyte_table(*multibyte_, bytes, text, *converter_);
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

Decoded Codec::decode(Buffer input) const {
  Decoded out;
  const std::string_view bytes = input.view();
  switch (kind_) {
    case Kind::utf8:
      if (auto bad = find_invalid_utf8(bytes)) {
        out.error = DecodeError{bad->offset, line_at(bytes, bad->offset),
                                std::string(bytes.substr(bad->offset, bad->length))};
      } else {
        out.text = std::move(input);
      }
      return out;
    case Kind::ascii: {
      const auto it = std::find_if(bytes.begin(), bytes.end(), [](char c) { return c & 0x80; });
      if (it != bytes.end()) {
        const auto at = std::size_t(it - bytes.begin());
        out.error = DecodeError{at, line_at(bytes, at), std::string(bytes.substr(at, 1))};
      } else {
        out.text = std::move(input);
      }
      return out;
    }
    case Kind::converted:
      break;
  }
  if (table_ != nullptr) {
    Buffer text;
    const Converted c = decode_by_table(*table_, bytes, text);
    if (c.why != Converted::Stop::done) {
      out.error = DecodeError{c.stop, line_at(text.view(), text.size()), std::string(bytes.substr(c.stop, 1))};
    } else {
      out.text = std::move(text);
    }
    return out;
  }
  if (auto text = convert_on_two_cores(name_, bytes)) {
    out.text = std::move(*text);
    return out;
  }
  Converter cd("UTF-8", name_);
  Buffer text;
  const auto [stop, why] = cd.convert(bytes, text);
  if (why != Converted::Stop::done) {
    // Everything before the stop converted, so the line is counted in the text.
    out.error = DecodeError{stop, line_at(text.view(), text.size()),
                            std::string(bytes.substr(stop, rejected_length(name_, bytes, stop)))};
  } else {
    out.text = std::move(text);
  }
  return out;
}

Encoded Codec::encode(std::string_view text) const {
  Encoded out;
  std::size_t stop = text.size();
  switch (kind_) {
    case Kind::utf8:
      out.bytes = text;
      break;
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
    out.push_back(digits[static_cast<unsigned char>(c) >> 4]);
    out.push_back(digits[static_cast<unsigned char>(c) & 0xF]);
  }
  return out;
}

}  // namespace tidy
