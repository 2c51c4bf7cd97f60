// The command stopped as a user stops it: Ctrl-C on a shell loop that runs it
// stops the loop, and a signal that the caller ignores (nohup, a script's
// background) stays ignored. The input is a FIFO, so that the signal arrives
// while the command is surely running: it waits there for its input.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"

namespace {

using tidy::test::escaped;
using tidy::test::joined;
using tidy::test::list_dir;
using tidy::test::read_file;
using tidy::test::TempDir;
using tidy::test::write_file;

const std::string IN = "Doventa.txt";
const std::string OUT = "Doventa_unique.txt";
const std::string OLD = "the old output,\nwhich must survive every failure\n";
// Long enough for anything that should end to have ended; only reached when
// something is wrong.
constexpr auto DEADLINE = std::chrono::seconds(30);

// The real command's argv; in a build for another CPU, through the emulator.
std::vector<std::string> command_argv() {
  const tidy::test::Command command = tidy::test::tidy_words_command(TIDY_WORDS_BIN, ".", {});
  std::vector<std::string> argv{command.program};
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  return argv;
}

// Starts `argv` in `dir` with `env`, in a process group of its own when
// `own_group`, with `ignored` signals ignored and every other one at its
// default, and returns its pid.
pid_t start(const std::vector<std::string>& argv, const std::string& dir, const std::vector<std::string>& env,
            bool own_group, const std::vector<int>& ignored = {}) {
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) tidy::test::fail_setup("fork");
  if (pid == 0) {
    if (own_group) ::setpgid(0, 0);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(sig, SIG_DFL);
    for (const int sig : ignored) ::signal(sig, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  if (own_group) ::setpgid(pid, pid);
  return pid;
}

// Opens the FIFO `path` for writing once a reader has it open, that is once
// the command has started reading its input; -1 by the deadline.
int open_when_read(const std::string& path) {
  const auto until = std::chrono::steady_clock::now() + DEADLINE;
  while (std::chrono::steady_clock::now() < until) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != ENXIO) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

// How `pid` ended, or nothing when it still runs at the deadline; it is then
// killed, with its group.
std::optional<int> wait_until_deadline(pid_t pid) {
  const auto until = std::chrono::steady_clock::now() + DEADLINE;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return std::nullopt;
}

std::string describe(int status) {
  if (WIFSIGNALED(status)) return std::string("killed by ") + strsignal(WTERMSIG(status));
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  return "status " + std::to_string(status);
}

// Ctrl-C sends SIGINT to the whole foreground process group: the shell and the
// command it runs. bash then goes on with its loop when the command exited on
// its own, as a program that handles the key itself does, and stops when the
// command was killed by the signal.
TEST(Signals, InterruptStopsAShellLoop) {
  const std::string bash = tidy::test::find_program("bash");
  if (bash.empty()) GTEST_SKIP() << "bash is not installed";
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / IN).c_str(), 0644), 0) << std::strerror(errno);
  write_file(dir / OUT, OLD);
  std::vector<std::string> argv{bash, "-c", "while :; do \"$@\"; done", "loop"};
  for (const std::string& a : command_argv()) argv.push_back(a);
  const pid_t shell = start(argv, dir.path(), tidy::test::binary_env({"LC_ALL=C.UTF-8"}), true);
  const int writer = open_when_read(dir / IN);
  ASSERT_GE(writer, 0) << "the command never opened its input: " << std::strerror(errno);
  ASSERT_EQ(::kill(-shell, SIGINT), 0) << std::strerror(errno);
  const std::optional<int> ended = wait_until_deadline(shell);
  ::close(writer);
  ASSERT_TRUE(ended) << "the shell loop went on after Ctrl-C";
  EXPECT_TRUE(WIFSIGNALED(*ended) && WTERMSIG(*ended) == SIGINT) << "the shell: " << describe(*ended);
  EXPECT_EQ(escaped(read_file(dir / OUT).value_or("<absent>")), escaped(OLD));
  EXPECT_EQ(joined(list_dir(dir.path())), joined({IN, OUT}));
}

// Under nohup, or started in the background by a script, SIGHUP or SIGINT is
// ignored; the command keeps it so, and finishes its work.
TEST(Signals, IgnoredSignalsStayIgnored) {
  for (const int sig : {SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / IN).c_str(), 0644), 0) << std::strerror(errno);
    write_file(dir / OUT, OLD);
    const pid_t command = start(command_argv(), dir.path(), tidy::test::binary_env({"LC_ALL=C.UTF-8"}), false,
                                {sig});
    const int writer = open_when_read(dir / IN);
    ASSERT_GE(writer, 0) << "the command never opened its input: " << std::strerror(errno);
    ASSERT_EQ(::kill(command, sig), 0) << std::strerror(errno);
    const std::string input = "Alpha, BETA\nalpha";
    ASSERT_EQ(::write(writer, input.data(), input.size()), ssize_t(input.size())) << std::strerror(errno);
    ::close(writer);
    const std::optional<int> ended = wait_until_deadline(command);
    ASSERT_TRUE(ended) << "the command never finished";
    EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << describe(*ended);
    EXPECT_EQ(escaped(read_file(dir / OUT).value_or("<absent>")), escaped("alpha,beta"));
    EXPECT_EQ(joined(list_dir(dir.path())), joined({IN, OUT}));
  }
}

}  // namespace
