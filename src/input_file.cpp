// Reading the input a chunk at a time: a large regular file in ranges, each on
// a thread of its own with a buffer and a collector of its own, cut where a
// segment ends; anything else as one stream on the calling thread.
#include "input_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "merge.h"
#include "os/memory.h"
#include "sizes.h"
#include "text.h"
#include "threads.h"

namespace tidy {
namespace {

// Regular files from this size on are read in ranges, each at least this
// large; smaller ones, pipes and devices as one stream, so that a paragraph
// pays for no thread.
constexpr std::uint64_t RANGE_FROM = std::uint64_t(1) << 20;

Failure read_failure(const std::string& path, int err) {
  return Failure{EXIT_IOERR, path, "read error: " + system_reason(err)};
}

// Where one stream's bytes come from: each read gives the next ones, and
// none at its end.
class Source {
 public:
  virtual ~Source() = default;
  virtual int read(char* buf, std::size_t n, std::size_t& got) = 0;
};

// The open file from its position on, to its end: a pipe, a device, a small file.
class WholeFile final : public Source {
 public:
  WholeFile(Files& files, Files::Handle file) : files_(files), file_(file) {}
  int read(char* buf, std::size_t n, std::size_t& got) override {
    const int err = files_.read(file_, buf, n, got);
    if (err == 0) bytes_ += got;
    return err;
  }

  // How many bytes it has given.
  std::uint64_t bytes() const { return bytes_; }

 private:
  Files& files_;
  Files::Handle file_;
  std::uint64_t bytes_ = 0;
};

// Bytes [from, to) of a regular file, or with `open_end` from `from` to the end
// of the file however far it has grown. Ending before `to` means that the
// file shrank, and that text is missing.
class FileRange final : public Source {
 public:
  FileRange(Files& files, Files::Handle file, std::uint64_t from, std::uint64_t to, bool open_end)
      : files_(files), file_(file), at_(from), to_(to), open_end_(open_end) {}

  int read(char* buf, std::size_t n, std::size_t& got) override {
    got = 0;
    if (!open_end_) {
      if (at_ >= to_) return 0;
      if (to_ - at_ < n) n = std::size_t(to_ - at_);
    }
    if (const int err = files_.read_at(file_, buf, n, at_, got); err != 0) return err;
    if (got == 0 && at_ < to_) shrank_ = true;
    at_ += got;
    return 0;
  }

  bool shrank() const { return shrank_; }

 private:
  Files& files_;
  const Files::Handle file_;
  std::uint64_t at_;
  const std::uint64_t to_;
  const bool open_end_;
  bool shrank_ = false;
};

// What one range came to, besides its words.
struct RangeState {
  int read_error = 0;
  bool shrank = false;
  // Its line counted from the start of the range.
  std::optional<DecodeError> decode_error;
};

// The start of a file already collected, bytes [0, end), by a collector
// that the rest may go on in.
struct Head {
  WordCollector collector;
  std::uint64_t end;
};

// Where the last piece that buf[0, n) holds whole ends: after its last comma
// or line feed, or after a CR that the next byte shows is no CR LF; 0 where
// there is none. buf[0, from) holds no such place.
std::size_t piece_end(const char* buf, std::size_t from, std::size_t n) {
  for (std::size_t i = n; i > from; --i) {
    const char c = buf[i - 1];
    if (c == ',' || c == '\n' || (c == '\r' && i < n && buf[i] != '\n')) return i;
  }
  return 0;
}

// Room for `chunk` more bytes after the first `held` of `buf`: doubled, so
// that a word longer than many chunks costs few moves.
void make_room(Buffer& buf, std::size_t held, std::size_t chunk) {
  if (buf.capacity() - held >= chunk) return;
  const std::size_t needed = add_sizes(held, chunk);
  buf.reserve(std::max(needed, buf.capacity() > SIZE_MAX / 2 ? needed : 2 * buf.capacity()));
}

// Reads `source` to its end a chunk at a time, checking or converting each and
// collecting its whole segments at once; what a chunk's end cuts (a segment, a
// character, a CR whose LF may follow) waits at the start of the buffer for
// the next. `start` is where the stream starts in the file, `expected` how
// many bytes it should bring (0: unknown). After a decode error the rest is
// still read, since a read error would go first.
void stream_range(const Codec& codec, Source& source, std::size_t chunk, std::uint64_t start, std::uint64_t expected,
                  WordCollector& collector, RangeState& state) {
  Buffer raw, text;
  std::optional<Codec::Stream> converter;
  if (!codec.is_checked_in_place()) converter.emplace(codec, expected);
  std::size_t held = 0, searched = 0;
  std::uint64_t at = start;
  for (;;) {
    make_room(raw, held, chunk);
    std::size_t got = 0;
    if (const int err = source.read(raw.data() + held, raw.capacity() - held, got); err != 0) {
      state.read_error = err;
      return;
    }
    const bool end = got == 0;
    if (state.decode_error) {
      if (end) return;
      continue;
    }
    held += got;
    Buffer& whole = converter ? text : raw;
    if (converter) {
      const std::string_view bytes(raw.data(), held);
      const Converted c = converter->convert(bytes, text, end);
      if (c.why == Converted::Stop::invalid || (c.why == Converted::Stop::incomplete && end)) {
        // Everything before the stop converted, so the line is counted in the text.
        state.decode_error = DecodeError{at + c.stop, collector.line_ends() + line_at(text.view(), text.size()),
                                         codec.rejected(bytes, c.stop)};
        held = 0;
        if (end) return;
        continue;
      }
      std::memmove(raw.data(), raw.data() + c.stop, held - c.stop);
      held -= c.stop;
      at += c.stop;
    }
    const std::size_t size = converter ? text.size() : held;
    const std::size_t cut = end ? size : piece_end(whole.data(), searched, size);
    if (cut == 0) {
      if (end) return;
      // A segment longer than the buffer: it grows. Its last byte may be a CR
      // that the next byte decides on.
      searched = size > 0 ? size - 1 : 0;
      continue;
    }
    const std::string_view piece(whole.data(), cut);
    if (!converter) {
      if (const auto bad = codec.check(piece)) {
        state.decode_error = DecodeError{at + bad->offset, collector.line_ends() + line_at(piece, bad->offset),
                                         std::string(piece.substr(bad->offset, bad->length))};
        held = 0;
        if (end) return;
        continue;
      }
    }
    collector.add(piece);
    std::memmove(whole.data(), whole.data() + cut, size - cut);
    if (converter) {
      text.resize(size - cut);
    } else {
      held -= cut;
      at += cut;
    }
    searched = 0;
    if (end) return;
  }
}

// Where each of `count` ranges of the file's first `size` bytes starts, and
// `size` last: near equal in size, each just after a comma or a line feed,
// read from the file; a range may be empty.
int plan_ranges(Files& files, Files::Handle file, std::uint64_t size, std::size_t count,
                std::vector<std::uint64_t>& starts) {
  starts.assign(1, 0);
  std::vector<char> probe(std::size_t(64) << 10);
  for (std::size_t k = 1; k < count; ++k) {
    std::uint64_t at = std::max(size / count * k + size % count * k / count, starts.back());
    std::uint64_t found = size;
    while (at < size) {
      std::size_t got = 0;
      const std::size_t n = size - at < probe.size() ? std::size_t(size - at) : probe.size();
      if (const int err = files.read_at(file, probe.data(), n, at, got); err != 0) return err;
      // A file that has shrunk: the range before this one will find it so.
      if (got == 0) break;
      const auto it = std::find_if(probe.begin(), probe.begin() + std::ptrdiff_t(got), may_cut_after);
      if (it != probe.begin() + std::ptrdiff_t(got)) {
        found = at + std::uint64_t(it - probe.begin()) + 1;
        break;
      }
      at += got;
    }
    starts.push_back(found);
  }
  starts.push_back(size);
  return 0;
}

// How many ranges' own sets fit in SETS_BUDGET, whatever the cores: without
// it the memory would follow them, a range per core each holding most of the
// vocabulary (32 ranges of 20,000 words took 25 MiB). A range is taken to
// hold GROWTH times the distinct words that `sample` shows, and never fewer
// than FLOOR_WORDS, since a sample of few words says little of what the rest
// holds: at 20,000 distinct words a range's set and buffers came to 0.78 MiB
// when the sample had seen 500 of them. Each word costs its bytes and a comma
// in the store, and up to four slots of eight bytes in the table (which holds
// twice the words or more, rounded up to a power of two); each range its
// buffers, raw and converted.
std::size_t sets_that_fit(const Words& sample, std::size_t chunk) {
  constexpr std::uint64_t SETS_BUDGET = std::uint64_t(12) << 20;
  constexpr std::uint64_t GROWTH = 4;
  constexpr std::uint64_t FLOOR_WORDS = std::uint64_t(32) << 10;
  constexpr std::uint64_t SLOTS_PER_WORD = 4 * 8;
  const std::uint64_t count = std::max<std::uint64_t>(sample.count, 1);
  const std::uint64_t word_bytes = std::uint64_t(sample.joined.size()) / count + 1;
  const std::uint64_t words = std::max(GROWTH * count, FLOOR_WORDS);
  const std::uint64_t per_range = 2 * std::uint64_t(chunk) + words * (word_bytes + SLOTS_PER_WORD);
  return std::size_t(std::max<std::uint64_t>(SETS_BUDGET / per_range, 1));
}

// How many of `most` ranges pay for a file of `size` bytes, by what its first
// SAMPLE bytes show: each range builds the vocabulary it meets again in a set
// of its own, and the merge looks each range's words up in the sets before
// it. Where new words are a small share of the text (the first sample's
// distinct words under DENSE_FROM of its bytes), that costs little and every
// range of RANGE_FROM pays, as many as sets_that_fit. Where they are many,
// each range costs its set's page faults and the merge's lookups, which only
// a large range repays, and holds most of the vocabulary: such a file takes
// ranges of DENSE_RANGE, and at most DENSE_MOST of them, whatever the cores.
// Sets `count`, which holds the most on entry. A read error is the file's,
// returned; a sample that cannot be decoded counts as dense, and the reading
// proper reports where. Where one range is all that pays, the sample is the
// start of it: it goes to `head`, and the reading goes on from its end
// rather than collecting its words again.
int ranges_that_pay(Files& files, Files::Handle file, std::uint64_t size, const Codec& codec,
                    const InputOptions& options, const CollectOptions& collect, std::size_t& count,
                    std::optional<Head>& head) {
  const std::size_t most = count;
  constexpr std::uint64_t SAMPLE = std::uint64_t(256) << 10;
  // Distinct words' bytes, in thousandths of the sample's.
  constexpr std::uint64_t DENSE_FROM = 50;
  constexpr std::uint64_t DENSE_RANGE = std::uint64_t(16) << 20;
  // Each dense range holds most of the vocabulary in a set of its own: at
  // 500,000 distinct words, three ranges of a 96 MiB file peaked at 44 to
  // 51 MiB from one run to the next, and two of a 64 MiB one at 28 to 32.
  constexpr std::size_t DENSE_MOST = 2;
  const std::size_t dense = std::size_t(std::min<std::uint64_t>(
      {std::uint64_t(most), std::max<std::uint64_t>(size / DENSE_RANGE, 1), std::uint64_t(DENSE_MOST)}));
  count = dense;
  if (size < 2 * SAMPLE) return 0;
  // The sample ends where a range could start, after a comma or a line end,
  // so that its last word is whole.
  std::vector<std::uint64_t> cut;
  if (const int err = plan_ranges(files, file, 2 * SAMPLE, 2, cut); err != 0) return err;
  try {
    // Room for the whole file's words, as one stream has: it may become one.
    WordCollector sample(collect, size < SIZE_MAX ? std::size_t(size) : SIZE_MAX);
    RangeState state;
    FileRange source(files, file, 0, cut[1], false);
    stream_range(codec, source, options.chunk, 0, cut[1], sample, state);
    if (state.read_error != 0) return state.read_error;
    if (source.shrank() || state.decode_error || cut[1] == 0) return 0;
    const Words& words = sample.words();
    const std::uint64_t share = std::uint64_t(words.joined.size()) * 1000 / cut[1];
    if (share < DENSE_FROM) count = std::min(most, sets_that_fit(words, options.chunk));
    // Where no comma or line feed came near the sample's planned end, it ends
    // inside a word, which the rest must collect whole.
    char last = 0;
    std::size_t got = 0;
    if (const int err = files.read_at(file, &last, 1, cut[1] - 1, got); err != 0) return err;
    if (count == 1 && got == 1 && may_cut_after(last)) head.emplace(Head{std::move(sample), cut[1]});
  } catch (const std::bad_alloc&) {
    // Too little memory for a sample leaves none for more ranges.
    count = 1;
  }
  return 0;
}

void read_ranges(Files& files, Files::Handle file, const std::string& path, const FileInfo& info, const Codec& codec,
                 const InputOptions& options, const CollectOptions& collect, std::size_t count,
                 std::optional<Head>& head, Input& in);

// How many ranges a file of `size` bytes may be read in under the system's
// limit on address space, if any. One stream of a text whose words are all
// distinct maps up to about six times its size (the words, and a table that
// doubles as they come), allowed eight here; each thread beyond the first
// maps its stack, the C library's arena for its allocations (64 MiB in
// glibc) and its range's buffers, touched or not. Where the limit leaves
// room for one stream only, one stream it is.
std::size_t ranges_that_fit(std::uint64_t size) {
  constexpr std::uint64_t STREAM_PER_BYTE = 8;
  constexpr std::uint64_t THREAD_RESERVE = std::uint64_t(96) << 20;
  const std::size_t left = address_space_left();
  if (left == SIZE_MAX) return MAX_THREADS;
  const std::uint64_t stream = size > UINT64_MAX / STREAM_PER_BYTE ? UINT64_MAX : size * STREAM_PER_BYTE;
  if (std::uint64_t(left) <= stream) return 1;
  return std::size_t(std::min<std::uint64_t>(MAX_THREADS, 1 + (std::uint64_t(left) - stream) / THREAD_RESERVE));
}

// Reads and collects the open file, filling `in`.
void read_open(Files& files, Files::Handle file, const std::string& path, const FileInfo& info, const Codec& codec,
               const InputOptions& options, Input& in) {
  const bool regular = info.kind == FileInfo::Kind::regular && info.size > 0;
  CollectOptions collect;
  collect.kernels = options.kernels;
  collect.record_lines = codec.may_lack_lowercase();
  std::size_t count = 1;
  std::optional<Head> head;
  if (regular) {
    const std::uint64_t most = std::max<std::uint64_t>(info.size / RANGE_FROM, 1);
    if (options.ranges != 0) {
      count = options.ranges;
    } else if (most > 1) {
      count = std::size_t(std::min<std::uint64_t>(options.cores != 0 ? options.cores : usable_threads(), most));
      count = std::min(count, ranges_that_fit(info.size));
      if (count > 1) {
        if (const int err = ranges_that_pay(files, file, info.size, codec, options, collect, count, head);
            err != 0) {
          in.failure = read_failure(path, err);
          return;
        }
      }
    }
  }
  // Where ranges_that_fit guessed wrong, the ranges' sets and buffers
  // together may not fit where one stream's do: then one stream rather than a
  // failure. Every range reads with read_at, so the stream still starts at
  // the beginning.
  try {
    read_ranges(files, file, path, info, codec, options, collect, count, head, in);
  } catch (const std::bad_alloc&) {
    if (count == 1 || options.ranges != 0) throw;
    read_ranges(files, file, path, info, codec, options, collect, 1, head, in);
  }
}

// Reads and collects the open file in `count` ranges, filling `in`, which it
// leaves as it was where it throws. With a `head`, the one range goes on from
// where it ends.
void read_ranges(Files& files, Files::Handle file, const std::string& path, const FileInfo& info, const Codec& codec,
                 const InputOptions& options, const CollectOptions& collect, std::size_t count,
                 std::optional<Head>& head, Input& in) {
  const bool regular = info.kind == FileInfo::Kind::regular && info.size > 0;
  std::vector<std::uint64_t> starts{0, info.size};
  if (count > 1) {
    if (const int err = plan_ranges(files, file, info.size, count, starts); err != 0) {
      in.failure = read_failure(path, err);
      return;
    }
  }
  WordCollector* first = nullptr;
  if (head && count == 1) {
    starts[0] = head->end;
    first = &head->collector;
  }
  std::vector<std::size_t> expected(count);
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint64_t bytes = starts[k + 1] - starts[k];
    expected[k] = bytes < SIZE_MAX ? std::size_t(bytes) : SIZE_MAX;
  }
  RangeCollection collectors(collect, expected, first);
  head.reset();
  std::vector<RangeState> states(count);
  // A file large enough for ranges is read as a range even where it is the
  // only one, which notices that the file shrank.
  if (!regular || (count == 1 && options.ranges == 0 && info.size / RANGE_FROM < 2)) {
    WholeFile source(files, file);
    stream_range(codec, source, options.chunk, 0, regular ? info.size : 0, collectors[0], states[0]);
    // A regular file that ends before the size it had when opened has lost
    // text, as a range cut short has.
    states[0].shrank = regular && source.bytes() < info.size;
  } else {
    // Each range on a thread of its own where one can be had; the ranges do
    // not wait for one another, so one thread may read them all in turn.
    // The first range that ends where the file did reads on to its new end;
    // any after it are empty.
    const std::size_t open_end = std::size_t(std::find(starts.begin() + 1, starts.end(), info.size) - starts.begin()) - 1;
    on_threads(count, count, [&](std::size_t k) {
      FileRange source(files, file, starts[k], starts[k + 1], k == open_end);
      stream_range(codec, source, options.chunk, starts[k], starts[k + 1] - starts[k], collectors[k], states[k]);
      states[k].shrank = source.shrank();
    });
  }
  // A read error anywhere goes before a decode error, and the first range's
  // before a later one's.
  for (const RangeState& s : states) {
    if (s.read_error != 0) {
      in.failure = read_failure(path, s.read_error);
      return;
    }
  }
  for (const RangeState& s : states) {
    if (s.shrank) {
      // A range cut short would leave a hole in the text.
      in.failure = Failure{EXIT_IOERR, path, "read error: the file shrank while it was read"};
      return;
    }
  }
  std::uint64_t lines_before = 0;
  for (std::size_t k = 0; k < count; ++k) {
    if (states[k].decode_error) {
      in.decode_error = std::move(states[k].decode_error);
      in.decode_error->line += lines_before;
      return;
    }
    lines_before += collectors[k].line_ends();
  }
  in.words = collectors.words();
}

}  // namespace

Input read_input(Files& files, const std::string& path, const Codec& codec, const InputOptions& options) {
  Input in;
  Files::Handle file = Files::NO_HANDLE;
  if (const int err = files.open_read(path, file); err != 0) {
    in.failure = Failure{EXIT_NOINPUT, path, system_reason(err)};
    return in;
  }
  FileInfo info;
  if (const int err = files.info(file, info); err != 0) {
    in.failure = Failure{EXIT_IOERR, path, system_reason(err)};
  } else if (info.kind == FileInfo::Kind::directory) {
    in.failure = Failure{EXIT_NOINPUT, path, system_reason(IS_A_DIRECTORY)};
  } else {
    in.id = info.id;
    read_open(files, file, path, info, codec, options, in);
  }
  if (const int err = files.close(file); err != 0 && !in.failure) {
    in.failure = Failure{EXIT_IOERR, path, "close error: " + system_reason(err)};
  }
  if (in.failure) {
    in.words = Words();
    in.decode_error.reset();
  }
  if (in.decode_error) in.words = Words();
  return in;
}

}  // namespace tidy
