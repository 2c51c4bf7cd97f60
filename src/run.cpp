// One run of the command: read, decode and collect as the input comes, then
// encode, then write.
#include "run.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "input_file.h"
#include "output_file.h"
#include "collect.h"

namespace tidy {
namespace {

std::string code_point(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

Failure decode_failure(const Codec& codec, const DecodeError& e) {
  std::string reason = "line " + std::to_string(e.line) + ", byte offset " + std::to_string(e.offset) +
                       ": " + (e.bytes.size() == 1 ? "byte " : "bytes ") + hex_bytes(e.bytes) +
                       (e.bytes.size() == 1 ? " is" : " are") + " not valid in " + codec.title();
  if (codec.is_ascii()) {
    reason += " (the C locale reads ASCII only; for other text use a UTF-8 locale such as LC_ALL=C.UTF-8)";
  }
  return Failure{EXIT_DATAERR, INPUT_FILE, reason};
}

}  // namespace

Outcome run(const Codec& codec, Files& files) {
  Outcome outcome;
  Input input = read_input(files, INPUT_FILE, codec);
  if (input.failure) {
    outcome.failure = std::move(input.failure);
    return outcome;
  }
  if (input.decode_error) {
    outcome.failure = decode_failure(codec, *input.decode_error);
    return outcome;
  }
  const Words& words = input.words;
  outcome.no_words = words.count == 0;

  // Every word is encoded before the output is touched, so a word the codeset
  // cannot hold leaves the old output as it was.
  Encoded encoded;
  if (!codec.is_utf8()) {
    encoded = codec.encode(words.joined);
    if (encoded.error) {
      // Words are joined by commas, so the commas before the failing character
      // count the words before its own; only a converted codeset fails here,
      // and for it each word's line was kept.
      const auto before = std::string_view(words.joined).substr(0, encoded.error->offset);
      const auto index = std::size_t(std::count(before.begin(), before.end(), ','));
      const std::uint64_t line = index < words.lines.size() ? words.lines[index] : 0;
      outcome.failure = Failure{
          EXIT_DATAERR, OUTPUT_FILE,
          "the word first seen on line " + std::to_string(line) + " of " + INPUT_FILE + " holds " +
              code_point(encoded.error->character) + ", which " + codec.title() + " cannot represent; nothing was written"};
      return outcome;
    }
  }
  const std::string_view bytes = codec.is_utf8() ? std::string_view(words.joined) : encoded.bytes;
  outcome.failure = replace_output(files, OUTPUT_FILE, bytes, input.id, &outcome.notices);
  return outcome;
}

}  // namespace tidy
