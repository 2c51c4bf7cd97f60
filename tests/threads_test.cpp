// The first helper thread, which on_two_cores and on_two_cores_pieces share
// with the caller: both halves run, and shared pieces once each; failures come
// back, and it wakes from its sleep.
// on_threads, with its further helpers, the same for any number of threads.
// What POSIX signals may reach it is in two_cores_posix_test.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "threads.h"

namespace {

TEST(Threads, RunsBothHalvesAgainAndAgain) {
  // Back to back, while the helper spins, and after it has gone to sleep.
  for (const int pause_ms : {0, 0, 20, 0, 20}) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    int here = 0, there = 0;
    std::thread::id there_thread;
    tidy::on_two_cores([&] { here = 1; }, [&] {
      there = 2;
      there_thread = std::this_thread::get_id();
    });
    EXPECT_EQ(here + there, 3) << "after a pause of " << pause_ms << " ms";
    EXPECT_NE(there_thread, std::this_thread::get_id());
  }
}

TEST(Threads, FailuresComeBackHereFirst) {
  const auto fail = [](const char* what) { return [what] { throw std::runtime_error(what); }; };
  const auto nothing = [] {};
  const struct {
    std::function<void()> here, there;
    const char* expected;
  } cases[] = {
      {fail("here"), nothing, "here"},
      {nothing, fail("there"), "there"},
      {fail("here"), fail("there"), "here"},
  };
  for (const auto& c : cases) {
    try {
      tidy::on_two_cores(c.here, c.there);
      ADD_FAILURE() << "no exception, expected " << c.expected;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.expected);
    }
  }
  // And the helper still works.
  int ran = 0;
  tidy::on_two_cores([] {}, [&] { ran = 1; });
  EXPECT_EQ(ran, 1);
}

TEST(Threads, PiecesRunOnceEach) {
  // While the helper spins, and after it has gone to sleep, when the caller may
  // run out of pieces before the helper wakes.
  for (const int pause_ms : {0, 20, 0, 20}) {
    for (const std::size_t count : {0u, 1u, 7u, 1000u}) {
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
      std::vector<std::atomic<int>> runs(count);
      tidy::on_two_cores_pieces(count, [&](std::size_t i) { runs[i].fetch_add(1); });
      for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(runs[i].load(), 1) << "piece " << i << " of " << count << " after a pause of " << pause_ms << " ms";
      }
    }
  }
}

TEST(Threads, FailedPieceComesBack) {
  // Whichever core takes the failing piece.
  for (int round = 0; round < 20; ++round) {
    try {
      tidy::on_two_cores_pieces(1000, [](std::size_t i) {
        if (i == 10) throw std::runtime_error("piece 10");
      });
      ADD_FAILURE() << "no exception in round " << round;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "piece 10");
    }
  }
  int ran = 0;
  tidy::on_two_cores([] {}, [&] { ran = 1; });
  EXPECT_EQ(ran, 1);
}

// Every task once, whatever the threads asked for and the tasks' count, more
// threads than tasks and more than the helpers kept included; a failing task's
// exception comes back, and the helpers work on afterwards.
TEST(Threads, TasksRunOnceEachAndFailuresComeBack) {
  for (const std::size_t threads : {1u, 2u, 3u, 4u, 9u}) {
    for (const std::size_t count : {0u, 1u, 3u, 7u, 1000u}) {
      std::vector<std::atomic<int>> runs(count);
      tidy::on_threads(threads, count, [&](std::size_t i) { runs[i].fetch_add(1); });
      for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(runs[i].load(), 1) << "task " << i << " of " << count << " on " << threads << " threads";
      }
    }
    // Thrown by task 20, whichever thread takes it, and by the first task a
    // helper takes: the tasks take a while, so that helpers take some.
    const std::thread::id caller = std::this_thread::get_id();
    for (const bool by_helper : {false, true}) {
      std::atomic<bool> thrown{false};
      try {
        tidy::on_threads(threads, 40, [&](std::size_t i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          const bool mine = by_helper ? std::this_thread::get_id() != caller : i == 20;
          if (mine && !thrown.exchange(true)) throw std::runtime_error("task " + std::to_string(i));
        });
        EXPECT_FALSE(thrown.load()) << "an exception was lost on " << threads << " threads";
      } catch (const std::runtime_error& e) {
        EXPECT_TRUE(thrown.load()) << e.what();
      }
      if (!by_helper) {
        EXPECT_TRUE(thrown.load()) << threads << " threads";
      }
    }
  }
  int ran = 0;
  tidy::on_two_cores([] {}, [&] { ran = 1; });
  EXPECT_EQ(ran, 1);
}

// As many threads as asked for, past the four the pool once held: each task
// waits (ten seconds at most, so that a pool too small fails rather than
// hangs) until every task has started, which only as many threads can do.
TEST(Threads, AsManyThreadsAsAskedFor) {
  for (const std::size_t threads : {std::size_t(5), std::size_t(8), std::size_t(64), tidy::MAX_THREADS}) {
    std::atomic<std::size_t> started{0};
    std::mutex mutex;
    std::set<std::thread::id> ids;
    tidy::on_threads(threads, threads, [&](std::size_t) {
      {
        const std::lock_guard<std::mutex> lock(mutex);
        ids.insert(std::this_thread::get_id());
      }
      started.fetch_add(1);
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (started.load() < threads && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    EXPECT_EQ(ids.size(), threads) << threads << " tasks on " << threads << " threads";
  }
}

}  // namespace
