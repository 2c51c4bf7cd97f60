// tidy-words: tidies the custom-words paragraph in Doventa.txt into Doventa_unique.txt.
// This file only turns the run's outcome into messages and an exit status.
#include <cstdio>
#include <exception>
#include <new>

#include "run.h"
#include "signals.h"
#include "user_locale.h"

int main() {
  tidy::install_signal_cleanup();
  // A locale that the environment names but the system lacks leaves the C
  // locale in force, whose ASCII then rejects any other text.
  const tidy::UserLocale locale = tidy::use_user_locale();
  try {
    const tidy::Codec codec(locale.codeset);
    const tidy::Outcome outcome = tidy::run(codec);
    if (outcome.failure) {
      std::fprintf(stderr, "tidy-words: %s: %s\n", outcome.failure->file.c_str(),
                   outcome.failure->reason.c_str());
      if (locale.missing && codec.is_ascii() && outcome.failure->status == tidy::EXIT_DATAERR) {
        std::fprintf(stderr, "tidy-words: note: the locale that LC_ALL, LC_CTYPE or LANG names is not "
                             "installed, so the C locale applied\n");
      }
      return outcome.failure->status;
    }
    if (outcome.no_words) {
      std::fprintf(stderr, "tidy-words: warning: %s holds no words\n", tidy::INPUT_FILE.c_str());
    }
    return tidy::EXIT_OK;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "tidy-words: %s: out of memory\n", tidy::INPUT_FILE.c_str());
    return tidy::EXIT_OSERR;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tidy-words: error: %s\n", e.what());
    return tidy::EXIT_SOFTWARE;
  }
}
