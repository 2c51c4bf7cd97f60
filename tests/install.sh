#!/usr/bin/env bash
# `cmake --install` puts the command and its manual page under the prefix and
# nothing else (no library, header, test or benchmark), and the installed
# command works.
# Usage: tests/install.sh BUILD_DIR MAN_PAGE   (MAN_PAGE relative to the prefix)
set -euo pipefail
build=$1
man_page=$2
source_page=$(cd "$(dirname "$0")/.." && pwd)/man/tidy-words.1
cmake=${CMAKE:-cmake}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
if ! "$cmake" --install "$build" --prefix "$prefix" >"$work/log" 2>&1; then
  cat "$work/log"
  exit 1
fi

status=0
expected=$(printf '%s\n' bin bin/tidy-words share share/man share/man/man1 "$man_page" | sort)
actual=$(cd "$prefix" && find . -mindepth 1 | sed 's|^\./||' | sort)
if [ "$actual" != "$expected" ]; then
  echo "installed under the prefix (left) and expected (right):"
  diff <(echo "$actual") <(echo "$expected") || true
  status=1
fi

if [ ! -x "$prefix/bin/tidy-words" ]; then
  echo "bin/tidy-words is not executable"
  status=1
fi
page=$prefix/$man_page
if [ -f "$page" ]; then
  if [[ $page == *.gz ]]; then unpack=(gzip -dc); else unpack=(cat); fi
  if ! "${unpack[@]}" "$page" | cmp -s - "$source_page"; then
    echo "$man_page is not man/tidy-words.1"
    status=1
  fi
fi

bash "$(dirname "$0")/run_example.sh" "$prefix/bin/tidy-words" || status=1
exit $status
