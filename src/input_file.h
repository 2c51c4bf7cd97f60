// Reading the input file whole, with one read loop into one buffer.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "buffer.h"
#include "failure.h"

namespace tidy {

struct Input {
  Buffer bytes;
  // Which file was read, so that the output can refuse to overwrite it.
  dev_t device = 0;
  ino_t inode = 0;
  std::optional<Failure> failure;
};

Input read_input(const std::string& path);

}  // namespace tidy
