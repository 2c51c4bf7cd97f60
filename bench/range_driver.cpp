// Reads and collects Doventa.txt in the current directory as the command does,
// but in as many ranges as the first argument says, so that collection can be
// timed and counted against the number of threads on a machine with fewer
// cores than that (bench/run --ranges). The shipped command has no such
// switch: the cores it may use decide. It writes no output; it prints the
// number of words and a checksum of them, so that every count can be seen to
// give the same words.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "codec.h"
#include "os/files.h"
#include "input_file.h"
#include "run.h"
#include "os/user_locale.h"

int main(int argc, char** argv) {
  char* end = nullptr;
  const unsigned long ranges = argc == 2 ? std::strtoul(argv[1], &end, 10) : 0;
  if (argc != 2 || end == argv[1] || *end != '\0' || ranges == 0 || ranges > 64) {
    std::fprintf(stderr, "usage: %s RANGES (1 to 64)\n", argv[0]);
    return 2;
  }
  const tidy::UserLocale locale = tidy::use_user_locale();
  const tidy::Codec codec(locale.codeset);
  tidy::InputOptions options;
  options.ranges = ranges;
  const tidy::Input in = tidy::read_input(tidy::system_files(), tidy::INPUT_FILE, codec, options);
  if (in.failure) {
    std::fprintf(stderr, "%s: %s\n", in.failure->file.c_str(), in.failure->reason.c_str());
    return in.failure->status;
  }
  if (in.decode_error) {
    std::fprintf(stderr, "%s: not valid in %s\n", tidy::INPUT_FILE.c_str(), locale.codeset.c_str());
    return tidy::EXIT_DATAERR;
  }
  // FNV-1a: any change to a word or its place changes it.
  std::uint64_t sum = 0xCBF29CE484222325u;
  for (const char c : in.words.joined) sum = (sum ^ static_cast<unsigned char>(c)) * 0x100000001B3u;
  std::printf("%zu words, %zu bytes, checksum %016llx\n", in.words.count, in.words.joined.size(),
              static_cast<unsigned long long>(sum));
  return 0;
}
