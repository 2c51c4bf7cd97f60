// The rollback journal of an in-place write: written whole and synced before
// the output changes, removed once the output's new content is synced, and
// put back by the next run where a run ended in between.
#include "recovery_file.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "byte_order.h"

namespace tidy {
namespace {

constexpr char MAGIC[8] = {'T', 'W', 'R', 'E', 'C', 'O', 'V', '2'};
// The first version, which kept no mode or capability: a run of an older
// build may have left one, whose content is as good.
constexpr char MAGIC_V1[8] = {'T', 'W', 'R', 'E', 'C', 'O', 'V', '1'};
constexpr std::size_t HEADER_V1_BYTES = 40;
// Where the checksum sits, after the fields it covers.
constexpr std::size_t CHECKSUM_AT = RECOVERY_HEADER_BYTES - 8;
// The bits a mode may have.
constexpr std::uint64_t MODE_BITS = 07777;

// FNV-1a: a torn recovery file is a short one, or one whose last blocks never
// reached the disk (zeros, or older bytes), which any checksum of every byte
// tells; no one forges one.
std::uint64_t checksum(std::uint64_t sum, std::string_view bytes) {
  for (const char c : bytes) sum = (sum ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
  return sum;
}
constexpr std::uint64_t CHECKSUM_START = 0xcbf29ce484222325u;

std::string hex(std::uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string recovery_name(FileId id) { return ".tidy-words-" + hex(id.device) + "-" + hex(id.inode) + ".recovery"; }

int read_all(Files& files, const std::string& path, std::string& out) {
  Files::Handle file = Files::NO_HANDLE;
  if (const int err = files.open_read(path, file); err != 0) return err;
  FileInfo info;
  int err = files.info(file, info);
  if (err == 0) {
    out.resize(std::size_t(info.size) + 1);
    std::size_t have = 0;
    for (;;) {
      if (have == out.size()) out.resize(out.size() * 2);
      std::size_t got = 0;
      if ((err = files.read(file, out.data() + have, out.size() - have, got)) != 0 || got == 0) break;
      have += got;
    }
    out.resize(have);
  }
  if (const int close_err = files.close(file); close_err != 0 && err == 0) err = close_err;
  return err;
}

// Makes `dir` and the directories above it that are missing; returns 0 or the
// error of `dir` itself. Those above that cannot be made (a drive's root, a
// home directory one may not write) exist, or `dir` fails.
int make_directories(Files& files, const std::string& dir) {
  for (std::size_t at = dir.find_first_of(PATH_SEPARATORS, 1); at != std::string::npos;
       at = dir.find_first_of(PATH_SEPARATORS, at + 1)) {
    (void)files.make_directory(dir.substr(0, at));
  }
  return files.make_directory(dir);
}

// Writes the recovery file `path`, synced, with its directory `dir`; returns 0
// or the error, with nothing left behind.
int write_recovery(Files& files, const std::string& path, const std::string& dir, const std::string& header,
                   std::string_view old) {
  Files::Handle file = Files::NO_HANDLE;
  // The runner's alone: the old content may be another's to read.
  if (const int err = files.create_new(path, 0600, file); err != 0) return err;
  int err = write_all(files, file, header);
  if (err == 0) err = write_all(files, file, old);
  if (err == 0) err = files.sync(file);
  if (const int close_err = files.close(file); close_err != 0 && err == 0) err = close_err;
  if (err == 0) err = files.sync_directory(dir);
  if (err != 0) (void)files.remove(path);
  return err;
}

}  // namespace

std::string recovery_header(FileId id, std::string_view old, const Stripped& stripped) {
  std::string header(RECOVERY_HEADER_BYTES, '\0');
  std::memcpy(header.data(), MAGIC, sizeof MAGIC);
  store_le64(header.data() + 8, id.device);
  store_le64(header.data() + 16, id.inode);
  store_le64(header.data() + 24, old.size());
  store_le64(header.data() + 32, stripped.mode);
  store_le64(header.data() + 40, stripped.capability.size());
  std::uint64_t sum = checksum(CHECKSUM_START, std::string_view(header).substr(0, CHECKSUM_AT));
  sum = checksum(checksum(sum, stripped.capability), old);
  store_le64(header.data() + CHECKSUM_AT, sum);
  return header + stripped.capability;
}

std::optional<Recovered> recovered_content(std::string_view recovery, FileId id) {
  if (recovery.size() < HEADER_V1_BYTES) return std::nullopt;
  const bool v1 = std::memcmp(recovery.data(), MAGIC_V1, sizeof MAGIC_V1) == 0;
  if (!v1 && (recovery.size() < RECOVERY_HEADER_BYTES || std::memcmp(recovery.data(), MAGIC, sizeof MAGIC) != 0)) {
    return std::nullopt;
  }
  const FileId kept{load_le64(recovery.data() + 8), load_le64(recovery.data() + 16)};
  const std::uint64_t length = load_le64(recovery.data() + 24);
  const std::size_t header = v1 ? HEADER_V1_BYTES : RECOVERY_HEADER_BYTES;
  const std::uint64_t mode = v1 ? 0 : load_le64(recovery.data() + 32);
  const std::uint64_t capability = v1 ? 0 : load_le64(recovery.data() + 40);
  // Each length checked alone first, so that no sum of them wraps.
  const std::uint64_t room = recovery.size() - header;
  if (kept != id || (mode & ~MODE_BITS) != 0 || length > room || capability > room || length + capability != room) {
    return std::nullopt;
  }
  const std::size_t checksum_at = v1 ? 32 : CHECKSUM_AT;
  const std::string_view kept_capability = recovery.substr(header, std::size_t(capability));
  const std::string_view old = recovery.substr(header + std::size_t(capability));
  std::uint64_t expected = checksum(CHECKSUM_START, recovery.substr(0, checksum_at));
  expected = checksum(checksum(expected, kept_capability), old);
  if (expected != load_le64(recovery.data() + checksum_at)) return std::nullopt;
  Recovered recovered;
  recovered.old = old;
  recovered.stripped.mode = std::uint32_t(mode);
  recovered.stripped.capability = std::string(kept_capability);
  return recovered;
}

std::vector<std::string> recovery_paths(Files& files, const std::string& dir, FileId id) {
  std::vector<std::string> paths;
  if (!dir.empty()) paths.push_back(dir + "/" + recovery_name(id));
  if (std::string state; files.state_directory(state) == 0) paths.push_back(state + "/" + recovery_name(id));
  return paths;
}

std::optional<Failure> RecoveryFile::keep(Files& files, const std::string& path, const std::string& dir, FileId id,
                                          std::string_view old, const Stripped& stripped) {
  const std::string header = recovery_header(id, old, stripped);
  std::string beside_reason = "no directory is known to hold it";
  if (!dir.empty()) {
    const std::string beside = dir + "/" + recovery_name(id);
    const int err = write_recovery(files, beside, dir, header, old);
    if (err == 0) {
      path_ = beside;
      return std::nullopt;
    }
    if (!refuses_new_file(err)) {
      return Failure{system_ran_short(err) ? EXIT_OSERR : EXIT_IOERR, path,
                     "the old content cannot be kept in " + beside + ": " + system_reason(err)};
    }
    beside_reason = system_reason(err);
  }
  // A directory the runner may not write: the state directory serves.
  std::string state;
  if (const int state_err = files.state_directory(state); state_err != 0) {
    return Failure{EXIT_CANTCREAT, path,
                   "refusing to write it in place with no way back: its old content can be kept neither beside it (" +
                       beside_reason + ") nor in a state directory (" + system_reason(state_err) + ")"};
  }
  const std::string kept = state + "/" + recovery_name(id);
  int state_err = make_directories(files, state);
  if (state_err == 0) state_err = write_recovery(files, kept, state, header, old);
  if (state_err == 0) {
    path_ = kept;
    return std::nullopt;
  }
  if (!refuses_new_file(state_err) && state_err != NAME_TAKEN) {
    return Failure{system_ran_short(state_err) ? EXIT_OSERR : EXIT_IOERR, path,
                   "the old content cannot be kept in " + kept + ": " + system_reason(state_err)};
  }
  return Failure{EXIT_CANTCREAT, path,
                 "refusing to write it in place with no way back: its old content can be kept neither beside it (" +
                     beside_reason + ") nor in " + state + " (" + system_reason(state_err) + ")"};
}

int RecoveryFile::remove(Files& files) {
  if (path_.empty()) return 0;
  int err = files.remove(path_);
  if (err == 0) err = files.sync_directory(split_path(path_).directory);
  path_.clear();
  return err;
}

std::optional<Failure> recover(Files& files, const std::string& path, const std::string& dir, Files::Handle file,
                               FileId id, std::vector<Notice>& notices) {
  for (const std::string& kept : recovery_paths(files, dir, id)) {
    FileInfo info;
    bool exists = false;
    if (files.info_of(kept, info, exists) != 0 || !exists) continue;
    std::string recovery;
    if (const int err = read_all(files, kept, recovery); err != 0) {
      return Failure{EXIT_IOERR, path, "its recovery file " + kept + " cannot be read: " + system_reason(err)};
    }
    const auto recovered = recovered_content(recovery, id);
    if (recovered) {
      const std::string_view old = recovered->old;
      int err = 0;
      for (std::size_t at = 0; err == 0 && at < old.size();) {
        std::size_t wrote = 0;
        err = files.write_at(file, old.data() + at, old.size() - at, at, wrote);
        at += wrote;
      }
      if (err == 0) err = files.truncate(file, old.size());
      if (err != 0 || (err = files.sync(file)) != 0) {
        return Failure{EXIT_IOERR, path,
                       "its old content cannot be put back from " + kept + ": " + system_reason(err) +
                           "; the recovery file is kept for the next run"};
      }
      // The run that ended may have cleared them, and these writes clear them
      // again; they go to disk before the recovery file goes. Only one the
      // output's owner or root made may say what they were: anyone else who
      // may write the directory could otherwise make the owner's file set-id,
      // or give it a capability, with content of their own.
      Stripped stripped = recovered->stripped;
      FileInfo output;
      if ((err = files.info(file, output)) == 0 && info.owner != 0 && info.owner != output.owner) {
        stripped = Stripped{};
      }
      if (err == 0) err = files.put_back_stripped(file, stripped);
      if (err == 0 && (stripped.mode != 0 || !stripped.capability.empty())) err = files.sync(file);
      if (err != 0) {
        return Failure{EXIT_IOERR, path,
                       "its old content is put back from " + kept +
                           ", but not its set-id bits or file capability: " + system_reason(err) +
                           "; the recovery file is kept for the next run"};
      }
    }
    int err = files.remove(kept);
    if (err == 0) err = files.sync_directory(split_path(kept).directory);
    if (err != 0) {
      return Failure{EXIT_IOERR, path, "its recovery file " + kept + " cannot be removed: " + system_reason(err)};
    }
    notices.push_back(Notice{
        path, recovered ? "a run ended while writing it in place: its old content was put back from " + kept
                        : "removed " + kept + ", left incomplete by a run that ended before it changed anything"});
  }
  return std::nullopt;
}

}  // namespace tidy
