#!/usr/bin/env bash
# Makes the Debian package from a build tree with `cpack -G DEB` and checks it:
# exactly the command, its compressed manual page, the copyright file and the
# changelog under /usr, owned by root with the usual modes; a Depends line
# worked out from the linked libraries; the project's version, section, a
# maintainer with an address and a description; and the packaged command works.
# Usage: tests/package.sh BUILD_DIR   (a release build is what gets shipped)
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$here/make_package.sh"

status=0
fail() {
  echo "$*"
  status=1
}

# Mode, owner and path of every entry. The root entry is allowed but not
# required.
actual=$(dpkg-deb --contents "$deb" | awk '{ print $1, $2, $NF }' | grep -v ' \./$' || true)
expected="drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/tidy-words
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/tidy-words/
-rw-r--r-- root/root ./usr/share/doc/tidy-words/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/tidy-words/copyright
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
contact='^[^<>]+ <[^<>@ ]+@[^<>@ ]+\.[^<>@ ]+>$'
[[ $(field Maintainer) =~ $contact ]] ||
  fail "Maintainer is not 'Name <address>': '$(field Maintainer)'"
depends=$(field Depends)
[[ $depends == *libc6* ]] || fail "Depends does not name the C library: '$depends'"
# A summary line and an extended description below it.
[ "$(field Description | wc -l)" -ge 2 ] || fail "Description has no extended part: $(field Description)"

root=$work/root
dpkg-deb --extract "$deb" "$root"
if ! gzip -dc "$root/usr/share/man/man1/tidy-words.1.gz" | cmp -s - "$here/../man/tidy-words.1"; then
  fail "the packaged manual page is not man/tidy-words.1"
fi
bash "$here/doc_files.sh" "$root/usr/share/doc/tidy-words" "$version" || status=1
bash "$here/run_example.sh" "$root/usr/bin/tidy-words" || status=1

if [ $status -ne 0 ]; then
  echo "dpkg-deb --info $deb:"
  dpkg-deb --info "$deb"
fi
exit $status
