#!/usr/bin/env bash
# `cmake --install` puts the command, its manual page, the copyright file and
# the changelog under the prefix and nothing else (no library, header, test or
# benchmark), and the installed command works.
# Without the documents (TIDY_WORDS_INSTALL_DOCS off), DOC_DIR is "" and
# neither is installed.
# Usage: tests/install.sh BUILD_DIR MAN_PAGE DOC_DIR   (both relative to the prefix)
set -euo pipefail
build=$1
man_page=$2
doc_dir=$3
here=$(cd "$(dirname "$0")" && pwd)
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
# The files, and every directory above them.
files=(bin/tidy-words "$man_page")
if [ -n "$doc_dir" ]; then files+=("$doc_dir/copyright" "$doc_dir/changelog.gz"); fi
expected=$(for f in "${files[@]}"; do
             while [ "$f" != . ]; do echo "$f"; f=$(dirname "$f"); done
           done | sort -u)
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

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
if [ -n "$doc_dir" ]; then bash "$here/doc_files.sh" "$prefix/$doc_dir" "$version" || status=1; fi
bash "$here/run_example.sh" "$prefix/bin/tidy-words" || status=1
exit $status
