#!/usr/bin/env bash
# Reads the version resource and the manifest back from the .exe: the version is
# the project's, in numbers and in words, the names and the copyright line are
# LICENSE's, and the manifest asks for no elevation, names Windows 10 and long
# paths, and sets no activeCodePage, which would make the files UTF-8 whatever
# the system's ANSI code page is.
# Usage: tests/windows_resources.sh WINDRES EXE VERSION
set -euo pipefail
windres=$1
exe=$2
version=$3
source=$(cd "$(dirname "$0")/.." && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! "$windres" --input "$exe" --input-format coff --output-format rc >"$work/rc" 2>"$work/errors"; then
  cat "$work/errors"
  echo "$windres cannot read the resources of $exe"
  exit 1
fi

status=0
fail() {
  echo "$*"
  status=1
}

[ "$(grep -c '^1 VERSIONINFO$' "$work/rc")" -eq 1 ] || fail "$exe has no single version resource"
numbers="${version//./, }, 0"
for field in FILEVERSION PRODUCTVERSION; do
  grep -qxF " $field $numbers" "$work/rc" || fail "$field is not $numbers"
done
holder=$(sed -n 's/^Copyright (c) //p' "$source/LICENSE")
for pair in "FileVersion=$version" "ProductVersion=$version" "ProductName=tidy-words" \
    "OriginalFilename=tidy-words.exe" "LegalCopyright=Copyright (c) $holder"; do
  name=${pair%%=*}
  value=${pair#*=}
  grep -qxF "      VALUE \"$name\", \"$value\"" "$work/rc" || fail "$name is not \"$value\""
done

# The manifest's text: windres writes it as quoted pieces with "" for a quote,
# and breaks long lines. Its comments, which may name what it leaves out, are
# dropped.
manifest=$(awk '/^1 24 / { inside = 1; next } inside && /^END$/ { exit } inside && /^  "/' "$work/rc" |
  perl -0pe 's/^  "(.*)"\n/$1/mg; s/""/"/g; s/\\n/\n/g; s/<!--.*?-->//gs')
if [ -z "$manifest" ]; then
  fail "$exe has no manifest"
else
  grep -q '<requestedExecutionLevel level="asInvoker"' <<<"$manifest" || fail "the manifest does not ask to run asInvoker"
  grep -q '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>' <<<"$manifest" ||
    fail "the manifest does not name Windows 10 and 11 as supported"
  grep -q '<longPathAware[^>]*>true</longPathAware>' <<<"$manifest" || fail "the manifest is not longPathAware"
  grep -qi 'activeCodePage' <<<"$manifest" && fail "the manifest sets activeCodePage"
fi

if [ $status -ne 0 ]; then
  echo "the resources of $exe:"
  cat "$work/rc"
fi
exit $status
