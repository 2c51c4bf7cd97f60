// A child for the reader's tests: reads FILE as the command would on a machine
// of CORES cores, writes the words to OUT, and prints its peak resident size
// in KiB, so that each measure starts from a fresh process, as a run does.
#include <cstdio>
#include <fstream>
#include <string>

#include "codec.h"
#include "input_file.h"
#include "os/files.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: read_child FILE CORES OUT\n");
    return 2;
  }
  tidy::InputOptions options;
  options.cores = std::stoul(argv[2]);
  const tidy::Input in = tidy::read_input(tidy::system_files(), argv[1], tidy::Codec("UTF-8"), options);
  if (in.failure || in.decode_error) {
    std::fprintf(stderr, "%s\n", in.failure ? in.failure->reason.c_str() : "decode error");
    return in.failure ? in.failure->status : 65;
  }
  // Not getrusage's ru_maxrss, which a child of fork() carries from before its
  // exec: the peak of its parent, which held the text.
  unsigned long long peak = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) peak = std::stoull(line.substr(6));
  }
  if (peak == 0) return 1;
  std::ofstream out(argv[3], std::ios::binary);
  out << in.words.joined;
  out.close();
  if (!out) return 1;
  std::printf("%llu\n", peak);
  return 0;
}
