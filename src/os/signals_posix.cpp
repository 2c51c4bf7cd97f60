// Termination signals on POSIX systems: SIGINT, SIGTERM and SIGHUP remove the
// noted temporary file, then end the process as the signal itself would have,
// so that a shell loop or make around the command stops too.
#include "os/signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace tidy {
namespace {

// What the handler needs: the C library leaves a handler nothing but static
// storage to look at.
char temporary[LONGEST_TEMPORARY + 1];
volatile sig_atomic_t temporary_noted = 0;

constexpr int TERMINATION[] = {SIGINT, SIGTERM, SIGHUP};

void on_signal(int sig) {
  if (temporary_noted) ::unlink(temporary);
  // Killed by the signal, not exiting with 128 + its number: a shell takes a
  // child that exits on SIGINT for one that handled the key itself, and runs
  // the next command of its loop.
  ::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  // Only if the default action did not end the process.
  ::_exit(128 + sig);
}

sigset_t termination_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : TERMINATION) sigaddset(&set, sig);
  return set;
}

static_assert(sizeof(sigset_t) <= 256, "SignalsHeld keeps a sigset_t");

}  // namespace

int install_signal_cleanup() {
  // A FIFO output whose reader goes away must end in a write error with a
  // message, not in a silent death by SIGPIPE; and a write past the file size
  // limit (ulimit -f) in EFBIG, which puts the old output back, not in a death
  // by SIGXFSZ halfway through it.
  for (const int sig : {SIGPIPE, SIGXFSZ}) {
    if (::signal(sig, SIG_IGN) == SIG_ERR) return errno;
  }
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sa.sa_mask = termination_set();
  for (const int sig : TERMINATION) {
    // A signal ignored when the command starts (under nohup, or in a script's
    // background) stays ignored, as the caller meant it.
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0) return errno;
    if (old.sa_handler == SIG_IGN) continue;
    if (::sigaction(sig, &sa, nullptr) != 0) return errno;
  }
  return 0;
}

SignalsHeld::SignalsHeld() {
  const sigset_t set = termination_set();
  sigset_t saved;
  ::pthread_sigmask(SIG_BLOCK, &set, &saved);
  std::memcpy(saved_, &saved, sizeof saved);
}

SignalsHeld::~SignalsHeld() {
  sigset_t saved;
  std::memcpy(&saved, saved_, sizeof saved);
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

void note_temporary(const std::string& path) {
  const std::size_t n = path.size() < LONGEST_TEMPORARY ? path.size() : LONGEST_TEMPORARY;
  std::memcpy(temporary, path.data(), n);
  temporary[n] = '\0';
  temporary_noted = 1;
}

void forget_temporary() { temporary_noted = 0; }

void start_quiet_thread(std::function<void()> body) {
  // The thread inherits the signal mask it is created with.
  sigset_t all, old;
  sigfillset(&all);
  for (const int sig : {SIGBUS, SIGSEGV, SIGFPE, SIGILL}) sigdelset(&all, sig);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  try {
    std::thread(std::move(body)).detach();
  } catch (...) {
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    throw;
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace tidy
