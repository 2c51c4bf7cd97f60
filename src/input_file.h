// Reading the input and collecting its words as it comes: the bytes are read a
// chunk at a time into buffers used again and again, each chunk checked or
// converted and collected at once, so that memory follows the words and not
// the input. A large regular file is read in ranges, one per thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "codec.h"
#include "os/failure.h"
#include "os/files.h"
#include "collect.h"

namespace tidy {

struct InputOptions {
  // Bytes read at a time into each range's buffer; tests make it small so that
  // characters, CR LF pairs and words meet its ends often.
  std::size_t chunk = std::size_t(128) << 10;
  // How many ranges a regular file is read in; 0 lets its size and the cores
  // decide. A pipe or a device is always one stream.
  std::size_t ranges = 0;
  // The cores the ranges are planned for; 0 asks the system (usable_threads).
  // Tests set it to see the plan, and its memory, of a machine of that many.
  std::size_t cores = 0;
  // The kernels to collect with, as CollectOptions::kernels.
  const Kernels* kernels = nullptr;
};

struct Input {
  // With the line of each word when the codec may be unable to encode one.
  Words words;
  // Which file was read, so that the output can refuse to overwrite it.
  FileId id;
  // Opening, reading or closing failed: this goes before any decode error.
  std::optional<Failure> failure;
  // The first bytes of the input that are not valid in the codeset.
  std::optional<DecodeError> decode_error;
};

Input read_input(Files& files, const std::string& path, const Codec& codec, const InputOptions& options = {});

}  // namespace tidy
