// The helper threads on POSIX systems: no signal but a fault's can reach them, a
// fault there reaches its handler as on the main thread, and a command that can
// start none does the work on its own.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <string>
#include <vector>

#include "cli_support.h"
#include "emulator.h"
#include "seeded_random.h"
#include "threads.h"

namespace {

// Signals must reach the main thread only, which blocks them around the
// creation and renaming of the temporary output file; but a fault's signal
// must reach its handler from the helper too, where a blocked one would kill
// the process outright.
TEST(Threads, HelperBlocksSignalsButFaults) {
  sigset_t there{};
  tidy::on_two_cores([] {}, [&] { pthread_sigmask(SIG_SETMASK, nullptr, &there); });
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) EXPECT_EQ(sigismember(&there, sig), 1) << "signal " << sig;
  for (const int sig : {SIGBUS, SIGSEGV}) EXPECT_EQ(sigismember(&there, sig), 0) << "signal " << sig;
}

// A fault in the helper, here SIGBUS from a mapping past the end of its file,
// must reach the process's handler as on the main thread.
TEST(Threads, FaultInTheHelperReachesItsHandler) {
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

// Where no thread can be started (here RLIMIT_NPROC, which the user's other
// processes already exceed; a pids cgroup or a small RLIMIT_AS do the same),
// a file large enough for ranges on several threads is read by one.
// Former bug: the command stopped with status 70, "Resource temporarily
// unavailable".
TEST(Threads, NoThreadToStartLeavesTheRunToOne) {
  if (TIDY_WORDS_EMULATOR[0] != nullptr) GTEST_SKIP() << "qemu-user starts a thread of its own, which the limit stops";
  const tidy::test::TempDir dir;
  std::string text, expected;
  for (int i = 0; text.size() < (std::size_t(3) << 20); ++i) {
    std::string word = "w";
    word += std::to_string(i % 70000);
    text += word;
    text += i % 9 == 0 ? "\n" : ", ";
    if (i < 70000) {
      if (i > 0) expected += ',';
      expected += word;
    }
  }
  tidy::test::write_file(dir / "Doventa.txt", text);
  tidy::test::Command command = tidy::test::tidy_words_command(TIDY_WORDS_BIN, dir.path(), tidy::test::utf8_env());
  // As root, the limit binds only without capabilities; another user's count
  // starts at this one process, which the limit of 1 leaves no room beside.
  command.drop_capabilities = ::geteuid() == 0;
  command.process_limit = 1;
  const tidy::test::Result run = tidy::test::run_command(command);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(tidy::test::read_file(dir / "Doventa_unique.txt") == expected) << "the words differ";
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

// A text whose first half-megabyte holds few words, so that it looks like a
// text that threads pay for, and the rest three million distinct ones, which
// one stream holds in about 150 MB; and its words, as the command writes them.
struct TextAndWords {
  std::string text, words;
};

TextAndWords few_then_many_words() {
  TextAndWords t;
  for (int i = 0; i < 60000; ++i) {
    if (i > 0) t.text += ',';
    t.text += "word";
    t.text += std::to_string(i % 100);
    if (i < 100) {
      if (i > 0) t.words += ',';
      t.words += "word";
      t.words += std::to_string(i);
    }
  }
  for (int i = 0; i < 3000000; ++i) {
    const std::string number = std::to_string(i);
    for (std::string* s : {&t.text, &t.words}) {
      *s += ",w";
      *s += number;
    }
  }
  t.text += '\n';
  return t;
}

// Under a limit on address space that one stream fits in, a file large
// enough for a range on every core is read in fewer ranges, or in one, rather
// than failing.
// Former bug: status 71, "out of memory", below about 400 MB on four cores.
TEST(Threads, AddressSpaceLimitTakesFewerRanges) {
  if (SANITIZED) GTEST_SKIP() << "a sanitizer maps terabytes of shadow memory, which no such limit leaves room for";
  if (TIDY_WORDS_EMULATOR[0] != nullptr) GTEST_SKIP() << "qemu-user maps the guest's whole address space up front";
  const tidy::test::TempDir dir;
  const auto [text, expected] = few_then_many_words();
  tidy::test::write_file(dir / "Doventa.txt", text);
  tidy::test::Command command = tidy::test::tidy_words_command(TIDY_WORDS_BIN, dir.path(), tidy::test::utf8_env());
  command.address_space_limit = rlim_t(300) << 20;
  const tidy::test::Result run = tidy::test::run_command(command);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(tidy::test::read_file(dir / "Doventa_unique.txt") == expected) << "the words differ";
}

// A text of `distinct` words, each a few letters, drawn evenly until it holds
// `bytes`: from all of them, or (`grows`) from the first 500 in the first MiB
// and from all after, so that the reader's sample sees few of the words that
// its ranges go on to hold. Returns how many words it drew from.
std::string vocabulary_text(std::size_t distinct, bool grows, std::size_t bytes) {
  tidy::test::Rng rng(distinct + grows);
  std::vector<std::string> vocab(distinct);
  for (std::size_t i = 0; i < distinct; ++i) {
    for (std::size_t n = i + 1; n != 0; n /= 26) vocab[i] += char('a' + n % 26);
    vocab[i] += char('a' + rng.below(26));
  }
  std::string text;
  text.reserve(bytes + 64);
  while (text.size() < bytes) {
    const bool early = grows && text.size() < (std::size_t(1) << 20);
    text += vocab[rng.below(early ? 500 : distinct)];
    text += rng.one_in(10) ? "\n" : ", ";
  }
  return text;
}

// The reader run alone in a fresh process as on a machine of `cores` cores;
// its words are left in `out`.
tidy::test::Result read_as_on(const std::string& path, std::size_t cores, const std::string& out,
                              std::optional<rlim_t> address_space = std::nullopt) {
  tidy::test::Command command;
  command.program = TIDY_WORDS_READ_CHILD;
  command.args = {path, std::to_string(cores), out};
  command.address_space_limit = address_space;
  return tidy::test::run_command(command);
}

// Memory follows the distinct words, not the input or the cores: files read
// as on machines of 1 to 64 cores stay within a bound for their vocabulary, each in a fresh process, as the command runs, so that no
// earlier run's heap decides where this one's memory comes from.
// Former bug: with a range per core, 64 cores took up to 37 MiB at 20,000
// words, and 8 cores from 7.7 to 19 MiB, by where the kernel gave huge pages.
TEST(Threads, MemoryFollowsTheWordsWhateverTheCores) {
  if (SANITIZED) GTEST_SKIP() << "a sanitizer's shadow memory and quarantine are most of the peak";
  if (TIDY_WORDS_EMULATOR[0] != nullptr) GTEST_SKIP() << "an emulator's own memory is most of the peak";
  const struct {
    std::size_t distinct;
    bool grows;
    std::size_t mib;
    std::uint64_t bound_kib;
  } rows[] = {
      {20000, false, 32, 16 << 10},
      {20000, true, 32, 16 << 10},
      {500000, false, 32, 48 << 10},
      // Enough for as many dense ranges as the reader takes.
      {500000, false, 96, 48 << 10},
  };
  const tidy::test::TempDir dir;
  const std::string path = dir / "Doventa.txt", out = dir / "words";
  for (const auto& row : rows) {
    const std::string text = vocabulary_text(row.distinct, row.grows, row.mib << 20);
    tidy::test::write_file(path, text);
    std::string expected;
    for (const std::size_t cores : {1u, 2u, 4u, 8u, 64u}) {
      const std::string what = std::to_string(row.mib) + " MiB, " + std::to_string(row.distinct) + " distinct words" +
                               (row.grows ? ", most after the first MiB" : "") + ", planned for " +
                               std::to_string(cores) + " cores";
      const tidy::test::Result run = read_as_on(path, cores, out);
      ASSERT_EQ(run.status, 0) << what << ": " << run.err;
      const std::string words = tidy::test::read_file(out).value_or("(none)");
      if (cores == 1) expected = words;
      EXPECT_TRUE(words == expected) << what << ": the words differ from one core's";
      EXPECT_LE(std::stoull(run.out), row.bound_kib) << what << ": peak " << run.out << " KiB";
    }
  }
}

// Under a limit on address space that one stream fits in, a run planned for
// many cores takes fewer ranges rather than failing: each thread beyond the
// first maps a stack and an arena of the C library's, and each range a set of
// its own.
TEST(Threads, AddressSpaceLimitTakesFewerRangesWhateverTheCores) {
  if (SANITIZED) GTEST_SKIP() << "a sanitizer maps terabytes of shadow memory, which no such limit leaves room for";
  if (TIDY_WORDS_EMULATOR[0] != nullptr) GTEST_SKIP() << "qemu-user maps the guest's whole address space up front";
  const tidy::test::TempDir dir;
  const auto [text, expected] = few_then_many_words();
  const std::string path = dir / "Doventa.txt", out = dir / "words";
  tidy::test::write_file(path, text);
  for (const std::size_t cores : {2u, 8u, 64u, 256u}) {
    for (const rlim_t mib : {300u, 600u}) {
      const std::string what = std::to_string(cores) + " cores, " + std::to_string(mib) + " MiB of address space";
      const tidy::test::Result run = read_as_on(path, cores, out, mib << 20);
      ASSERT_EQ(run.status, 0) << what << ": " << run.err;
      EXPECT_TRUE(tidy::test::read_file(out) == expected) << what << ": the words differ";
    }
  }
}

}  // namespace
