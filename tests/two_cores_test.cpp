// The helper thread that runs half of each parallel step: both halves run, and
// shared pieces once each; failures come back, it wakes from its sleep, and no
// signal but a fault's can reach it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "emulator.h"
#include "two_cores.h"

namespace {

TEST(TwoCores, RunsBothHalvesAgainAndAgain) {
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

TEST(TwoCores, FailuresComeBackHereFirst) {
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

TEST(TwoCores, PiecesRunOnceEach) {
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

TEST(TwoCores, FailedPieceComesBack) {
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

// Signals must reach the main thread only, which blocks them around the
// creation and renaming of the temporary output file; but a fault's signal
// must reach its handler from the helper too, where a blocked one would kill
// the process outright.
TEST(TwoCores, HelperBlocksSignalsButFaults) {
  sigset_t there{};
  tidy::on_two_cores([] {}, [&] { pthread_sigmask(SIG_SETMASK, nullptr, &there); });
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) EXPECT_EQ(sigismember(&there, sig), 1) << "signal " << sig;
  for (const int sig : {SIGBUS, SIGSEGV}) EXPECT_EQ(sigismember(&there, sig), 0) << "signal " << sig;
}

// A fault in the helper, here SIGBUS from a mapping past the end of its file,
// must reach the process's handler as on the main thread.
TEST(TwoCores, FaultInTheHelperReachesItsHandler) {
  // A forked child would hold no helper thread if this process had one
  // already, so the child is a fresh run of this program. Under an emulator
  // this program cannot start itself again; there the child is forked, which
  // holds as long as the test runs in a process of its own, as under CTest.
  GTEST_FLAG_SET(death_test_style, TIDY_WORDS_EMULATOR[0] == nullptr ? "threadsafe" : "fast");
  EXPECT_EXIT(
      {
        std::signal(SIGBUS, [](int) { std::_Exit(74); });
        char path[] = "/tmp/two-cores-test-XXXXXX";
        const int fd = mkstemp(path);
        unlink(path);
        if (fd < 0 || ftruncate(fd, 8192) != 0) std::_Exit(1);
        void* const map = mmap(nullptr, 8192, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED || ftruncate(fd, 0) != 0) std::_Exit(1);
        const volatile char* const page = static_cast<const char*>(map) + 4096;
        tidy::on_two_cores([] {}, [page] { (void)*page; });
        std::_Exit(0);
      },
      testing::ExitedWithCode(74), "");
}

}  // namespace
