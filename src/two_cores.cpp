// The helper thread behind on_two_cores: one task at a time, handed over through
// an atomic that both sides spin on for a while before they sleep.
#include "two_cores.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace tidy {
namespace {

// How long a thread that waits spins before it sleeps.
constexpr auto SPIN = std::chrono::milliseconds(3);

void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Spins until `ready()` holds or SPIN has passed; returns whether it holds.
template <typename Ready>
bool spin_until(Ready ready) {
  const auto until = std::chrono::steady_clock::now() + SPIN;
  for (;;) {
    for (int i = 0; i < 256; ++i) {
      if (ready()) return true;
      pause();
    }
    if (std::chrono::steady_clock::now() >= until) return ready();
  }
}

class Helper {
 public:
  Helper() {
    // The thread inherits the signal mask it is created with. The signals of a
    // fault stay open: blocked, they would kill the process without its handler,
    // and SIGBUS is how a mapped input that shrinks is reported.
    sigset_t all, old;
    sigfillset(&all);
    for (const int sig : {SIGBUS, SIGSEGV, SIGFPE, SIGILL}) sigdelset(&all, sig);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
      std::thread([this] { loop(); }).detach();
    } catch (...) {
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
      throw;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  void run(const std::function<void()>& here, const std::function<void()>& there) {
    failure_ = nullptr;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      task_.store(&there, std::memory_order_release);
    }
    wake_.notify_one();
    std::exception_ptr mine;
    try {
      here();
    } catch (...) {
      mine = std::current_exception();
    }
    const auto finished = [this] { return task_.load(std::memory_order_acquire) == nullptr; };
    if (!spin_until(finished)) {
      std::unique_lock<std::mutex> lock(mutex_);
      done_.wait(lock, finished);
    }
    if (mine) std::rethrow_exception(mine);
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  [[noreturn]] void loop() {
    const auto posted = [this] { return task_.load(std::memory_order_acquire) != nullptr; };
    for (;;) {
      if (!spin_until(posted)) {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, posted);
      }
      try {
        (*task_.load(std::memory_order_acquire))();
      } catch (...) {
        failure_ = std::current_exception();
      }
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        task_.store(nullptr, std::memory_order_release);
      }
      done_.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  // The task posted and not yet done, or nullptr.
  std::atomic<const std::function<void()>*> task_{nullptr};
  std::exception_ptr failure_;
};

}  // namespace

void on_two_cores(const std::function<void()>& here, const std::function<void()>& there) {
  // Never destroyed: the thread runs until the process ends.
  static Helper* const helper = new Helper;
  helper->run(here, there);
}

}  // namespace tidy
