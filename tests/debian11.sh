#!/usr/bin/env bash
# The amd64 package where it claims to run: installed with apt in a Debian 11
# root that mmdebstrap makes from the registry (kept as a tarball in
# build/glibc-floor, made once), and the golden cases run there against that
# system's C library, iconv modules and locales, built there with localedef:
# the example, a decode error, a word that ISO-8859-9 cannot hold, an output
# with a second name (written in place) and SIGTERM while the input is opened
# (the old output kept, no temporary file left).
# Usage: tests/debian11.sh tidy-words_X.Y.Z_amd64.deb   (as root, for the chroot)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
deb=$(realpath "$1")

for tool in mmdebstrap chroot unshare tar; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool not found (.ci/run lists the packages a release needs)"
    exit 77
  fi
done
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: a chroot takes root here"
  exit 77
fi

cache=$source_dir/build/glibc-floor/bullseye-root.tar
if [ ! -f "$cache" ]; then
  mkdir -p "$(dirname "$cache")"
  mirror=${TIDY_WORDS_DEBIAN_MIRROR:-http://deb.debian.org/debian}
  echo "making a Debian 11 root from $mirror"
  if ! mmdebstrap --quiet --variant=apt --format=tar --include=locales bullseye "$cache.part" "deb $mirror bullseye main" \
      >"$cache.log" 2>&1; then
    cat "$cache.log"
    echo "FAILED: mmdebstrap could not make a Debian 11 root"
    exit 1
  fi
  mv "$cache.part" "$cache"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir "$root"
tar -C "$root" -xf "$cache"
cp "$deb" "$root/tmp/tidy-words.deb"
cp "$source_dir/tests/run_example.sh" "$root/tmp/"

# Run in the root, with its /proc, by the shell there; what it prints is the
# test's report, and its status the test's.
cat >"$root/tmp/cases.sh" <<'EOF'
set -eu
status=0
fail() { echo "$*"; status=1; }
echo "in $(. /etc/os-release && echo "$PRETTY_NAME"), $(ldd --version | head -1)"
if ! apt-get install -y -q /tmp/tidy-words.deb >/tmp/apt.log 2>&1; then
  cat /tmp/apt.log
  echo "FAILED: apt-get install tidy-words.deb"
  exit 1
fi
mkdir /tmp/locales
localedef -i C -f UTF-8 /tmp/locales/C.UTF-8 && localedef -i tr_TR -f ISO-8859-9 /tmp/locales/tr_TR.ISO-8859-9 ||
  fail "localedef could not build the locales"
export LOCPATH=/tmp/locales

bash /tmp/run_example.sh /usr/bin/tidy-words || fail "the example failed"

# case NAME LOCALE INPUT_PRINTF STATUS STDERR OUTPUT: a run in a fresh directory.
case_() {
  dir=$(mktemp -d)
  printf "$3" >"$dir/Doventa.txt"
  set +e
  (cd "$dir" && LC_ALL=$2 tidy-words) >"$dir/out" 2>"$dir/err"
  code=$?
  set -e
  [ "$code" = "$4" ] || fail "$1: status $code, not $4"
  [ "$(cat "$dir/err")" = "$5" ] || fail "$1: stderr '$(cat "$dir/err")', not '$5'"
  [ ! -s "$dir/out" ] || fail "$1: printed on stdout"
  if [ "$6" = - ]; then
    [ ! -e "$dir/Doventa_unique.txt" ] || fail "$1: wrote an output"
  else
    [ "$(cat "$dir/Doventa_unique.txt")" = "$6" ] || fail "$1: output '$(cat "$dir/Doventa_unique.txt")'"
  fi
  rm -rf "$dir"
}
case_ "UTF-8" C.UTF-8 'Zo\303\253, \316\237\316\224\316\237\316\243, \320\234\320\276\321\201\320\272\320\262\320\260' 0 '' \
  "zoë,οδοσ,москва"
case_ "a decode error" C.UTF-8 'ok,\nbad\303' 65 \
  'tidy-words: Doventa.txt: line 2, byte offset 7: byte C3 is not valid in codeset UTF-8' -
case_ "ISO-8859-9" tr_TR.ISO-8859-9 'Istanbul, \335stanbul' 65 \
  'tidy-words: Doventa_unique.txt: the word first seen on line 1 of Doventa.txt holds U+0307, which codeset ISO-8859-9 cannot represent; nothing was written' -

# An output with a second name is written in place: both names see the words.
dir=$(mktemp -d)
printf 'b, a' >"$dir/Doventa.txt"
printf 'old' >"$dir/Doventa_unique.txt"
ln "$dir/Doventa_unique.txt" "$dir/second"
(cd "$dir" && LC_ALL=C.UTF-8 tidy-words) || fail "the hard-linked output: status $?"
[ "$(cat "$dir/second")" = "b,a" ] && [ "$(stat -c %h "$dir/Doventa_unique.txt")" = 2 ] ||
  fail "the hard-linked output was replaced: the second name holds '$(cat "$dir/second")'"
rm -rf "$dir"

# SIGTERM while the command waits for its input (a FIFO with no writer yet):
# it ends by the signal, and the old output is as it was, alone.
dir=$(mktemp -d)
mkfifo "$dir/Doventa.txt"
printf 'old' >"$dir/Doventa_unique.txt"
(cd "$dir" && exec tidy-words) &
pid=$!
sleep 1
kill -TERM "$pid"
set +e
wait "$pid"
code=$?
set -e
[ "$code" = 143 ] || fail "SIGTERM: status $code, not 143"
[ "$(cat "$dir/Doventa_unique.txt")" = old ] || fail "SIGTERM: the old output changed"
[ "$(ls -A "$dir" | tr '\n' ' ')" = "Doventa.txt Doventa_unique.txt " ] || fail "SIGTERM left: $(ls -A "$dir")"
rm -rf "$dir"
exit $status
EOF

if ! unshare -m -p -f bash -euc 'mount -t proc proc "$1/proc"; exec chroot "$1" bash /tmp/cases.sh' bash "$root"; then
  echo "FAILED: the golden cases in Debian 11"
  exit 1
fi
echo "$(basename "$deb") installs and passes the golden cases in Debian 11"
