#!/usr/bin/env bash
# A message reaches a console as wide characters and a pipe in the ANSI code
# page: in Russian under Wine, the console (a terminal that `script` gives it)
# shows the same words that the pipe holds in code page 1251. Written to the
# console as 1251 bytes, they would show in its own code page, 866, as other
# letters.
# Usage: tests/windows_console.sh EXE EMULATOR...
#   EMULATOR: the command that runs a Windows program under Wine (CMake's
#   CMAKE_CROSSCOMPILING_EMULATOR).
set -euo pipefail
exe=$1
shift
emulator=("$@")

for tool in script localedef iconv; do
  if ! command -v $tool >/dev/null; then
    echo "SKIPPED: $tool not found (script comes with bsdutils, localedef with locales, iconv with libc-bin)"
    exit 77
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Wine takes the language and the code page from a locale the C library must
# have, here one of its own.
mkdir "$work/locales" "$work/run"
if ! localedef -i ru_RU -f UTF-8 "$work/locales/ru_RU.UTF-8" >"$work/log" 2>&1; then
  cat "$work/log"
  exit 1
fi
export LOCPATH=$work/locales LC_ALL=ru_RU.UTF-8

status=0
set +e
(cd "$work/run" && "${emulator[@]}" "$exe") 2>"$work/pipe" >/dev/null
code=$?
set -e
if [ $code -ne 66 ]; then
  echo "with no input, the command exited with $code, not 66"
  status=1
fi
from_pipe=$(iconv -f CP1251 -t UTF-8 "$work/pipe" | tr -d '\r')
if [[ $from_pipe != "tidy-words: Doventa.txt: "* ]] || ! LC_ALL=C grep -q $'[\x80-\xFF]' <<<"$from_pipe"; then
  echo "the message to a pipe is not in Russian in code page 1251: $(od -c "$work/pipe" | head -3)"
  status=1
fi

# In a terminal, standard error is Wine's console, which draws with escape
# sequences between the characters.
command=$(printf "'%s' " "${emulator[@]}" "$exe")
(cd "$work/run" && script -qec "$command" /dev/null) </dev/null >"$work/tty" 2>&1 || true
on_console=$(sed 's/\x1b\[[0-9;?]*[A-Za-z]//g; s/\x1b\][^\x07]*\x07//g' "$work/tty" | tr -d '\r')
if [[ $on_console != *"$from_pipe"* ]]; then
  echo "the console shows:"
  echo "$on_console" | head -5
  echo "and not the message that the pipe holds:"
  echo "$from_pipe"
  status=1
fi
exit $status
