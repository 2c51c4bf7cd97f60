#!/usr/bin/env bash
# Makes the Debian package from a build tree with `cpack -G DEB` and checks it:
# exactly the command and its compressed manual page under /usr, owned by root
# with the usual modes; a Depends line worked out from the linked libraries; the
# project's version, section and a description; and the packaged command works.
# Usage: tests/package.sh BUILD_DIR   (a release build is what gets shipped)
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
cpack=${CPACK:-cpack}

for tool in dpkg-deb dpkg-shlibdeps; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool not found (it comes with the dpkg-dev package)"
    exit 77
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! (cd "$build" && "$cpack" -G DEB) >"$work/log" 2>&1; then
  cat "$work/log"
  exit 1
fi

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb=$build/tidy-words_${version}_$(dpkg --print-architecture).deb
if [ ! -f "$deb" ]; then
  echo "cpack made no $deb; its output:"
  cat "$work/log"
  exit 1
fi

status=0
fail() {
  echo "$*"
  status=1
}

# Mode, owner and path of every entry. The root entry, and the documentation
# Debian expects, are allowed but not required.
actual=$(dpkg-deb --contents "$deb" | awk '{ print $1, $2, $NF }' |
         grep -Ev ' \./(usr/share/doc/(tidy-words/((copyright|changelog(\.Debian)?\.gz))?)?)?$' || true)
expected="drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/tidy-words
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/tidy-words.1.gz"
if [ "$actual" != "$expected" ]; then
  echo "dpkg-deb --contents (left) and expected (right):"
  diff <(echo "$actual") <(echo "$expected") || true
  status=1
fi

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = tidy-words ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), the project is $version"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer field"
depends=$(field Depends)
[[ $depends == *libc6* ]] || fail "Depends does not name the C library: '$depends'"
# A summary line and an extended description below it.
[ "$(field Description | wc -l)" -ge 2 ] || fail "Description has no extended part: $(field Description)"

root=$work/root
dpkg-deb --extract "$deb" "$root"
if ! gzip -dc "$root/usr/share/man/man1/tidy-words.1.gz" | cmp -s - "$here/../man/tidy-words.1"; then
  fail "the packaged manual page is not man/tidy-words.1"
fi
bash "$here/run_example.sh" "$root/usr/bin/tidy-words" || status=1

if [ $status -ne 0 ]; then
  echo "dpkg-deb --info $deb:"
  dpkg-deb --info "$deb"
fi
exit $status
