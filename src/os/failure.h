// Failures as values: which file, what went wrong, and the exit status it earns.
// Only main prints them, as "tidy-words: FILE: reason".
#pragma once

#include <string>

namespace tidy {

// The exit statuses, with the meanings BSD's sysexits.h gives them, so that they
// are the same on every system, also where that header does not exist.
enum ExitStatus : int {
  EXIT_OK = 0,
  EXIT_DATAERR = 65,    // the input is not valid text, or a word cannot be encoded
  EXIT_NOINPUT = 66,    // the input cannot be opened
  EXIT_SOFTWARE = 70,   // an internal error
  EXIT_OSERR = 71,      // out of memory, or another failure of the system
  EXIT_CANTCREAT = 73,  // the output cannot be created
  EXIT_IOERR = 74,      // reading, writing or closing failed
};

struct Failure {
  int status = EXIT_SOFTWARE;
  std::string file;
  std::string reason;
};

// What a run found and did about it that the user should hear of, though it
// is no failure; printed as a failure is.
struct Notice {
  std::string file;
  std::string text;
};

// The errors that the rule of README.md ("How the output is replaced") lets
// send a run in place rather than fail it: a new file that the directory will
// not take (no permission, a read-only file system, no free inode or quota),
// and a rename that the directory or the mount refuses (busy, another device,
// the sticky bit). Anything else, a shortage of descriptors or memory or a
// failing disk, fails the run with the old output left alone.
bool refuses_new_file(int err);
bool refuses_rename(int err);
// Whether `err` says that the system itself ran short (descriptors, memory),
// which earns EXIT_OSERR.
bool system_ran_short(int err);

// The system's reason for its error code `err` (errno, or on Windows
// GetLastError), in the system's words.
std::string system_reason(int err);

// The system's codes for what the logic finds out for itself, so that it is
// worded as the system words its own errors.
extern const int IS_A_DIRECTORY;  // a file to read or replace is a directory
extern const int NAME_TAKEN;      // a new file's name exists already
extern const int NAME_TOO_LONG;   // a name is longer than the system allows

}  // namespace tidy
