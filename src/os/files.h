// The file system as the command uses it: reading the input and replacing the
// output, through one small interface, so that the logic above it is the same
// on every system, and tests can put a file system that fails on demand in its
// place (as SQLite's test VFS does). Every call returns 0 or the system's error
// code (errno, or on Windows GetLastError), for system_reason to word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tidy {

// Which file a name leads to: two names are the same file when these agree.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

struct FileInfo {
  enum class Kind { regular, directory, other } kind = Kind::other;
  FileId id;
  std::uint64_t size = 0;
  // Permission bits, owner and group, where the system has them; on Windows
  // `mode` holds the file's attributes.
  std::uint32_t mode = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint64_t links = 1;
};

// What a write clears from the file it changes, as the kernel does it.
struct Stripped {
  // The whole mode to put back, where it has set-id bits a write would clear;
  // 0 where it has none.
  std::uint32_t mode = 0;
  // The file capability's value, empty where there is none.
  std::string capability;
  // What the runner could not put back: the set-id bits of a file it does not
  // own, a capability without CAP_SETFCAP.
  bool mode_lost = false;
  bool capability_lost = false;
};

class Files {
 public:
  // A file descriptor, or a Windows handle.
  using Handle = std::intptr_t;
  static constexpr Handle NO_HANDLE = -1;

  virtual ~Files() = default;

  virtual int open_read(const std::string& path, Handle& file) = 0;
  virtual int info(Handle file, FileInfo& info) = 0;
  // `got` is 0 at end of file.
  virtual int read(Handle file, char* buf, std::size_t n, std::size_t& got) = 0;
  // As read, at `offset`, leaving the file position alone; may run on any
  // number of threads at once, one per range of the file.
  virtual int read_at(Handle file, char* buf, std::size_t n, std::uint64_t offset, std::size_t& got) = 0;
  virtual int close(Handle file) = 0;

  // Where `path` leads through symbolic links; the file itself need not exist.
  virtual int resolve_links(const std::string& path, std::string& target) = 0;
  // Of the file `path` names, following links; `exists` is false, with 0
  // returned, when there is none.
  virtual int info_of(const std::string& path, FileInfo& info, bool& exists) = 0;
  // An existing file opened for writing in place, emptied first.
  virtual int open_truncate(const std::string& path, Handle& file) = 0;
  // An existing file opened for writing as `>` would open it, following links
  // as the kernel does, but changing nothing: whether the runner may write it.
  virtual int open_existing(const std::string& path, Handle& file) = 0;
  // A new file, never through a link, failing when the name is taken.
  virtual int create_new(const std::string& path, std::uint32_t mode, Handle& file) = 0;
  // A new file in `dir` with no name until link_unnamed gives it one, so that
  // nothing is left behind whatever ends the process; an error where the
  // system or the file system has no such file.
  virtual int create_unnamed(const std::string& dir, std::uint32_t mode, Handle& file) = 0;
  // Gives the file create_unnamed made the name `path`, which must be free.
  virtual int link_unnamed(Handle file, const std::string& path) = 0;
  // An existing file opened for reading and writing in place, as it is.
  virtual int open_update(const std::string& path, Handle& file) = 0;
  // Reserves room on disk for the first `size` bytes, where the file system can,
  // so that writing them cannot run out of space. The size stays as it is where
  // the system can reserve without growing the file (Linux); elsewhere only what
  // lies past the old end is reserved, and the file grows to `size`. A file
  // system that cannot reserve is no error.
  virtual int reserve(Handle file, std::uint64_t size) = 0;
  // Cuts the file to `size` bytes.
  virtual int truncate(Handle file, std::uint64_t size) = 0;
  // Gives the new file `to`, still empty, what the file `from` has that must
  // be there before the first byte: its file attributes (chattr), since some
  // take only on an empty file (btrfs's no-COW) and others decide how each
  // byte is stored as it is written (compression, data journaling), and its
  // project ID, so that the bytes count against the old file's project. None
  // of it is cleared by a write. An error when any of it cannot be given: the
  // output is then written in place instead.
  virtual int copy_layout(Handle from, Handle to) = 0;
  // Gives the new file `to`, its content written, everything else that the
  // file `from`, described by `like`, has and a new file lacks: its owner and
  // group, its extended attributes and ACL, and last its permission bits with
  // the set-id ones, which a write or a change of owner clears; each read back.
  // An error when any of it cannot be given, or where the system cannot tell
  // what there is: the output is then written in place instead.
  virtual int copy_metadata(Handle from, Handle to, const FileInfo& like) = 0;
  // What writing `file` in place would strip from it: its set-id bits (for a
  // runner without CAP_FSETID) and its file capability (security.capability,
  // for anyone), and whether the runner could put them back afterwards.
  virtual int stripped_by_write(Handle file, Stripped& stripped) = 0;
  // Puts back what stripped_by_write found, after the write, and reads it back.
  virtual int put_back_stripped(Handle file, const Stripped& stripped) = 0;
  virtual int write(Handle file, const char* data, std::size_t n, std::size_t& wrote) = 0;
  // As write, at `offset`.
  virtual int write_at(Handle file, const char* data, std::size_t n, std::uint64_t offset, std::size_t& wrote) = 0;
  // Until the bytes written are on disk.
  virtual int sync(Handle file) = 0;
  // Replaces `to` with `from` in one step.
  virtual int rename(const std::string& from, const std::string& to) = 0;
  virtual int remove(const std::string& path) = 0;
  // `n` unpredictable bytes, for names no one can guess.
  virtual int random_bytes(unsigned char* out, std::size_t n) = 0;

  // What a lock found.
  enum class Lock { taken, busy, unsupported };
  // An existing file opened for writing in place, as open_existing checks it
  // first, with its exclusive lock (as `lock` takes it) taken, waiting for a
  // holder to let it go; a handle that stands in no rename's way.
  virtual int open_locked(const std::string& path, Handle& file, Lock& got) = 0;
  // Takes the file's exclusive lock (advisory, a byte far past any end, so
  // that it never stands in a reader's way), held until the handle is closed;
  // with `wait`, until the holder lets it go, as flock(1) waits. A file system
  // that gives no locks (some network ones) is no error: `got` says so.
  virtual int lock(Handle file, bool wait, Lock& got) = 0;
  // Until the names made or removed in `dir` are on disk. A system that keeps
  // them durable without being asked (Windows' journaling) is no error.
  virtual int sync_directory(const std::string& dir) = 0;
  // The names in `dir`, "." and ".." left out.
  virtual int list_directory(const std::string& dir, std::vector<std::string>& names) = 0;
  // Makes the directory `path`, for the runner alone; one already there is no
  // error.
  virtual int make_directory(const std::string& path) = 0;
  // The runner's own directory for the command's state, not yet made:
  // $XDG_STATE_HOME/tidy-words, else ~/.local/state/tidy-words; on Windows
  // %LOCALAPPDATA%/tidy-words. An error where the environment names none.
  virtual int state_directory(std::string& dir) = 0;
};

// The system's own file system.
Files& system_files();

// Writes all of `bytes` at the file's position, however little each write
// takes; returns 0 or the error of the failure.
inline int write_all(Files& files, Files::Handle file, std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t wrote = 0;
    if (const int err = files.write(file, bytes.data(), bytes.size(), wrote); err != 0) return err;
    bytes.remove_prefix(wrote);
  }
  return 0;
}

// The characters that end a directory's part of a path: '/', and on Windows
// '\\' too.
extern const char* const PATH_SEPARATORS;

// Whether a file may be renamed over while a handle holds it open: not on
// Windows.
extern const bool RENAMES_OVER_OPEN_FILES;

// How long the name of a file in `dir` may be for the file's whole path to
// stay within what the system opens by default (MAX_PATH, on Windows without
// long paths); SIZE_MAX where only a name's own length is limited.
std::size_t longest_name_in(const std::string& dir);

// The directory a path names its file in ("." for a bare name), and the
// file's own name.
struct PathParts {
  std::string directory;
  std::string name;
};
inline PathParts split_path(const std::string& path) {
  const auto slash = path.find_last_of(PATH_SEPARATORS);
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? path.substr(0, 1) : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace tidy
