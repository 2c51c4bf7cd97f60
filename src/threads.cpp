// The helper threads behind on_two_cores and on_threads: each takes one task at
// a time, handed over through an atomic, and sleeps on a condition variable
// between tasks.
#include "threads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>

#include "os/cores.h"
#include "os/signals.h"

namespace tidy {
namespace {

// Whether this thread runs a task: a helper always, the caller while it runs
// its share.
thread_local bool in_task = false;

class Helper {
 public:
  Helper() {
    start_quiet_thread([this] { loop(); });
  }

  // Hands `task` to the helper; `finish` waits for it.
  void post(const std::function<void()>& task) {
    failure_ = nullptr;
    task_ = &task;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      state_.store(POSTED, std::memory_order_release);
    }
    wake_.notify_one();
  }

  // Returns once the task posted is done, with its exception if it threw. With
  // `withdraw`, a task that the helper has not taken yet is taken back instead
  // of waited for: the caller has made it pointless.
  std::exception_ptr finish(bool withdraw) {
    int posted = POSTED;
    if (withdraw && state_.compare_exchange_strong(posted, IDLE, std::memory_order_acq_rel)) return nullptr;
    const auto finished = [this] { return state_.load(std::memory_order_acquire) == IDLE; };
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, finished);
    return failure_;
  }

 private:
  [[noreturn]] void loop() {
    in_task = true;
    const auto posted = [this] { return state_.load(std::memory_order_acquire) == POSTED; };
    for (;;) {
      {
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

// The helpers started so far, in order; never destroyed, since their threads
// run until the process ends. Only calls that do not overlap start them.
Helper* pool[MAX_THREADS - 1];
std::size_t pool_size = 0;

// Starts helpers until there are `wanted`, or one cannot be started; returns
// how many there are. A thread that cannot start (EAGAIN under RLIMIT_NPROC or
// a pids cgroup, no room for its stack under a small RLIMIT_AS) is not an
// error: the caller does the work itself.
std::size_t helpers(std::size_t wanted) {
  if (in_task) return 0;
  wanted = std::min(wanted, MAX_THREADS - 1);
  while (pool_size < wanted) {
    try {
      pool[pool_size] = new Helper;
    } catch (const std::system_error&) {
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
    ++pool_size;
  }
  return std::min(pool_size, wanted);
}

// Marks the calling thread as running a task for as long as it lives, so that
// a call from within runs on that thread alone.
class InTask {
 public:
  InTask() : was_(in_task) { in_task = true; }
  InTask(const InTask&) = delete;
  InTask& operator=(const InTask&) = delete;
  ~InTask() { in_task = was_; }

 private:
  bool was_;
};

void run_here(const std::function<void()>& task) {
  const InTask mark;
  task();
}

}  // namespace

void on_two_cores(const std::function<void()>& here, const std::function<void()>& there) {
  if (helpers(1) == 0) {
    run_here(here);
    run_here(there);
    return;
  }
  pool[0]->post(there);
  std::exception_ptr mine;
  try {
    run_here(here);
  } catch (...) {
    mine = std::current_exception();
  }
  const std::exception_ptr theirs = pool[0]->finish(false);
  if (mine) std::rethrow_exception(mine);
  if (theirs) std::rethrow_exception(theirs);
}

void on_two_cores_pieces(std::size_t count, const std::function<void(std::size_t)>& piece) {
  on_threads(2, count, piece);
}

void on_threads(std::size_t threads, std::size_t count, const std::function<void(std::size_t)>& task) {
  if (count == 0) return;
  std::atomic<std::size_t> next{0};
  const std::function<void()> take = [&] {
    try {
      for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) task(i);
    } catch (...) {
      // The others take no further task.
      next.store(count, std::memory_order_relaxed);
      throw;
    }
  };
  const std::size_t started = helpers(std::min(threads, count) - (threads > 0 ? 1 : 0));
  for (std::size_t i = 0; i < started; ++i) pool[i]->post(take);
  std::exception_ptr failure;
  try {
    run_here(take);
  } catch (...) {
    failure = std::current_exception();
  }
  for (std::size_t i = 0; i < started; ++i) {
    const std::exception_ptr theirs = pool[i]->finish(true);
    if (!failure) failure = theirs;
  }
  if (failure) std::rethrow_exception(failure);
}

std::size_t usable_threads() { return std::min(usable_cores(), MAX_THREADS); }

}  // namespace tidy
