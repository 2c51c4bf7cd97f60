#!/usr/bin/env bash
# Makes the Debian package from a build tree and runs lintian on it: no error and
# no warning. Informational tags are shown but pass.
# Usage: tests/lintian.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

if ! command -v lintian >/dev/null; then
  echo "SKIPPED: lintian not found (it comes with the lintian package)"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$here/make_package.sh"

# lintian's own status is 1 when it could not check the package at all, and 2
# for a tag at a level named here.
set +e
lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb" >"$work/tags" 2>"$work/errors"
code=$?
set -e
cat "$work/tags"
if [ $code -ne 0 ] || grep -q '^[EW]: ' "$work/tags"; then
  grep -v '^running with root privileges' "$work/errors" || true
  echo "lintian exited with status $code on $deb"
  exit 1
fi
