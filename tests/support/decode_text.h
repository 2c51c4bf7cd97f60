// The codec's tests decode a whole text through what the reader uses: the text
// through Codec::check or a Codec::Stream, and a decode error as read_input
// reports it, from a file read in chunks, so that its offset, line and bytes
// are the ones a user is shown.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "cli_support.h"
#include "codec.h"
#include "input_file.h"

namespace tidy::test {

struct DecodedText {
  std::string text;
  // Where the first sequence that does not decode starts, if any.
  std::optional<std::size_t> stop;
};

// `bytes` as one stream that ends with them.
inline DecodedText decode_text(const Codec& codec, std::string_view bytes) {
  DecodedText out;
  if (codec.is_checked_in_place()) {
    if (const auto bad = codec.check(bytes)) {
      out.stop = bad->offset;
    } else {
      out.text = bytes;
    }
    return out;
  }
  Codec::Stream stream(codec);
  Buffer text;
  const Converted c = stream.convert(bytes, text, true);
  if (c.why != Converted::Stop::done) out.stop = c.stop;
  out.text = text.view();
  return out;
}

// The decode error that reading `bytes` from a file gives, `chunk` bytes a
// read, in `ranges` ranges (0: as the reader decides).
inline std::optional<DecodeError> read_decode_error(const Codec& codec, std::string_view bytes,
                                                    std::size_t chunk = InputOptions().chunk,
                                                    std::size_t ranges = 0) {
  static const TempDir dir;
  const std::string path = dir / "Doventa.txt";
  write_file(path, bytes);
  InputOptions options;
  options.chunk = chunk;
  options.ranges = ranges;
  return read_input(system_files(), path, codec, options).decode_error;
}

// Checks the error that `bytes` give at `offset`, on `line`, of the bytes
// `offending`: in the text, and read from a file in chunks that cut the
// offending sequence, and the CR LF before it, at every place.
inline void expect_decode_error(const Codec& codec, std::string_view bytes, std::size_t offset, std::size_t line,
                                std::string_view offending) {
  for (const std::size_t chunk : {std::size_t(1), std::size_t(2), std::size_t(3), InputOptions().chunk}) {
    SCOPED_TRACE(codec.title() + ": bytes " + hex(bytes) + ", chunk " + std::to_string(chunk));
    EXPECT_TRUE(decode_text(codec, bytes).stop == offset);
    const auto error = read_decode_error(codec, bytes, chunk);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->offset, offset);
    EXPECT_EQ(error->line, line);
    EXPECT_EQ(hex(error->bytes), hex(offending));
  }
}

}  // namespace tidy::test
