#!/usr/bin/env bash
# The manual page renders without a single groff warning, and its header names
# the project's version. It is checked on the default PostScript device (what
# `groff -man -ww -z` checks) and on the terminal devices man picks from the
# locale, since the glyphs available and the line breaking differ between them.
# Usage: tests/man_page.sh PAGE VERSION
set -euo pipefail
page=$1
version=$2

if ! command -v groff >/dev/null; then
  echo "SKIPPED: groff not found (it comes with the groff-base package)"
  exit 77
fi

status=0
for device in ps utf8 latin1 ascii; do
  if ! warnings=$(groff -man -ww -z -T"$device" "$page" 2>&1) || [ -n "$warnings" ]; then
    echo "groff -man -ww -z -T$device $page:"
    echo "${warnings:-(failed without a message)}"
    status=1
  fi
done

header=$(grep -m1 '^\.TH ' "$page")
if [[ $header != *"tidy\\-words $version"* ]]; then
  echo "the .TH line does not name version $version: $header"
  status=1
fi
exit $status
