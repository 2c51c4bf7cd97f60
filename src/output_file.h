// Replacing the output file so that nothing is lost and nothing is half-written:
// the new content goes to a temporary file beside the target, which is renamed
// over it only once every byte is on disk.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "failure.h"
#include "files.h"

namespace tidy {

// Makes `bytes` the whole content of `path`. A symbolic link is followed and stays
// a link; a device or FIFO is written in place; a regular file is replaced by
// rename and keeps its permission bits, unless it has more than one name, when
// it is written in place with its old content kept until the new is on disk;
// the file `input` is never written.
// `before_rename` runs once the temporary file is complete, for tests that
// interrupt the run there.
std::optional<Failure> replace_output(Files& files, const std::string& path, std::string_view bytes,
                                      FileId input, const std::function<void()>& before_rename = {});

}  // namespace tidy
