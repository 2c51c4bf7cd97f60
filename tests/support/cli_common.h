// What the tests that run programs share on every system: showing bytes in a
// failure message (escaped.h, and hex here), matching standard error against a
// pattern, and how a run ended. The system's own helpers (posix/ or
// win32/cli_support.h, chosen by CMake) add the files, the directories and the
// running.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "escaped.h"

namespace tidy::test {

// The bytes in hex, two digits each, separated by spaces.
inline std::string hex(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(c));
    if (!out.empty()) out += ' ';
    out += buf;
  }
  return out;
}

// Whether `text` matches `pattern`, in which `*` stands for any run of characters
// (line ends included) and every other character for itself.
inline bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// `names` joined for a failure message.
inline std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return "{" + out + "}";
}

// How a child process ended and what it printed.
struct Result {
  int status = -1;  // exit status (Windows' exit code), or -1 when a signal ended it
  int signal = 0;   // the POSIX signal that ended it, or 0
  std::string out;
  std::string err;
};

}  // namespace tidy::test
