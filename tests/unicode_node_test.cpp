// The lowercase table against a second source of case data, Node's, usually
// of a later Unicode than this ICU's, so that what a newer ICU would find (the
// characters its Unicode adds named, none failed) runs here too.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <string>

#include "table_follows.h"

namespace {

using tidy::test::expect_table_follows;

// Node's lowercasing of every code point that has a lowercase form other than
// itself, as "VERSION" on the first line and then "CODE LOWER..." in hex.
constexpr char NODE_LOWERCASE[] = R"(
let out = process.versions.unicode + "\n";
for (let c = 0; c <= 0x10FFFF; ++c) {
  if (c >= 0xD800 && c <= 0xDFFF) continue;
  const lower = [...String.fromCodePoint(c).toLowerCase()].map(ch => ch.codePointAt(0));
  if (lower.length !== 1 || lower[0] !== c) out += c.toString(16) + " " + lower.map(l => l.toString(16)).join(" ") + "\n";
}
process.stdout.write(out);
)";

TEST(UnicodeFromNode, LowercaseMatches) {
  const std::string command = "node -e '" + std::string(NODE_LOWERCASE) + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr) << "cannot start node";
  std::string text;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) text.append(buf, n);
  const int status = ::pclose(pipe);
  // 127 is the shell's "not found".
  if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 127) GTEST_SKIP() << "node is not installed";
  ASSERT_EQ(status, 0) << "node failed: " << text;

  tidy::test::Version version;
  std::map<char32_t, std::u32string> lower;
  std::size_t at = 0;
  int read = 0;
  ASSERT_EQ(std::sscanf(text.c_str(), "%d.%d%n", &version.major, &version.minor, &read), 2) << text.substr(0, 80);
  at = text.find('\n');
  while (at != std::string::npos && at + 1 < text.size()) {
    const std::size_t end = text.find('\n', at + 1);
    const std::string line = text.substr(at + 1, end - at - 1);
    unsigned long c = 0, l1 = 0, l2 = 0;
    const int fields = std::sscanf(line.c_str(), "%lx %lx %lx", &c, &l1, &l2);
    ASSERT_GE(fields, 2) << "node wrote " << line;
    lower[char32_t(c)] = fields == 2 ? std::u32string{char32_t(l1)} : std::u32string{char32_t(l1), char32_t(l2)};
    at = end;
  }
  expect_table_follows("Node " + version.text(), version, [&](char32_t c) {
    const auto it = lower.find(c);
    return it == lower.end() ? std::u32string{c} : it->second;
  });
}

}  // namespace
