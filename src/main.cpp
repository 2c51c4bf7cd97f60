// tidy-words: tidies the custom-words paragraph in Doventa.txt into Doventa_unique.txt.
// This file only turns the run's outcome into messages and an exit status.
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "run.h"
#include "os/signals.h"
#include "os/standard_error.h"
#include "os/user_locale.h"

namespace {

void say(const std::string& what, const std::string& text) {
  tidy::write_standard_error("tidy-words: " + what + ": " + text + "\n");
}

int out_of_memory() {
  // In pieces, since joining them could fail too.
  tidy::write_standard_error("tidy-words: ");
  tidy::write_standard_error(tidy::INPUT_FILE);
  tidy::write_standard_error(": out of memory\n");
  return tidy::EXIT_OSERR;
}

}  // namespace

int main() {
  if (const int err = tidy::install_signal_cleanup(); err != 0) {
    say("error", "the signals cannot be handled: " + tidy::system_reason(err));
    return tidy::EXIT_OSERR;
  }
  // A locale that the environment names but the system lacks leaves the C
  // locale in force, whose ASCII then rejects any other text.
  const tidy::UserLocale locale = tidy::use_user_locale();
  try {
    if (const auto failure = tidy::codeset_failure(locale.codeset)) {
      say(failure->file, failure->reason);
      return failure->status;
    }
    const tidy::Codec codec(locale.codeset);
    const tidy::Outcome outcome = tidy::run(codec);
    for (const tidy::Notice& notice : outcome.notices) say(notice.file, notice.text);
    if (outcome.failure) {
      say(outcome.failure->file, outcome.failure->reason);
      if (locale.missing && codec.is_ascii() && outcome.failure->status == tidy::EXIT_DATAERR) {
        say("note", "the locale that LC_ALL, LC_CTYPE or LANG names is not installed, so the C locale applied");
      }
      return outcome.failure->status;
    }
    if (outcome.no_words) say("warning", tidy::INPUT_FILE + " holds no words");
    return tidy::EXIT_OK;
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  } catch (const std::length_error& e) {
    // The input holds more than the word set can: a limit, as memory is, and
    // not a fault of the program's.
    say(tidy::INPUT_FILE, e.what());
    return tidy::EXIT_OSERR;
  } catch (const std::exception& e) {
    say("error", e.what());
    return tidy::EXIT_SOFTWARE;
  }
}
