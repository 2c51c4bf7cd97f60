// The rollback journal of an in-place write: the old content of the output,
// kept on disk beside it (or in the runner's state directory) from before the
// first byte of the output changes until the new content is on disk, so that
// whatever ends a run meanwhile, the next run can put the old content back
// whole. README.md ("How the output is replaced") says what a user sees.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/failure.h"
#include "os/files.h"

namespace tidy {

// The bytes a recovery file begins with: what it is, the device and inode of
// the file it keeps, the old content's length, what the write will clear from
// the file (the mode with its set-id bits, the file capability's length), and
// a checksum over those, the capability and the content, so that one torn by
// a crash is told from a whole one. The capability's bytes follow, then the
// old content.
inline constexpr std::size_t RECOVERY_HEADER_BYTES = 56;
std::string recovery_header(FileId id, std::string_view old, const Stripped& stripped = Stripped{});

// What a whole recovery file keeps: the old content, and what to put back
// after writing it.
struct Recovered {
  std::string_view old;
  Stripped stripped;
};

// What `recovery` keeps for the file `id`, or nothing where it is torn, of a
// version this run does not know, or kept for another file.
std::optional<Recovered> recovered_content(std::string_view recovery, FileId id);

// Where the recovery files of the file `id` may be: beside the output, in
// `dir`, and then in the state directory, where the system names one.
std::vector<std::string> recovery_paths(Files& files, const std::string& dir, FileId id);

// A recovery file on disk, the file and its name both, until `remove`.
class RecoveryFile {
 public:
  // Keeps `old`, the content of the file `id` (which the output `path`
  // names in `dir`), and `stripped`, what a write will clear from it, in a
  // new recovery file, synced with its directory. A failure says why no way
  // back could be made; nothing is then left behind.
  std::optional<Failure> keep(Files& files, const std::string& path, const std::string& dir, FileId id,
                              std::string_view old, const Stripped& stripped);
  // Removes it, and syncs its directory; returns 0 or the error.
  int remove(Files& files);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Puts back, in `file` (the file `id`, which the output `path` names in `dir`,
// open for writing and locked), the old content that a recovery file a run
// ended left keeps, then what the writes cleared (set-id bits, a file
// capability), and removes the recovery file; one torn is removed alone,
// as its run ended before the output changed. Says what it did in `notices`.
std::optional<Failure> recover(Files& files, const std::string& path, const std::string& dir, Files::Handle file,
                               FileId id, std::vector<Notice>& notices);

}  // namespace tidy
