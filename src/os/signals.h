// The termination signals (on Windows, the console's Ctrl-C and close events)
// and the one thing they must do before the process ends: remove a temporary
// output that is being written, so that an interrupted run leaves the old output
// as it was and nothing beside it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace tidy {

// Installs the handlers that remove the noted temporary file and then end the
// process by the signal itself; a signal ignored at start stays ignored. Makes a
// write to a pipe that has lost its reader, or past the file size limit, an
// error rather than a signal. Returns 0 or the system's error code.
int install_signal_cleanup();

// Holds the termination signals back for as long as it lives, so that a file
// and the note of it change together; a signal that arrives meanwhile is
// handled once it goes. Not nested.
class SignalsHeld {
 public:
  SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
  ~SignalsHeld();

 private:
  // The mask in force before, as the system keeps it.
  alignas(8) unsigned char saved_[256];
};

// The longest temporary path that can be noted.
inline constexpr std::size_t LONGEST_TEMPORARY = 4095;

// Notes the temporary file a signal must remove, and forgets it once it is
// renamed or removed. Call with the signals held.
void note_temporary(const std::string& path);
void forget_temporary();

// Starts `body` on a detached thread that never takes a termination signal,
// so that they all reach the main thread. The signals of a fault stay open:
// blocked, they would kill the process without its handler.
void start_quiet_thread(std::function<void()> body);

}  // namespace tidy
