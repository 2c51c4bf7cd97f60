// Replacing the output file: a temporary file beside the target, every write
// checked, fsync, then rename.
#include "output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tidy {
namespace {

// What the signal handler needs to remove the temporary file: the C library
// leaves a handler nothing but static storage to look at.
char temp_path[PATH_MAX];
volatile sig_atomic_t temp_exists = 0;

void on_signal(int sig) {
  if (temp_exists) ::unlink(temp_path);
  ::_exit(128 + sig);
}

// Blocks the termination signals for as long as it lives, so that the temporary
// file and the record of it change together.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    ::sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
  ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_;
};

std::string directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows symbolic links from `path` to the file that should receive the
// output, which need not exist yet.
std::optional<std::string> resolve_links(std::string path, int& err) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return path;
      err = errno;
      return std::nullopt;
    }
    if (!S_ISLNK(st.st_mode)) return path;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) {
      err = errno;
      return std::nullopt;
    }
    target.resize(std::size_t(n));
    path = target.front() == '/' ? target : directory_of(path) + "/" + target;
  }
  err = ELOOP;
  return std::nullopt;
}

// Writes all of `bytes` to `fd`; returns 0 or the errno of the failure.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(std::size_t(n));
  }
  return 0;
}

std::optional<Failure> write_in_place(const std::string& path, const std::string& target,
                                      std::string_view bytes) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return Failure{EX_CANTCREAT, path, system_reason(errno)};
  const int err = write_all(fd, bytes);
  if (::close(fd) != 0 && err == 0) return Failure{EX_IOERR, path, "close error: " + system_reason(errno)};
  if (err != 0) return Failure{EX_IOERR, path, "write error: " + system_reason(err)};
  return std::nullopt;
}

// Opens a new temporary file in `dir` with an unpredictable name, never following
// a link, and records it for the signal handler. Returns the descriptor or -1.
int create_temp(const std::string& dir, const std::string& base, mode_t mode) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[8];
    if (::getrandom(random, sizeof random, 0) != sizeof random) return -1;
    char suffix[2 * sizeof random + 1];
    for (std::size_t i = 0; i < sizeof random; ++i) std::snprintf(suffix + 2 * i, 3, "%02x", random[i]);
    // The temporary name must be a valid name too: beside a target whose name
    // is close to NAME_MAX it keeps only the start of that name.
    const std::string stem = base.substr(0, NAME_MAX - 2 - (sizeof suffix - 1));
    const std::string name = dir + "/." + stem + "." + suffix;
    if (name.size() >= sizeof temp_path) {
      errno = ENAMETOOLONG;
      return -1;
    }
    SignalsHeld held;
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      std::memcpy(temp_path, name.c_str(), name.size() + 1);
      temp_exists = 1;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

void remove_temp() {
  SignalsHeld held;
  if (temp_exists) ::unlink(temp_path);
  temp_exists = 0;
}

}  // namespace

std::optional<Failure> replace_output(const std::string& path, std::string_view bytes, FileId input,
                                      const std::function<void()>& before_rename) {
  int err = 0;
  const auto target = resolve_links(path, err);
  if (!target) return Failure{EX_CANTCREAT, path, system_reason(err)};

  struct stat st {};
  const bool exists = ::stat(target->c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return Failure{EX_CANTCREAT, path, system_reason(errno)};
  if (exists && st.st_dev == input.device && st.st_ino == input.inode) {
    return Failure{EX_CANTCREAT, path, "refusing to write: it is the input file itself"};
  }
  if (exists && S_ISDIR(st.st_mode)) return Failure{EX_CANTCREAT, path, system_reason(EISDIR)};
  if (exists && !S_ISREG(st.st_mode)) return write_in_place(path, *target, bytes);

  // A new file gets 0666 less the umask, as a plain create would; an existing one
  // keeps its permission bits and, where allowed, its owner.
  const auto slash = target->rfind('/');
  const std::string base = slash == std::string::npos ? *target : target->substr(slash + 1);
  const int fd = create_temp(directory_of(*target), base, 0666);
  if (fd < 0) return Failure{EX_CANTCREAT, path, system_reason(errno)};

  std::optional<Failure> failure;
  if (exists) {
    if (::fchmod(fd, st.st_mode & 07777) != 0) {
      failure = Failure{EX_CANTCREAT, path, system_reason(errno)};
    } else if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) &&
               ::fchown(fd, st.st_uid, st.st_gid) != 0) {
      // Only root may give a file away: for anyone else the new file stays
      // theirs, as a plain create would leave it, and that is no failure.
    }
  }
  if (!failure) {
    if (const int werr = write_all(fd, bytes); werr != 0) {
      failure = Failure{EX_IOERR, path, "write error: " + system_reason(werr)};
    } else if (::fsync(fd) != 0) {
      failure = Failure{EX_IOERR, path, "write error: " + system_reason(errno)};
    }
  }
  if (::close(fd) != 0 && !failure) failure = Failure{EX_IOERR, path, "close error: " + system_reason(errno)};
  if (!failure && before_rename) before_rename();
  if (!failure) {
    SignalsHeld held;
    if (::rename(temp_path, target->c_str()) != 0) {
      failure = Failure{EX_CANTCREAT, path, system_reason(errno)};
    } else {
      temp_exists = 0;
    }
  }
  if (failure) remove_temp();
  return failure;
}

void install_signal_cleanup() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, SIGINT);
  sigaddset(&sa.sa_mask, SIGTERM);
  sigaddset(&sa.sa_mask, SIGHUP);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

}  // namespace tidy
