// Replacing the output file so that nothing is lost, mixed or half-written: the
// new content goes to a temporary file beside the target, which is renamed over
// it only once every byte is on disk, or, where that new file could not carry
// all the old one has, into the old file itself, with its content kept until
// the new is on disk. README.md ("How the output is replaced") states the rule.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/failure.h"
#include "os/files.h"

namespace tidy {

// Makes `bytes` the whole content of `path`. A symbolic link is followed and stays
// a link; a device or FIFO is written in place; an existing file the runner may
// not write is refused; a regular file is replaced by rename when the new file
// can carry all it has, and otherwise written in place; the file `input` is
// never written.
// Takes the output's lock first, waiting for another run that holds it, and
// puts back the old content that an in-place write a run ended left a
// recovery file of, saying so in `notices`.
std::optional<Failure> replace_output(Files& files, const std::string& path, std::string_view bytes, FileId input,
                                      std::vector<Notice>* notices = nullptr);

// What replace_output does first, alone: under the output's lock, puts back
// what a recovery file keeps for it, and removes the temporary files that runs
// ended left beside it.
std::optional<Failure> recover_output(Files& files, const std::string& path, std::vector<Notice>& notices);

}  // namespace tidy
