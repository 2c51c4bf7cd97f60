// The user's locale, read once at start: which text encoding the files are in,
// and the language of the system's messages.
#pragma once

#include <string>

namespace tidy {

struct UserLocale {
  // The encoding's name, as the converter (convert.h) takes it.
  std::string codeset;
  // The environment names a locale that the system lacks, so the C locale,
  // which is ASCII, applies.
  bool missing = false;
};

// Makes the user's locale the process's, for the character type and the
// messages only: nothing else here depends on it, and loading every category
// costs a good part of tidying a paragraph.
UserLocale use_user_locale();

}  // namespace tidy
