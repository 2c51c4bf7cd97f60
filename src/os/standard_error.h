// Standard error as the user reads it: messages leave in the encoding that the
// terminal or console shows.
#pragma once

#include <string_view>

namespace tidy {

// Writes `message` (whole lines) to standard error, and nothing when that
// fails: there is nowhere left to tell. On POSIX systems it is in the locale's
// encoding already, as strerror gives it; on Windows it is UTF-8 and is
// written as wide characters to a console, else in the ANSI code page.
void write_standard_error(std::string_view message);

}  // namespace tidy
