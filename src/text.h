// Text as the command holds it: valid UTF-8, a piece at a time, exactly as decoded,
// with its line ends left in place. A line ends at a line feed, a carriage return plus
// line feed, or a lone carriage return; no other character ends a line.
#pragma once

#include <cstddef>
#include <string_view>

namespace tidy {

// The 1-based number of the line that holds byte `offset` of `text`.
constexpr std::size_t line_at(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
    } else if (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')) {
      ++line;
    }
  }
  return line;
}

}  // namespace tidy
