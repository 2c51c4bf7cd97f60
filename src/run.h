// One run of the command, in its fixed order as a user sees it: the whole input
// read, decoded and collected (a chunk at a time, so that memory follows the
// words), the words encoded, and only then the output replaced.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "codec.h"
#include "os/failure.h"
#include "os/files.h"

namespace tidy {

inline const std::string INPUT_FILE = "Doventa.txt";
inline const std::string OUTPUT_FILE = "Doventa_unique.txt";

struct Outcome {
  std::optional<Failure> failure;
  // The run succeeded but found no word; the output is empty.
  bool no_words = false;
  // What the run found and did on the way, to be said first.
  std::vector<Notice> notices;
};

// Runs in the current directory with the locale's codec.
Outcome run(const Codec& codec, Files& files = system_files());

}  // namespace tidy
