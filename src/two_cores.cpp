// The helper thread behind on_two_cores: one task at a time, handed over through
// an atomic that both sides spin on for a while before they sleep.
#include "two_cores.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "signals.h"

namespace tidy {
namespace {

// How long a thread that waits spins before it sleeps.
constexpr auto SPIN = std::chrono::milliseconds(3);

// Spins until `ready()` holds or SPIN has passed; returns whether it holds.
template <typename Ready>
bool spin_until(Ready ready) {
  const auto until = std::chrono::steady_clock::now() + SPIN;
  for (;;) {
    for (int i = 0; i < 256; ++i) {
      if (ready()) return true;
      spin_pause();
    }
    if (std::chrono::steady_clock::now() >= until) return ready();
  }
}

class Helper {
 public:
  Helper() {
    start_quiet_thread([this] { loop(); });
  }

  // Runs `here` and posts `there` to the helper. With `withdraw`, a `there`
  // that the helper has not taken by the time `here` is done is taken back
  // instead of waited for: the caller has made it pointless.
  void run(const std::function<void()>& here, const std::function<void()>& there, bool withdraw) {
    failure_ = nullptr;
    task_ = &there;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      state_.store(POSTED, std::memory_order_release);
    }
    wake_.notify_one();
    std::exception_ptr mine;
    try {
      here();
    } catch (...) {
      mine = std::current_exception();
    }
    int posted = POSTED;
    if (withdraw && state_.compare_exchange_strong(posted, IDLE, std::memory_order_acq_rel)) {
      if (mine) std::rethrow_exception(mine);
      return;
    }
    const auto finished = [this] { return state_.load(std::memory_order_acquire) == IDLE; };
    if (!spin_until(finished)) {
      std::unique_lock<std::mutex> lock(mutex_);
      done_.wait(lock, finished);
    }
    if (mine) std::rethrow_exception(mine);
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  [[noreturn]] void loop() {
    const auto posted = [this] { return state_.load(std::memory_order_acquire) == POSTED; };
    for (;;) {
      if (!spin_until(posted)) {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, posted);
      }
      // The caller may have taken the task back in the meantime.
      int expected = POSTED;
      if (!state_.compare_exchange_strong(expected, TAKEN, std::memory_order_acq_rel)) continue;
      try {
        (*task_)();
      } catch (...) {
        failure_ = std::current_exception();
      }
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        state_.store(IDLE, std::memory_order_release);
      }
      done_.notify_one();
    }
  }

  // IDLE, then POSTED by the caller, then TAKEN by the helper (or IDLE again if
  // the caller withdraws it first), then IDLE once the helper is done.
  enum State { IDLE, POSTED, TAKEN };

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::atomic<int> state_{IDLE};
  // The task last posted; written only while the state is IDLE.
  const std::function<void()>* task_ = nullptr;
  std::exception_ptr failure_;
};

Helper& helper() {
  // Never destroyed: the thread runs until the process ends.
  static Helper* const instance = new Helper;
  return *instance;
}

}  // namespace

void on_two_cores(const std::function<void()>& here, const std::function<void()>& there) {
  helper().run(here, there, false);
}

void on_two_cores_pieces(std::size_t count, const std::function<void(std::size_t)>& piece) {
  std::atomic<std::size_t> next{0};
  const std::function<void()> take = [&] {
    try {
      for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) piece(i);
    } catch (...) {
      // The other side takes no further piece.
      next.store(count, std::memory_order_relaxed);
      throw;
    }
  };
  helper().run(take, take, true);
}

}  // namespace tidy
