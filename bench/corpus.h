// The corpora bench/run generates at build time (see bench/CMakeLists.txt), for
// the micro-benchmarks.
#pragma once

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace tidy::bench {

// The corpus `name`, or an empty string where it is missing. Each is read
// once: the framework calls a benchmark several times while it settles on an
// iteration count.
inline const std::string& corpus(const std::string& name) {
  static std::map<std::string, std::string> loaded;
  auto it = loaded.find(name);
  if (it == loaded.end()) {
    std::ifstream in(std::string(TIDY_WORDS_BENCH_CORPUS) + "/" + name + "/Doventa.txt", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    it = loaded.emplace(name, in ? std::move(text).str() : std::string()).first;
  }
  return it->second;
}

}  // namespace tidy::bench
