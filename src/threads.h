// Work split across threads: the caller's and up to MAX_THREADS - 1 helpers'.
// Where no helper can be started (a limit on processes, or on address space
// for its stack), the work runs on the caller alone: slower, never wrong.
#pragma once

#include <cstddef>
#include <functional>

namespace tidy {

// Runs `here` on the calling thread and `there` on the first helper, and
// returns once both are done; an exception from either is rethrown, `here`'s
// first. Calls must not overlap, and a child of fork() must not make one; a
// call from within a task runs both on its own thread, `here` first, as does
// one made where no helper could be started. Neither may wait for the other.
//
// Helpers are started on first use and kept for the life of the process, with
// every signal but those of a fault blocked, so that signals reach the main
// thread only. Between tasks each sleeps, and so does a caller waiting for
// one: a thread that spins while it waits takes a core from the threads
// still at work where the cores are shared, and its CPU time from the run.
void on_two_cores(const std::function<void()>& here, const std::function<void()>& there);

// Runs piece(0) to piece(count - 1), each once, on the calling thread and the
// first helper together, each taking the next piece left, and returns once all
// are done. A helper that starts late or runs slow takes fewer pieces, and one
// that has not started by the time the pieces run out is not waited for. An
// exception stops the taking of pieces and is rethrown, the caller's first.
void on_two_cores_pieces(std::size_t count, const std::function<void(std::size_t)>& piece);

// As on_two_cores_pieces, on up to `threads` threads (the caller's included),
// as many as can be started; tasks must not wait for one another, since any
// number of them may run on one thread, one after the other.
void on_threads(std::size_t threads, std::size_t count, const std::function<void(std::size_t)>& task);

// The most threads a run uses: one per core it may use. How many of them pay
// for a given file, and how many ranges' sets its memory holds, is the
// reader's to decide (input_file.cpp). MAX_THREADS only sizes the pool: a
// machine of more cores still runs this many, each with its stack and its
// share of the work.
inline constexpr std::size_t MAX_THREADS = 256;
std::size_t usable_threads();

}  // namespace tidy
