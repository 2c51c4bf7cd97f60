// Reading the input file whole into one buffer.
#pragma once

#include <optional>
#include <string>

#include "buffer.h"
#include "failure.h"
#include "files.h"

namespace tidy {

struct Input {
  Buffer bytes;
  // Which file was read, so that the output can refuse to overwrite it.
  FileId id;
  std::optional<Failure> failure;
};

Input read_input(Files& files, const std::string& path);

}  // namespace tidy
