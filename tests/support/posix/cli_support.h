// Helpers for tests that run programs (above all the real tidy-words binary) in a
// fresh temporary directory and then look at the files it left behind: the
// POSIX ones, with fork, exec and pipes. win32/ has the same for Windows.
// Helpers report trouble with the test's own setup by throwing, which GoogleTest
// turns into a failure of the test that called them.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <limits.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <linux/securebits.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli_common.h"
// The command line that runs the target's programs: empty in a native build.
#include "emulator.h"

extern char** environ;

namespace tidy::test {

[[noreturn]] inline void fail_setup(const std::string& what, int err = errno) {
  throw std::runtime_error(what + ": " + std::strerror(err));
}

// A new empty directory, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tidy-words-test.XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) fail_setup("mkdtemp " + tmpl);
    path_ = tmpl;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() { remove_tree(path_); }

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

  // Removes `path` and everything below it, never following a link; a test may
  // have left a directory without write permission.
  static void remove_tree(const std::string& path) {
    ::nftw(
        path.c_str(),
        [](const char* p, const struct stat*, int type, struct FTW*) {
          if (type == FTW_D || type == FTW_DNR) ::chmod(p, 0700);
          return 0;
        },
        16, FTW_PHYS);
    ::nftw(
        path.c_str(),
        [](const char* p, const struct stat*, int type, struct FTW*) {
          if (type == FTW_DP) {
            ::rmdir(p);
          } else {
            ::unlink(p);
          }
          return 0;
        },
        16, FTW_PHYS | FTW_DEPTH);
  }

 private:
  std::string path_;
};

inline void write_file(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail_setup("open " + path);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail_setup("write " + path);
    bytes.remove_prefix(std::size_t(n));
  }
  if (::close(fd) != 0) fail_setup("close " + path);
}

inline void make_dir(const std::string& path, mode_t mode = 0755) {
  if (::mkdir(path.c_str(), mode) != 0) fail_setup("mkdir " + path);
}

// A second name `link` for the file `target`.
inline void make_hard_link(const std::string& target, const std::string& link) {
  if (::link(target.c_str(), link.c_str()) != 0) fail_setup("link " + link);
}

// Makes `link` a symbolic link to `target`. Returns why the system cannot, as
// the Windows helper does; here it always can, so anything else fails the
// test's setup.
inline std::optional<std::string> make_symlink(const std::string& target, const std::string& link) {
  if (::symlink(target.c_str(), link.c_str()) != 0) fail_setup("symlink " + link);
  return std::nullopt;
}

// What the link `link` holds, to tell afterwards that it is still that link.
inline std::string link_target(const std::string& link) {
  char buf[4096];
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  return n < 0 ? "<not a link: " + std::string(std::strerror(errno)) + ">" : std::string(buf, std::size_t(n));
}

inline struct stat lstat_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) fail_setup("lstat " + path);
  return st;
}

inline bool is_directory(const std::string& path) { return S_ISDIR(lstat_of(path).st_mode); }

// Which file `path` names, following links: equal for two names of one file.
inline std::string file_id(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) fail_setup("stat " + path);
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// The whole content of `path`, or nothing when it does not exist.
inline std::optional<std::string> read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail_setup("open " + path);
  }
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail_setup("read " + path);
    if (n == 0) break;
    out.append(buf, std::size_t(n));
  }
  ::close(fd);
  return out;
}

// The names in `dir`, without "." and "..", sorted.
inline std::vector<std::string> list_dir(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) fail_setup("opendir " + dir);
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Waits for child `pid` and records how it ended.
inline void wait_for(pid_t pid, Result& result) {
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) fail_setup("waitpid");
  }
  if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.signal = WTERMSIG(wstatus);
  }
}

// The full path of `name` found in PATH, or "" when it is not installed.
inline std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const auto colon = dirs.find(':');
    const std::string dir(dirs.substr(0, colon));
    dirs.remove_prefix(colon == std::string_view::npos ? dirs.size() : colon + 1);
    const std::string full = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(full.c_str(), X_OK) == 0) return full;
  }
  return "";
}

// Who a command runs as.
struct User {
  uid_t uid;
  gid_t gid;
};

struct Command {
  std::string program;  // a path
  std::vector<std::string> args;
  std::string dir = ".";
  // The child's whole environment; nullopt passes this process's on.
  std::optional<std::vector<std::string>> env;
  std::optional<mode_t> umask;
  // Signals the child starts with ignored, as under nohup or in a script's
  // background; every other one has its default action.
  std::vector<int> ignored_signals;
  // The largest file the child may write (RLIMIT_FSIZE), in bytes.
  std::optional<rlim_t> file_size_limit;
  // Another user to run as, with no supplementary groups; this process's own
  // when unset.
  std::optional<User> user;
  // Run without any capability, so that even root meets file permissions.
  bool drop_capabilities = false;
  // Run with getrandom failing with ENOSYS, as under a seccomp filter or on an
  // old kernel.
  bool without_getrandom = false;
  // Run with an empty /dev, so that /dev/urandom is missing too, in a mount
  // namespace of its own (which takes CAP_SYS_ADMIN; see can_hide_devices).
  bool without_devices = false;
  // The most processes and threads the child's user may have (RLIMIT_NPROC),
  // set last, once the child is who it runs as; it binds root only without
  // capabilities.
  std::optional<rlim_t> process_limit;
  // The most address space the child may map (RLIMIT_AS), in bytes.
  std::optional<rlim_t> address_space_limit;
  // The most descriptors the child may have open (RLIMIT_NOFILE), set last.
  std::optional<rlim_t> descriptor_limit;
};

// A seccomp filter that makes getrandom fail with ENOSYS on this CPU, and lets
// every other call through. The process may not gain privileges after it.
inline bool forbid_getrandom() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Gives this process an empty /dev of its own, the rest of the system
// unchanged. Only calls that are safe between fork and exec.
inline bool hide_devices() {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("none", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "size=4k") == 0;
}

// Runs `command` with standard input empty, capturing standard output and error.
inline Result run_command(const Command& command) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (command.env) {
    for (const auto& e : *command.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    fail_setup("pipe");
  }
  const pid_t pid = ::fork();
  if (pid < 0) fail_setup("fork");
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec. The child starts with
    // the default signal dispositions, whatever this process inherited.
    for (const int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) ::signal(sig, SIG_DFL);
    for (const int sig : command.ignored_signals) ::signal(sig, SIG_IGN);
    if (command.file_size_limit) {
      const rlimit limit{*command.file_size_limit, *command.file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (command.umask) ::umask(*command.umask);
    if (command.user && (::setgroups(0, nullptr) != 0 || ::setgid(command.user->gid) != 0 ||
                         ::setuid(command.user->uid) != 0)) {
      ::_exit(125);
    }
    if (command.drop_capabilities) {
      // Without NOROOT, the exec would give root every capability back.
      if (::prctl(PR_SET_SECUREBITS, SECBIT_NOROOT | SECBIT_NOROOT_LOCKED) != 0) ::_exit(125);
      __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct no_caps[2] = {};
      if (::syscall(SYS_capset, &header, no_caps) != 0) ::_exit(125);
    }
    if (command.without_devices && !hide_devices()) ::_exit(125);
    if (command.without_getrandom && !forbid_getrandom()) ::_exit(125);
    if (::chdir(command.dir.c_str()) != 0 || ::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0 ||
        ::dup2(err[1], 2) < 0) {
      ::_exit(126);
    }
    if (command.process_limit) {
      const rlimit limit{*command.process_limit, *command.process_limit};
      if (::setrlimit(RLIMIT_NPROC, &limit) != 0) ::_exit(125);
    }
    if (command.address_space_limit) {
      const rlimit limit{*command.address_space_limit, *command.address_space_limit};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(125);
    }
    if (command.descriptor_limit) {
      const rlimit limit{*command.descriptor_limit, *command.descriptor_limit};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(125);
    }
    ::execve(argv[0], argv.data(), command.env ? envp.data() : environ);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(in[1]);
  ::close(out[1]);
  ::close(err[1]);

  Result run;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_fds = 2;
  while (open_fds > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      fail_setup("poll");
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        sinks[i]->append(buf, std::size_t(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  wait_for(pid, run);
  return run;
}

// Runs `body` in a forked child, which then exits with status 0 unless `body`
// ended it first. For code that must end the process, such as a signal handler.
inline Result run_forked(const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid < 0) fail_setup("fork");
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  Result run;
  wait_for(pid, run);
  return run;
}

// Locales built by localedef into one temporary LOCPATH for the whole test
// program, each on first use: some take seconds to build. They are built in
// the byte order of the CPU the tests run on, which localedef, running on the
// build machine, must be told: under qemu-user the two may differ.
class Locales {
 public:
  // The environment that selects LANG (such as "tr_TR") in CHARSET (such as
  // "ISO-8859-9") for the binary. Throws when localedef fails.
  static std::vector<std::string> env(const std::string& lang, const std::string& charset) {
    Locales& self = instance();
    const std::string name = self.build(lang, charset);
    return {"LOCPATH=" + self.dir_.path(), "LC_ALL=" + name};
  }

  // The LOCPATH under which the binary finds C.UTF-8 and the system's other
  // locales, or nullopt where the system's own C.UTF-8 serves. The system's
  // locale files are in the byte order of the machine that made them, which
  // on a big-endian CPU under qemu-user is not this one's; so there C.UTF-8 is
  // built too, and the system's other locales are still found after it.
  static std::optional<std::string> locpath_for_c_utf8() {
    if constexpr (std::endian::native == std::endian::little) return std::nullopt;
    Locales& self = instance();
    self.build("C", "UTF-8");
    return self.dir_.path();
  }

  static bool have_localedef() { return !find_program("localedef").empty(); }

 private:
  static Locales& instance() {
    static Locales locales;
    return locales;
  }

  // Builds LANG.CHARSET unless it is there already, and returns its name.
  std::string build(const std::string& lang, const std::string& charset) {
    const std::string name = lang + "." + charset;
    if (built_.count(name) != 0) return name;
    const std::string localedef = find_program("localedef");
    if (localedef.empty()) throw std::runtime_error("localedef is not installed");
    Command command;
    command.program = localedef;
    command.args = {std::endian::native == std::endian::big ? "--big-endian" : "--little-endian", "-i", lang,
                    "-f", charset, dir_ / name};
    const Result r = run_command(command);
    struct stat st {};
    if (r.status != 0 || ::stat((dir_ / name + "/LC_CTYPE").c_str(), &st) != 0) {
      throw std::runtime_error("localedef -i " + lang + " -f " + charset + " failed with status " +
                               std::to_string(r.status) + ": " + r.err);
    }
    built_[name] = true;
    return name;
  }

  TempDir dir_;
  std::map<std::string, bool> built_;
};

// The environment for the binary: `env` (the locale and friends) and nothing of
// this process's own but the sanitizers' options, so that no LANG or LC_* of the
// person running the tests leaks in; and where C.UTF-8 must come from the
// tests' own locales, the LOCPATH that finds it, unless `env` names one.
inline std::vector<std::string> binary_env(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* v = std::getenv(name)) out.push_back(std::string(name) + "=" + v);
  }
  const bool own_locpath =
      std::any_of(env.begin(), env.end(), [](const std::string& e) { return e.rfind("LOCPATH=", 0) == 0; });
  if (!own_locpath) {
    if (const auto locpath = Locales::locpath_for_c_utf8()) out.push_back("LOCPATH=" + *locpath);
  }
  out.insert(out.end(), env.begin(), env.end());
  return out;
}

// The command that runs `program`, the real tidy-words or a copy of it, in
// `dir`; in a build for another CPU, through the emulator, since this system
// cannot start the target's programs itself.
inline Command tidy_words_command(const std::string& program, const std::string& dir,
                                  const std::vector<std::string>& env, const std::vector<std::string>& args = {}) {
  Command command;
  command.program = program;
  command.args = args;
  if (TIDY_WORDS_EMULATOR[0] != nullptr) {
    const std::string emulator = TIDY_WORDS_EMULATOR[0];
    command.program = emulator.find('/') == std::string::npos ? find_program(emulator) : emulator;
    if (command.program.empty()) throw std::runtime_error("the emulator " + emulator + " is not installed");
    // One at a time: g++ 12 for 32-bit ARM takes assign() from the array for
    // an overlapping copy (-Wrestrict) once inlined into some callers.
    command.args.clear();
    for (const char* const* word = TIDY_WORDS_EMULATOR + 1; *word != nullptr; ++word) command.args.push_back(*word);
    command.args.push_back(program);
    command.args.insert(command.args.end(), args.begin(), args.end());
  }
  command.dir = dir;
  command.env = binary_env(env);
  return command;
}

// What the golden rows expect of this system: the environment in which the
// binary reads and writes UTF-8, how its messages name UTF-8, and the codes of
// the system's errors that the rows make happen.
inline std::vector<std::string> utf8_env() { return {"LC_ALL=C.UTF-8"}; }
inline const std::string UTF8_TITLE = "codeset UTF-8";
// An environment for tests whose text is ASCII, which any locale of this
// system reads and writes alike: UTF-8, so that a message is as written.
inline std::vector<std::string> ascii_env() { return utf8_env(); }
// A message of the binary's as it reaches the test: in the locale's encoding,
// here UTF-8.
inline std::string as_printed(const std::string& utf8) { return utf8; }
// As long as a file name may be.
inline constexpr std::size_t LONGEST_NAME_LENGTH = NAME_MAX;
inline constexpr bool ON_WINDOWS = false;
// The name a Codec takes for UTF-8 here.
inline const std::string UTF8_CODESET = "UTF-8";
inline constexpr int ERR_NO_SUCH_FILE = ENOENT;
inline constexpr int ERR_IS_A_DIRECTORY = EISDIR;
// Codes that refuse a new file or a rename for a reason the replacement rule
// names, which send an old output in place.
inline constexpr int ERR_ACCESS_DENIED = EACCES;
inline constexpr int ERR_DISK_FULL = ENOSPC;
inline constexpr int ERR_CROSS_DEVICE = EXDEV;
inline constexpr int ERR_BUSY = EBUSY;

// Runs the real tidy-words in `dir`.
inline Result run_tidy_words(const std::string& dir, const std::vector<std::string>& env,
                          const std::vector<std::string>& args = {},
                          std::optional<mode_t> umask = std::nullopt) {
  Command command = tidy_words_command(TIDY_WORDS_BIN, dir, env, args);
  command.umask = umask;
  return run_command(command);
}

// Runs the real tidy-words in `dir` so that file permissions apply to it, also
// when this process is root, as it is in CI, and root reads and writes whatever
// it likes: as `nobody`, with a copy of the binary of its own, since the build
// tree may be closed to that user; under an emulator, which needs the target's
// libraries from the build tree, as root without the capabilities that pass
// over permissions. `dir` gets `dir_mode` for the run, 0755 after it; the test
// gives its files the modes it needs.
inline Result run_tidy_words_unprivileged(const TempDir& dir, const std::vector<std::string>& env,
                                          mode_t dir_mode = 0755) {
  std::string program = TIDY_WORDS_BIN;
  std::optional<User> user;
  static TempDir bin;
  const bool emulated = TIDY_WORDS_EMULATOR[0] != nullptr;
  if (::geteuid() == 0 && !emulated) {
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) throw std::runtime_error("running as root, and there is no user nobody to run as");
    user = User{nobody->pw_uid, nobody->pw_gid};
    program = bin / "tidy-words";
    if (::access(program.c_str(), X_OK) != 0) {
      write_file(program, read_file(TIDY_WORDS_BIN).value_or(""));
      if (::chmod(program.c_str(), 0755) != 0 || ::chmod(bin.path().c_str(), 0755) != 0) {
        fail_setup("chmod " + program);
      }
    }
  }
  Command command = tidy_words_command(program, dir.path(), env);
  command.user = user;
  command.drop_capabilities = ::geteuid() == 0 && emulated;
  if (::chmod(dir.path().c_str(), dir_mode) != 0) fail_setup("chmod " + dir.path());
  const Result run = run_command(command);
  ::chmod(dir.path().c_str(), 0755);
  return run;
}

}  // namespace tidy::test
