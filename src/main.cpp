// tidy-words: tidies the custom-words paragraph in Doventa.txt into Doventa_unique.txt.
// This file only turns the run's outcome into messages and an exit status.
#include <clocale>
#include <csignal>
#include <cstdio>
#include <exception>
#include <new>

#include "output_file.h"
#include "run.h"

int main() {
  tidy::install_signal_cleanup();
  // A FIFO output whose reader goes away must end in a write error with a
  // message, not in a silent death by SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  // The character type gives the codeset, and the system's messages follow the
  // user's language; nothing else here depends on the locale, and loading every
  // category took a quarter of the time of tidying a paragraph. A locale that
  // the environment names but the system lacks leaves the C locale in force,
  // whose ASCII then rejects any other text.
  const bool locale_missing = std::setlocale(LC_CTYPE, "") == nullptr;
  (void)std::setlocale(LC_MESSAGES, "");
  try {
    const tidy::Codec codec = tidy::Codec::for_current_locale();
    const tidy::Outcome outcome = tidy::run(codec);
    if (outcome.failure) {
      std::fprintf(stderr, "tidy-words: %s: %s\n", outcome.failure->file.c_str(),
                   outcome.failure->reason.c_str());
      if (locale_missing && codec.is_ascii() && outcome.failure->status == EX_DATAERR) {
        std::fprintf(stderr, "tidy-words: note: the locale that LC_ALL, LC_CTYPE or LANG names is not "
                             "installed, so the C locale applied\n");
      }
      return outcome.failure->status;
    }
    if (outcome.no_words) {
      std::fprintf(stderr, "tidy-words: warning: %s holds no words\n", tidy::INPUT_FILE.c_str());
    }
    return EX_OK;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "tidy-words: %s: out of memory\n", tidy::INPUT_FILE.c_str());
    return EX_OSERR;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tidy-words: error: %s\n", e.what());
    return EX_SOFTWARE;
  }
}
