#!/usr/bin/env bash
# Checks the documents that the install and the package put in DOC_DIR: the
# changelog is doc/changelog, compressed at the highest level with no name or
# time stamp in its header (so the build is reproducible), and its latest entry
# is the project's version; the copyright file is in Debian's machine-readable
# format and carries LICENSE's copyright line and notice word for word.
# Usage: tests/doc_files.sh DOC_DIR VERSION
set -euo pipefail
doc=$1
version=$2
source=$(cd "$(dirname "$0")/.." && pwd)

status=0
fail() {
  echo "$*"
  status=1
}

changelog=$doc/changelog.gz
if [ ! -f "$changelog" ]; then
  fail "no $changelog"
else
  if ! gzip -dc "$changelog" | cmp -s - "$source/doc/changelog"; then
    fail "$changelog is not doc/changelog"
  fi
  # ID1 ID2 CM FLG, MTIME (4 bytes), XFL: deflate, no file name, no time stamp,
  # and 02 for the slowest and best compression.
  header=$(od -An -tx1 -N9 "$changelog" | tr -s ' ' | sed 's/^ //')
  [ "$header" = "1f 8b 08 00 00 00 00 00 02" ] ||
    fail "$changelog has the gzip header '$header', not that of gzip -n -9"
  latest=$(gzip -dc "$changelog" | sed -n '1s/^tidy-words (\([^)]*\)) .*/\1/p')
  [ "$latest" = "$version" ] ||
    fail "the latest entry of doc/changelog is for version '$latest', the project is $version"
fi

copyright=$doc/copyright
if [ ! -f "$copyright" ]; then
  fail "no $copyright"
else
  format=https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
  [ "$(head -1 "$copyright")" = "Format: $format" ] ||
    fail "$copyright does not begin with 'Format: $format'"
  holder=$(sed -n 's/^Copyright (c) //p' "$source/LICENSE")
  grep -qxF "Copyright: $holder" "$copyright" ||
    fail "$copyright has no line 'Copyright: $holder'"
  # The licence field's text, with its continuation lines unfolded, against the
  # notice that follows LICENSE's copyright line.
  notice=$(sed '1,/^Copyright (c) /d' "$source/LICENSE" | sed '1{/^$/d}')
  field=$(awk 'text { sub(/^ /, ""); if ($0 == ".") $0 = ""; print } /^License: Expat$/ { text = 1 }' "$copyright")
  if [ "$field" != "$notice" ]; then
    echo "the licence text in $copyright (left) and LICENSE's notice (right):"
    diff <(echo "$field") <(echo "$notice") || true
    status=1
  fi
fi
exit $status
