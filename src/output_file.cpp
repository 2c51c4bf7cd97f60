// Replacing the output file: a temporary file beside the target, every write
// checked, synced to disk, then renamed over the target.
#include "output_file.h"

#include <cstdio>

#include "signals.h"

namespace tidy {
namespace {

// The longest name a directory entry may have, on every system this runs on.
constexpr std::size_t NAME_MAX_BYTES = 255;

std::string directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes all of `bytes`; returns 0 or the error of the failure.
int write_all(Files& files, Files::Handle file, std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t wrote = 0;
    if (const int err = files.write(file, bytes.data(), bytes.size(), wrote); err != 0) return err;
    bytes.remove_prefix(wrote);
  }
  return 0;
}

std::optional<Failure> write_in_place(Files& files, const std::string& path, const std::string& target,
                                      std::string_view bytes) {
  Files::Handle file = Files::NO_HANDLE;
  if (const int err = files.open_truncate(target, file); err != 0) {
    return Failure{EXIT_CANTCREAT, path, system_reason(err)};
  }
  const int err = write_all(files, file, bytes);
  if (const int close_err = files.close(file); close_err != 0 && err == 0) {
    return Failure{EXIT_IOERR, path, "close error: " + system_reason(close_err)};
  }
  if (err != 0) return Failure{EXIT_IOERR, path, "write error: " + system_reason(err)};
  return std::nullopt;
}

// Writes all of `bytes` at offset 0; returns 0 or the error of the failure.
int write_all_at_start(Files& files, Files::Handle file, std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t wrote = 0;
    if (const int err = files.write_at(file, bytes.data() + at, bytes.size() - at, at, wrote); err != 0) return err;
    at += wrote;
  }
  return 0;
}

// Reads what `file` holds; returns 0 or the error.
int read_whole(Files& files, Files::Handle file, std::string& out) {
  char buf[65536];
  for (;;) {
    std::size_t got = 0;
    if (const int err = files.read(file, buf, sizeof buf, got); err != 0) return err;
    if (got == 0) return 0;
    out.append(buf, got);
  }
}

// Makes `bytes` the content of `file`, in place: written over the start, the
// rest cut off, and synced. Returns 0 or the error.
int overwrite(Files& files, Files::Handle file, std::string_view bytes) {
  if (const int err = write_all_at_start(files, file, bytes); err != 0) return err;
  if (const int err = files.truncate(file, bytes.size()); err != 0) return err;
  return files.sync(file);
}

// A file with more than one name (a hard link, say where the service reads it)
// is written in place, so that every name sees the new words, as renaming a
// new file over one name would not. The room is reserved first, so that a full
// disk fails before any byte changes, and the old content is kept, so that a
// write that fails anyway puts it back.
std::optional<Failure> write_linked(Files& files, const std::string& path, const std::string& target,
                                    std::string_view bytes) {
  Files::Handle file = Files::NO_HANDLE;
  if (const int err = files.open_update(target, file); err != 0) {
    return Failure{EXIT_CANTCREAT, path, system_reason(err)};
  }
  std::optional<Failure> failure;
  std::string old;
  if (const int err = read_whole(files, file, old); err != 0) {
    failure = Failure{EXIT_IOERR, path, "read error: " + system_reason(err)};
  } else if (const int reserve_err = files.reserve(file, bytes.size()); reserve_err != 0) {
    // Reserving may have grown the file, with zeroes past its old end.
    (void)files.truncate(file, old.size());
    failure = Failure{EXIT_IOERR, path, "write error: " + system_reason(reserve_err)};
  } else {
    // A signal in the middle would leave neither content; it waits, and the
    // temporary file it would remove does not exist.
    const SignalsHeld held;
    if (const int write_err = overwrite(files, file, bytes); write_err != 0) {
      failure = Failure{EXIT_IOERR, path, "write error: " + system_reason(write_err)};
      if (const int restore_err = overwrite(files, file, old); restore_err != 0) {
        failure->reason += "; the old content could not be put back: " + system_reason(restore_err);
      }
    }
  }
  if (const int err = files.close(file); err != 0 && !failure) {
    failure = Failure{EXIT_IOERR, path, "close error: " + system_reason(err)};
  }
  return failure;
}

// A temporary file that a signal would remove, and the run removes unless it
// has been renamed.
class Temporary {
 public:
  explicit Temporary(Files& files) : files_(files) {}
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary() { remove(); }

  const std::string& path() const { return path_; }

  // Creates a new file in `dir` with an unpredictable name, never following a
  // link. Returns 0 or the error.
  int create(const std::string& dir, const std::string& base, std::uint32_t mode, Files::Handle& file) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      unsigned char random[8];
      if (const int err = files_.random_bytes(random, sizeof random); err != 0) return err;
      char suffix[2 * sizeof random + 1];
      for (std::size_t i = 0; i < sizeof random; ++i) std::snprintf(suffix + 2 * i, 3, "%02x", random[i]);
      // The temporary name must be a valid name too: beside a target whose name
      // is close to the longest allowed it keeps only the start of that name.
      const std::string stem = base.substr(0, NAME_MAX_BYTES - 2 - (sizeof suffix - 1));
      const std::string name = dir + "/." + stem + "." + suffix;
      if (name.size() > LONGEST_TEMPORARY) return NAME_TOO_LONG;
      const SignalsHeld held;
      const int err = files_.create_new(name, mode, file);
      if (err == 0) {
        note_temporary(name);
        path_ = name;
        return 0;
      }
      if (err != NAME_TAKEN) return err;
    }
    return NAME_TAKEN;
  }

  // Renames it over `target`; returns 0 or the error.
  int rename_to(const std::string& target) {
    const SignalsHeld held;
    const int err = files_.rename(path_, target);
    if (err == 0) {
      forget_temporary();
      path_.clear();
    }
    return err;
  }

 private:
  void remove() {
    if (path_.empty()) return;
    const SignalsHeld held;
    (void)files_.remove(path_);
    forget_temporary();
    path_.clear();
  }

  Files& files_;
  std::string path_;
};

}  // namespace

std::optional<Failure> replace_output(Files& files, const std::string& path, std::string_view bytes,
                                      FileId input, const std::function<void()>& before_rename) {
  std::string target;
  if (const int err = files.resolve_links(path, target); err != 0) {
    return Failure{EXIT_CANTCREAT, path, system_reason(err)};
  }

  FileInfo old;
  bool exists = false;
  if (const int err = files.info_of(target, old, exists); err != 0) {
    return Failure{EXIT_CANTCREAT, path, system_reason(err)};
  }
  if (exists && old.id == input) {
    return Failure{EXIT_CANTCREAT, path, "refusing to write: it is the input file itself"};
  }
  if (exists && old.kind == FileInfo::Kind::directory) return Failure{EXIT_CANTCREAT, path, system_reason(IS_A_DIRECTORY)};
  if (exists && old.kind != FileInfo::Kind::regular) return write_in_place(files, path, target, bytes);
  if (exists && old.links > 1) return write_linked(files, path, target, bytes);

  // A new file gets 0666 less the umask, as a plain create would; an existing one
  // keeps its permission bits and, where allowed, its owner.
  const auto slash = target.rfind('/');
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  Temporary temp(files);
  Files::Handle file = Files::NO_HANDLE;
  if (const int err = temp.create(directory_of(target), base, 0666, file); err != 0) {
    return Failure{EXIT_CANTCREAT, path, system_reason(err)};
  }

  std::optional<Failure> failure;
  if (exists) {
    if (const int err = files.copy_owner_and_mode(file, old); err != 0) {
      failure = Failure{EXIT_CANTCREAT, path, system_reason(err)};
    }
  }
  if (!failure) {
    if (const int err = write_all(files, file, bytes); err != 0) {
      failure = Failure{EXIT_IOERR, path, "write error: " + system_reason(err)};
    } else if (const int sync_err = files.sync(file); sync_err != 0) {
      failure = Failure{EXIT_IOERR, path, "write error: " + system_reason(sync_err)};
    }
  }
  if (const int err = files.close(file); err != 0 && !failure) {
    failure = Failure{EXIT_IOERR, path, "close error: " + system_reason(err)};
  }
  if (failure) return failure;
  if (before_rename) before_rename();
  if (const int err = temp.rename_to(target); err != 0) return Failure{EXIT_CANTCREAT, path, system_reason(err)};
  return std::nullopt;
}

}  // namespace tidy
