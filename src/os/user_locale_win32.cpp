// The user's locale on Windows: the process's ANSI code page, which Windows
// takes from the system locale (65001 where the user has switched Windows to
// UTF-8). The console's own code page (chcp) is for the console alone; files
// are in the ANSI one. The messages' language needs nothing here:
// FormatMessageW takes the user's.
#include "os/user_locale.h"

#include <windows.h>

namespace tidy {

UserLocale use_user_locale() {
  UserLocale locale;
  locale.codeset = std::to_string(::GetACP());
  return locale;
}

}  // namespace tidy
