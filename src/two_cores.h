// Work split across two cores: the caller's and one helper thread's.
#pragma once

#include <cstddef>
#include <functional>

namespace tidy {

// Runs `here` on the calling thread and `there` on the helper, and returns once
// both are done; an exception from either is rethrown, `here`'s first. Calls
// must not overlap, and a child of fork() must not make one.
//
// The helper is started on first use and kept for the life of the process, with
// every signal but those of a fault blocked, so that signals reach the main
// thread only. Between
// tasks it spins for a few milliseconds before it sleeps: on a virtual machine,
// waking a core that sleeps takes from one to several milliseconds, longer than
// the gap between a run's parallel steps.
void on_two_cores(const std::function<void()>& here, const std::function<void()>& there);

// Runs piece(0) to piece(count - 1), each once, on the calling thread and the
// helper together, each taking the next piece left, and returns once all are
// done. A helper that starts late or runs slow takes fewer pieces, and one
// that has not started by the time the pieces run out is not waited for. An
// exception stops the taking of pieces and is rethrown, the caller's first.
void on_two_cores_pieces(std::size_t count, const std::function<void(std::size_t)>& piece);

// What a thread that spins on another's progress does between two looks.
inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace tidy
