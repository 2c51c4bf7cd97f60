// The user's locale on POSIX systems, from LC_ALL, LC_CTYPE, LC_MESSAGES and LANG.
#include "os/user_locale.h"

#include <langinfo.h>

#include <clocale>

namespace tidy {

UserLocale use_user_locale() {
  UserLocale locale;
  // Only the character type gives the codeset: a missing locale for messages
  // alone must not leave the whole run in the C locale.
  locale.missing = std::setlocale(LC_CTYPE, "") == nullptr;
  (void)std::setlocale(LC_MESSAGES, "");
  locale.codeset = nl_langinfo(CODESET);
  return locale;
}

}  // namespace tidy
