#!/usr/bin/env bash
# Makes the ZIP from the windows build with `cpack -G ZIP` and checks it: one
# folder holding exactly the command, the README and the manual as text with CR
# LF line ends, the licence and the example paragraph, and the packaged command
# works under Wine.
# Usage: tests/windows_zip.sh BUILD_DIR VERSION [EMULATOR...]
#   EMULATOR: the command that runs a Windows program here (CMake's
#   CMAKE_CROSSCOMPILING_EMULATOR), or nothing on Windows itself.
set -euo pipefail
build=$1
version=$2
shift 2
emulator=("$@")
cpack=${CPACK:-cpack}
cmake=${CMAKE:-cmake}
source_dir=$(cd "$(dirname "$0")/.." && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! "$cpack" -G ZIP -B "$work/out" --config "$build/CPackConfig.cmake" >"$work/log" 2>&1; then
  cat "$work/log"
  exit 1
fi
folder=tidy-words-$version-win64
zip=$work/out/$folder.zip
if [ ! -f "$zip" ]; then
  echo "cpack made no $folder.zip; it made:"
  ls "$work/out"
  exit 1
fi

status=0
expected=$(printf '%s\n' "$folder/LICENSE" "$folder/README.txt" "$folder/example/Doventa.txt" "$folder/tidy-words.exe" \
  "$folder/tidy-words.txt" | sort)
actual=$(cd "$work" && "$cmake" -E tar tf "$zip" | grep -v '/$' | sort)
if [ "$actual" != "$expected" ]; then
  echo "the ZIP holds (left) and should hold (right):"
  diff <(echo "$actual") <(echo "$expected") || true
  status=1
fi

mkdir "$work/unpacked"
(cd "$work/unpacked" && "$cmake" -E tar xf "$zip")
unpacked=$work/unpacked/$folder
for file in LICENSE example/Doventa.txt; do
  if ! cmp -s "$unpacked/$file" "$source_dir/${file/example/examples}"; then
    echo "$file in the ZIP is not the source tree's"
    status=1
  fi
done
# README.md as Notepad opens it: a UTF-8 byte-order mark, then every line
# ended by CR LF.
if ! cmp -s "$unpacked/README.txt" <(printf '\357\273\277'; sed 's/$/\r/' "$source_dir/README.md"); then
  echo "README.txt in the ZIP is not README.md with a byte-order mark and CR LF line ends:"
  head -c 64 "$unpacked/README.txt" | od -c | head -5
  status=1
fi
manual=$unpacked/tidy-words.txt
if ! grep -q $'^NAME\r$' "$manual" || grep -q $'[^\r]$' "$manual"; then
  echo "tidy-words.txt is not the manual as text with CR LF line ends:"
  head -5 "$manual" | od -c | head -5
  status=1
fi
if LC_ALL=C grep -q '[^ -~'$'\r\t'']' "$manual"; then
  echo "tidy-words.txt holds more than ASCII"
  status=1
fi

# The manual page's example, run with the packaged command.
{
  echo '#!/bin/sh'
  printf 'exec'
  printf " '%s'" "${emulator[@]}" "$unpacked/tidy-words.exe"
  echo ' "$@"'
} >"$work/tidy-words"
chmod +x "$work/tidy-words"
bash "$(dirname "$0")/run_example.sh" "$work/tidy-words" || status=1
exit $status
