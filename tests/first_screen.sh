#!/usr/bin/env bash
# The README's first screen as a new user meets it: its apt-get line names
# packages the registry has, and its build-and-run command, taken from the
# README as it stands, works in a fresh copy of the sources on a machine with
# neither GoogleTest nor ICU. Both are hidden from CMake and the compiler in a
# mount namespace of this test's own, as a machine without libgtest-dev and
# libicu-dev would be; the command then links no ICU either.
#
# It builds the command once: a step of its own in CI, not part of the suite.
# Usage: tests/first_screen.sh   (as root, for the mount namespace)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)

for tool in git cmake ninja g++ unshare apt-cache readelf; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool not found"
    exit 77
  fi
done
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: hiding GoogleTest and ICU takes a mount namespace, which takes root here"
  exit 77
fi

status=0
fail() {
  echo "$*"
  status=1
}

# The first screen ends at the first section.
screen=$(sed '/^## /q' "$source_dir/README.md")
install=$(grep -E '^    (sudo )?apt-get install ' <<<"$screen" || true)
run=$(grep -E '^    cmake --preset release && ' <<<"$screen" || true)
[ "$(grep -c . <<<"$install")" -eq 1 ] || fail "the README's first screen has no single apt-get install line: '$install'"
[ "$(grep -c . <<<"$run")" -eq 1 ] || fail "the README's first screen has no single build-and-run command: '$run'"
if [ -n "$install" ] && [ -n "$run" ]; then
  install_line=$(grep -n -m1 -F -- "$install" <<<"$screen" | cut -d: -f1)
  run_line=$(grep -n -m1 -F -- "$run" <<<"$screen" | cut -d: -f1)
  [ "$install_line" -lt "$run_line" ] || fail "the README gives its apt-get line after the command it is for"
fi
[ $status -eq 0 ] || exit 1

# shellcheck disable=SC2086  # one package a word
packages=$(sed -E 's/^ *(sudo )?apt-get install( -y)? //' <<<"$install")
for p in $packages; do
  [ -n "$(apt-cache show --no-all-versions "$p" 2>/dev/null)" ] ||
    fail "the README's apt-get line names $p, which apt does not know"
done
# The command's own needs, at least; the tests' are said to be there too.
for p in cmake ninja-build g++ libgtest-dev libicu-dev; do
  grep -qw -- "$p" <<<"$packages" || fail "the README's apt-get line lacks $p"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git -C "$source_dir" archive --format=tar HEAD | tar -C "$work" -xf -
if [ -n "$(git -C "$source_dir" status --porcelain --untracked-files=no)" ]; then
  echo "note: the working tree has changes that are not committed; they are not built"
fi

multiarch=$(g++ -print-multiarch)
hidden=()
for dir in /usr/include/gtest /usr/include/gmock /usr/include/unicode /usr/src/googletest \
    "/usr/lib/$multiarch/cmake/GTest" "/usr/lib/$multiarch/cmake/GMock"; do
  [ -d "$dir" ] && hidden+=("$dir")
done
echo "running the README's command with ${hidden[*]:-nothing} hidden: ${run#    }"
# The command's last step prints the output; the example's words start with
# Alice Martin's.
if ! (cd "$work" && unshare -m bash -c 'for dir in "${@:2}"; do mount -t tmpfs none "$dir"; done
    eval "$1"' bash "${run#    }" "${hidden[@]}") >"$work/run.log" 2>&1; then
  cat "$work/run.log"
  fail "the README's build-and-run command failed without GoogleTest and ICU"
elif ! tail -1 "$work/run.log" | grep -q '^alice martin,dr. zoë ångström,obrien,'; then
  cat "$work/run.log"
  fail "the README's build-and-run command did not print the example's words"
elif readelf -d "$work/build/release/tidy-words" | grep -i 'NEEDED.*icu'; then
  fail "the command built without ICU links it"
fi
[ $status -eq 0 ] && echo "the README's first screen works without GoogleTest and ICU"
exit $status
