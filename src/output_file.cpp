// Replacing the output file: a new file beside the target, every write checked,
// synced to disk, then renamed over the target; or, where a new file could not
// carry what the old one has, the old one written in place with its content
// kept until the new is on disk.
#include "output_file.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "recovery_file.h"
#include "os/signals.h"

namespace tidy {
namespace {

// The longest name a directory entry may have, on every system this runs on.
constexpr std::size_t NAME_MAX_BYTES = 255;

// A system short of descriptors or memory is no fault of the output's.
Failure cannot_create(const std::string& path, int err) {
  return Failure{system_ran_short(err) ? EXIT_OSERR : EXIT_CANTCREAT, path, system_reason(err)};
}
Failure write_error(const std::string& path, int err) {
  return Failure{EXIT_IOERR, path, "write error: " + system_reason(err)};
}
Failure close_error(const std::string& path, int err) {
  return Failure{EXIT_IOERR, path, "close error: " + system_reason(err)};
}

// A device or FIFO, which has no content to keep: written as `>` would.
std::optional<Failure> write_device(Files& files, const std::string& path, std::string_view bytes) {
  Files::Handle file = Files::NO_HANDLE;
  if (const int err = files.open_truncate(path, file); err != 0) return cannot_create(path, err);
  const int err = write_all(files, file, bytes);
  if (const int close_err = files.close(file); close_err != 0 && err == 0) return close_error(path, close_err);
  if (err != 0) return write_error(path, err);
  return std::nullopt;
}

// Reads what `file` holds, straight into `out`, which grows as the file does;
// returns 0 or the error.
int read_whole(Files& files, Files::Handle file, std::string& out) {
  FileInfo info;
  if (const int err = files.info(file, info); err != 0) return err;
  out.resize(std::size_t(info.size) + 1);
  std::size_t have = 0;
  for (;;) {
    if (have == out.size()) out.resize(out.size() * 2);
    std::size_t got = 0;
    if (const int err = files.read(file, out.data() + have, out.size() - have, got); err != 0) return err;
    if (got == 0) break;
    have += got;
  }
  out.resize(have);
  return 0;
}

// How far an in-place write has changed a file: the first `written` bytes, and
// everything past the new end once it is `cut`.
struct Changed {
  std::uint64_t written = 0;
  bool cut = false;
};

// Makes `bytes` the content of `file`, in place: written over the start, the
// rest cut off, and synced. Returns 0 or the error, with what it changed.
int overwrite(Files& files, Files::Handle file, std::string_view bytes, Changed& changed) {
  while (changed.written < bytes.size()) {
    std::size_t wrote = 0;
    const auto at = std::size_t(changed.written);
    if (const int err = files.write_at(file, bytes.data() + at, bytes.size() - at, at, wrote); err != 0) return err;
    changed.written += wrote;
  }
  if (const int err = files.truncate(file, bytes.size()); err != 0) return err;
  changed.cut = true;
  return files.sync(file);
}

// Puts `old` back where `changed` says the file differs from it, and cuts off
// whatever reserving room grew; returns 0 or the error. Only what changed is
// written: a byte past the file size limit (ulimit -f) was never touched, and
// could not be written again.
int put_back(Files& files, Files::Handle file, std::string_view old, const Changed& changed) {
  const std::uint64_t end = changed.cut || changed.written > old.size() ? old.size() : changed.written;
  Changed restored;
  while (restored.written < end) {
    std::size_t wrote = 0;
    const auto at = std::size_t(restored.written);
    if (const int err = files.write_at(file, old.data() + at, std::size_t(end) - at, at, wrote); err != 0) return err;
    restored.written += wrote;
  }
  if (const int err = files.truncate(file, old.size()); err != 0) return err;
  return files.sync(file);
}

// The refusal of a write in place that would strip what the runner could not
// put back, as `>` would strip it without a word.
std::optional<Failure> would_lose(const std::string& path, const Stripped& stripped) {
  if (!stripped.mode_lost && !stripped.capability_lost) return std::nullopt;
  std::string lost;
  if (stripped.mode_lost) {
    const bool uid = (stripped.mode & 04000) != 0, gid = (stripped.mode & 02000) != 0;
    lost = uid && gid ? "set-user-ID and set-group-ID bits" : uid ? "set-user-ID bit" : "set-group-ID bit";
  }
  if (stripped.capability_lost) lost += lost.empty() ? "file capability" : " and its file capability";
  return Failure{EXIT_CANTCREAT, path,
                 "refusing to write in place: a write would clear its " + lost + ", which this user may not set again"};
}

// Writes an existing regular file in place, through `path` itself, so that
// every name of it sees the new words and it keeps all it had. Its old content
// goes first to a recovery file, on disk before any byte changes, which the
// next run puts back should this one end midway; the room is reserved, so that
// a full disk or the file size limit fails before any byte changes, and a
// write that fails anyway puts the old content back itself. What a write
// clears (set-id bits, a file capability) is put back after it, and a file
// whose runner could not do so is refused first. `dir` is where `path` names
// the file `id`.
std::optional<Failure> write_kept(Files& files, const std::string& path, const std::string& dir, FileId id,
                                  std::string_view bytes) {
  Files::Handle file = Files::NO_HANDLE;
  if (const int err = files.open_update(path, file); err != 0) return cannot_create(path, err);
  std::optional<Failure> failure;
  std::string old;
  Stripped stripped;
  if (const int strip_err = files.stripped_by_write(file, stripped); strip_err != 0) {
    failure = cannot_create(path, strip_err);
  } else if (auto refusal = would_lose(path, stripped)) {
    failure = std::move(refusal);
  } else if (const int read_err = read_whole(files, file, old); read_err != 0) {
    failure = Failure{EXIT_IOERR, path, "read error: " + system_reason(read_err)};
  } else {
    // From the recovery file's making until it is removed: a signal meanwhile
    // would leave a mix, or a recovery file for nothing.
    const SignalsHeld held;
    RecoveryFile recovery;
    failure = recovery.keep(files, path, dir, id, old, stripped);
    if (!failure) {
      Changed changed;
      int err = files.reserve(file, bytes.size());
      if (err == 0) err = overwrite(files, file, bytes, changed);
      // Whichever content it then holds, a write cleared the set-id bits and
      // the file capability; and they go to disk with it. Should they not go
      // back, neither does the new content stay.
      const auto put_back_kept = [&] {
        const int kept_err = files.put_back_stripped(file, stripped);
        return kept_err != 0 || (stripped.mode == 0 && stripped.capability.empty()) ? kept_err : files.sync(file);
      };
      int restore_err = 0;
      if (err != 0) {
        failure = write_error(path, err);
        restore_err = put_back(files, file, old, changed);
        if (const int kept_err = put_back_kept(); kept_err != 0) {
          failure->reason += "; its set-id bits or file capability could not be put back: " + system_reason(kept_err);
        }
      } else if (const int kept_err = put_back_kept(); kept_err != 0) {
        failure = Failure{EXIT_IOERR, path,
                          "its set-id bits or file capability could not be put back: " + system_reason(kept_err)};
        restore_err = put_back(files, file, old, changed);
        if (restore_err == 0 && put_back_kept() != 0) failure->reason += ", nor after the old content";
      }
      if (restore_err != 0) {
        failure->reason += "; the old content could not be put back: " + system_reason(restore_err) +
                           "; the next run puts it back from " + recovery.path();
        recovery = RecoveryFile{};
      }
      const std::string kept = recovery.path();
      if (const int remove_err = recovery.remove(files); remove_err != 0 && !failure) {
        // Left there, it would put the old content back over the new.
        failure = Failure{EXIT_IOERR, path,
                          "the new content is written, but its recovery file " + kept +
                              " cannot be removed: " + system_reason(remove_err) +
                              "; remove it before the next run, which would put the old content back"};
      }
    }
  }
  if (const int err = files.close(file); err != 0 && !failure) failure = close_error(path, err);
  return failure;
}

// The hex digits that end a temporary name.
constexpr std::size_t TEMPORARY_DIGITS = 16;

// The start of `base` that a temporary name beside it in `dir` keeps. The
// temporary name must be a valid name too: beside a target whose name is close
// to the longest allowed, or whose path is close to the longest that Windows
// opens, it keeps only the start of that name, or none of it, so that it is
// never longer than the target's where that fits.
std::string_view temporary_stem(const std::string& dir, const std::string& base) {
  const std::size_t room = std::min(NAME_MAX_BYTES, longest_name_in(dir));
  const std::size_t fixed = 2 + TEMPORARY_DIGITS;
  if (room < fixed) return {};
  std::size_t keep = std::min(base.size(), room - fixed);
  while (keep > 0 && keep < base.size() && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
  return std::string_view(base).substr(0, keep);
}

// A name in `dir` beginning like `base`, that no one can guess where the system
// gives random bytes, and different at each `attempt` where it does not.
std::string temporary_name(Files& files, const std::string& dir, const std::string& base, int attempt) {
  unsigned char random[TEMPORARY_DIGITS / 2];
  if (files.random_bytes(random, sizeof random) != 0) {
    // Names made unique by trying them: create_new and link_unnamed refuse a
    // name that is taken, so a guessed one costs a try, never a file.
    auto mix = std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    mix = (mix + std::uint64_t(attempt)) * 0x9E3779B97F4A7C15u;
    for (unsigned char& byte : random) {
      byte = static_cast<unsigned char>(mix >> 56);
      mix = mix << 8 | mix >> 56;
    }
  }
  char suffix[2 * sizeof random + 1];
  for (std::size_t i = 0; i < sizeof random; ++i) std::snprintf(suffix + 2 * i, 3, "%02x", random[i]);
  return dir + "/." + std::string(temporary_stem(dir, base)) + "." + suffix;
}

// Whether `name` is one that temporary_name gives in `dir` beside the file
// `base`.
bool is_temporary_name(const std::string& name, const std::string& dir, const std::string& base) {
  const std::string_view stem = temporary_stem(dir, base);
  const std::string_view seen(name);
  if (seen.size() != stem.size() + 2 + TEMPORARY_DIGITS || seen.front() != '.' ||
      seen.substr(1, stem.size()) != stem || seen[stem.size() + 1] != '.') {
    return false;
  }
  for (std::size_t i = stem.size() + 2; i < seen.size(); ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Removes the temporary files that runs ended left beside `target`: those
// whose lock is free, as a live run holds the lock of its own. Run with the
// lock of the output taken, so that no run of this output is making one.
void remove_leftovers(Files& files, const std::string& target) {
  const PathParts parts = split_path(target);
  std::vector<std::string> names;
  if (files.list_directory(parts.directory, names) != 0) return;
  for (const std::string& name : names) {
    if (!is_temporary_name(name, parts.directory, parts.name)) continue;
    const std::string path = parts.directory + "/" + name;
    Files::Handle file = Files::NO_HANDLE;
    // Windows opens no live run's temporary file, which is shared for
    // deletion alone.
    if (files.open_update(path, file) != 0) continue;
    Files::Lock got = Files::Lock::busy;
    const bool free = files.lock(file, false, got) == 0 && got == Files::Lock::taken;
    // Closed first, as Windows removes no file open without sharing it so;
    // the output's lock keeps every run of it from starting another meanwhile.
    (void)files.close(file);
    if (free) (void)files.remove(path);
  }
}

// A new file beside the target, which a signal would remove once it has a
// name, and the run removes unless it has been renamed. It is locked from its
// making, so that another run that finds it leaves it alone.
class Temporary {
 public:
  Temporary(Files& files, const std::string& target) : files_(files), parts_(split_path(target)) {}
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary() {
    if (file_ != Files::NO_HANDLE) (void)files_.close(file_);
    remove();
  }

  Files::Handle file() const { return file_; }

  // A file with no name yet, where the system has them. Returns 0 or the error.
  int create_unnamed(std::uint32_t mode) {
    Files::Handle file = Files::NO_HANDLE;
    const int err = files_.create_unnamed(parts_.directory, mode, file);
    if (err == 0) file_ = file;
    unnamed_ = err == 0;
    if (err == 0) lock();
    return err;
  }

  // A new file with an unpredictable name, never through a link. Returns 0 or
  // the error.
  int create_named(std::uint32_t mode) {
    return find_name([&](const std::string& name) {
      Files::Handle file = Files::NO_HANDLE;
      const int err = files_.create_new(name, mode, file);
      if (err == 0) file_ = file;
      if (err == 0) lock();
      return err;
    });
  }

  // Gives a file with no name one, a temporary one still: closing it may
  // fail yet. Returns 0 or the error.
  int give_name() {
    if (!unnamed_) return 0;
    return find_name([&](const std::string& name) { return files_.link_unnamed(file_, name); });
  }

  // Closes it; returns 0 or the error.
  int close() {
    const Files::Handle file = file_;
    file_ = Files::NO_HANDLE;
    return files_.close(file);
  }

  // Renames it over the target; returns 0 or the error.
  int rename_to_target() {
    if (path_.empty()) return 0;
    const SignalsHeld held;
    const int err = files_.rename(path_, target());
    if (err == 0) {
      forget_temporary();
      path_.clear();
    }
    return err;
  }

 private:
  std::string target() const { return parts_.directory + "/" + parts_.name; }

  // Where the file system gives no lock, a run that finds the file cannot
  // tell it from a leftover, and leaves it alone.
  void lock() {
    Files::Lock got = Files::Lock::busy;
    (void)files_.lock(file_, false, got);
  }

  // Gives the file a fresh name by `take`, which returns 0, NAME_TAKEN or
  // another error; returns 0 or the error.
  template <typename Take>
  int find_name(Take take) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string name = temporary_name(files_, parts_.directory, parts_.name, attempt);
      if (name.size() > LONGEST_TEMPORARY) return NAME_TOO_LONG;
      const SignalsHeld held;
      const int err = take(name);
      if (err == 0) {
        note_temporary(name);
        path_ = name;
        return 0;
      }
      if (err != NAME_TAKEN) return err;
    }
    return NAME_TAKEN;
  }

  void remove() {
    if (path_.empty()) return;
    const SignalsHeld held;
    (void)files_.remove(path_);
    forget_temporary();
    path_.clear();
  }

  Files& files_;
  const PathParts parts_;
  Files::Handle file_ = Files::NO_HANDLE;
  bool unnamed_ = false;
  std::string path_;
};

// The old output, where there is one: the file opened to check that it may be
// written, and what it is.
struct Old {
  Files::Handle file;
  FileInfo info;

  // Closes the file, once; returns 0 or the error.
  int close(Files& files) {
    const Files::Handle was = file;
    file = Files::NO_HANDLE;
    return was == Files::NO_HANDLE ? 0 : files.close(was);
  }
};

// What writing a new file came to: a failure, or (with an old output) that the
// new file cannot stand in for the old, which is then written in place.
struct NewFile {
  std::optional<Failure> failure;
  bool in_place = false;
};

NewFile write_new(Files& files, const std::string& path, const std::string& target, std::string_view bytes,
                  Old* old, bool unnamed) {
  // Where the directory or the mount refuses the new file for a reason the
  // rule names, the old output can still be written in place; for any other
  // (no descriptor or memory left, a failing disk) the run fails.
  const auto give_up = [&](int err, bool (*refuses)(int)) {
    if (old != nullptr && refuses(err)) return NewFile{std::nullopt, true};
    return NewFile{cannot_create(path, err), false};
  };
  // A new file gets 0666 less the umask, as a plain create would; one that
  // replaces an old one gets all the old one has, or does not replace it.
  Temporary temp(files, target);
  if (unnamed) {
    if (const int err = temp.create_unnamed(0666); err != 0) {
      if (system_ran_short(err)) return give_up(err, refuses_new_file);
      return write_new(files, path, target, bytes, old, false);
    }
  } else if (const int err = temp.create_named(0666); err != 0) {
    return give_up(err, refuses_new_file);
  }
  // The file attributes before the first byte, some of which take only on an
  // empty file; the rest after the last, since a write clears the set-id bits
  // and the file capability. A journaling file system commits those changes
  // no later than the rename after them, which therefore needs no second sync.
  if (old != nullptr && files.copy_layout(old->file, temp.file()) != 0) return NewFile{std::nullopt, true};
  if (const int err = write_all(files, temp.file(), bytes); err != 0) return NewFile{write_error(path, err)};
  if (const int err = files.sync(temp.file()); err != 0) return NewFile{write_error(path, err)};
  if (old != nullptr && files.copy_metadata(old->file, temp.file(), old->info) != 0) return NewFile{std::nullopt, true};
  if (unnamed && temp.give_name() != 0) {
    // No /proc to link it through, say: a named file serves.
    return write_new(files, path, target, bytes, old, false);
  }
  if (const int err = temp.close(); err != 0) return NewFile{close_error(path, err)};
  // Windows renames over no file that any handle holds open, this one too:
  // there the old output's handle, and the lock of the output with it, go
  // just before the rename. Elsewhere both are held through it.
  if (old != nullptr && !RENAMES_OVER_OPEN_FILES) {
    if (const int err = old->close(files); err != 0) return NewFile{close_error(path, err)};
  }
  // A rename the directory or the mount does not allow (a sticky directory
  // and another user's file, a bind-mounted file, which is busy) leaves the
  // old output to be written in place.
  if (const int err = temp.rename_to_target(); err != 0) return give_up(err, refuses_rename);
  return NewFile{};
}

// Opens the existing output `path` for writing, as `>` would, and takes its
// lock, waiting for a run that holds it. A run that held it may have renamed a
// new file over the name meanwhile: then the lock of the new one is what
// counts. `exists` is false where the name has come to lead nowhere.
int open_locked(Files& files, const std::string& path, Old& old, bool& exists) {
  for (;;) {
    Files::Lock got = Files::Lock::busy;
    if (const int err = files.open_locked(path, old.file, got); err != 0) return err;
    FileInfo there;
    int err = files.info(old.file, old.info);
    if (err == 0) err = files.info_of(path, there, exists);
    if (err == 0 && exists && there.id == old.info.id) return 0;
    (void)files.close(old.file);
    old.file = Files::NO_HANDLE;
    if (err != 0 || !exists) return err;
  }
}

}  // namespace

std::optional<Failure> recover_output(Files& files, const std::string& path, std::vector<Notice>& notices) {
  FileInfo info;
  bool exists = false;
  if (const int err = files.info_of(path, info, exists); err != 0) return cannot_create(path, err);
  std::string target;
  if (!exists || info.kind != FileInfo::Kind::regular || files.resolve_links(path, target) != 0) return std::nullopt;
  Old old{Files::NO_HANDLE, info};
  if (const int err = open_locked(files, path, old, exists); err != 0 || !exists) {
    return err != 0 ? std::optional(cannot_create(path, err)) : std::nullopt;
  }
  auto failure = recover(files, path, split_path(target).directory, old.file, old.info.id, notices);
  if (!failure) remove_leftovers(files, target);
  if (const int err = files.close(old.file); err != 0 && !failure) failure = close_error(path, err);
  return failure;
}

std::optional<Failure> replace_output(Files& files, const std::string& path, std::string_view bytes, FileId input,
                                      std::vector<Notice>* notices) {
  // The file the kernel finds under the name, as `>` would find it.
  FileInfo info;
  bool exists = false;
  if (const int err = files.info_of(path, info, exists); err != 0) return cannot_create(path, err);
  if (exists && info.id == input) {
    return Failure{EXIT_CANTCREAT, path, "refusing to write: it is the input file itself"};
  }
  if (exists && info.kind == FileInfo::Kind::directory) return cannot_create(path, IS_A_DIRECTORY);
  // A device, FIFO or terminal, also through a link the kernel alone can follow
  // (/dev/stdout to a pipe), is opened through the name itself.
  if (exists && info.kind != FileInfo::Kind::regular) return write_device(files, path, bytes);

  // A link is followed and stays a link: the new file goes beside its target.
  std::string target;
  const int resolve_err = files.resolve_links(path, target);
  if (!exists) {
    if (resolve_err != 0) return cannot_create(path, resolve_err);
    return write_new(files, path, target, bytes, nullptr, true).failure;
  }

  // Refused as `>` would refuse it, before anything is created; then one run
  // at a time, from before a recovery file is looked for until the output
  // holds the new content.
  Old old{Files::NO_HANDLE, info};
  if (const int err = open_locked(files, path, old, exists); err != 0) return cannot_create(path, err);
  if (!exists) return replace_output(files, path, bytes, input, notices);
  if (old.info.id == input) {
    (void)files.close(old.file);
    return Failure{EXIT_CANTCREAT, path, "refusing to write: it is the input file itself"};
  }
  // Where the links do not spell out the name, the recovery file has no
  // directory beside the output: the state directory serves.
  const std::string dir = resolve_err == 0 ? split_path(target).directory : std::string();
  std::vector<Notice> ignored;
  if (auto failure = recover(files, path, dir, old.file, old.info.id, notices ? *notices : ignored)) {
    (void)files.close(old.file);
    return failure;
  }
  // What was put back may differ in size.
  if (const int err = files.info(old.file, old.info); err != 0) {
    (void)files.close(old.file);
    return cannot_create(path, err);
  }
  if (resolve_err == 0) remove_leftovers(files, target);
  // A file with more names than one (a hard link, say where a service reads
  // it), or one that the name leads to in a way the links do not spell out
  // (/proc/self/fd/N of a deleted file), is written in place, so that every
  // name sees the new words.
  FileInfo there;
  bool found = false;
  const bool renamable = resolve_err == 0 && old.info.links == 1 && files.info_of(target, there, found) == 0 &&
                         found && there.id == old.info.id;
  NewFile result{std::nullopt, !renamable};
  if (renamable) result = write_new(files, path, target, bytes, &old, true);
  if (result.in_place && old.file == Files::NO_HANDLE) {
    // The rename was refused after the lock had gone with the old output's
    // handle: take it again, and decide afresh should another run have
    // replaced the output meanwhile.
    const FileId was = old.info.id;
    if (const int err = open_locked(files, path, old, exists); err != 0) return cannot_create(path, err);
    if (!exists || old.info.id != was) {
      (void)old.close(files);
      return replace_output(files, path, bytes, input, notices);
    }
  }
  if (result.in_place) result.failure = write_kept(files, path, dir, old.info.id, bytes);
  // Only now, with the output whole, may the next run go on.
  if (const int err = old.close(files); err != 0 && !result.failure && !result.in_place) {
    result.failure = close_error(path, err);
  }
  return result.failure;
}

}  // namespace tidy
