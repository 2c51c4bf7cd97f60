#!/usr/bin/env bash
# The release as a user gets it. In a temporary clone of this commit, tagged
# with the project's version, tools/release makes the set with a test
# maintainer and a throwaway gpg key; then SHA256SUMS checks, and its
# signature and the tarball's verify with the published key alone in an empty
# keyring (and fail once either file is changed), every file is 0644, a
# second release made in another time zone, under umask 077 and with its build
# tree on a tmpfs gives every file the same checksum, the tarball builds with the
# tests off, installs the four files and gives the same .deb as the release,
# each .deb is lintian clean, is for its architecture, asks for no glibc
# symbol past the floor that tools/cross-arch.sh names, and so does each RPM,
# which is rpmlint clean and installs with rpm --root into a scratch root, and its command runs the
# manual's example from a scratch root (under qemu-user for the foreign ones,
# with the target's libraries from tools/cross-setup) and a UTF-8 paragraph in
# a locale built for its byte order, and so does the ZIP's under Wine; and the
# amd64 package installs and passes the golden cases in Debian 11
# (tests/debian11.sh).
#
# It builds the command ten times and the tarball once: several minutes, so
# it is a step of its own in CI rather than part of the test suite.
# Usage: tests/release.sh   (as root, for the tmpfs; after tools/cross-setup
#   for every cross CPU)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
here=$source_dir/tests
source "$source_dir/tools/cross-arch.sh"

native=$(dpkg --print-architecture)
arches=$(cross_arches | grep -vx "$native" || true)
tools=(git cmake ninja gpg gpgconf sha256sum readelf dpkg-deb dpkg-shlibdeps lintian unshare localedef
       mmdebstrap x86_64-w64-mingw32-g++-posix rpm rpmbuild rpmlint)
for arch in $arches; do
  tools+=("$(cross_qemu "$arch")")
  if [ ! -f "$source_dir/build/target-libs/$arch/ready" ]; then
    echo "FAILED: no $arch libraries in $source_dir/build/target-libs: run tools/cross-setup $arch"
    exit 1
  fi
done
for tool in "${tools[@]}"; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool not found (.ci/run lists the packages a release needs)"
    exit 77
  fi
done

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: the second release's build tree on a tmpfs takes a mount namespace, which takes root here"
  exit 77
fi

work=$(mktemp -d)
export GNUPGHOME=$work/gnupg
cleanup() {
  gpgconf --kill gpg-agent 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

status=0
fail() {
  echo "$*"
  status=1
}

version=$(sed -n '1s/^tidy-words (\([^)]*\)) .*/\1/p' "$source_dir/doc/changelog")
maintainer='Release Test <release-test@example.com>'
clone=$work/clone
git clone --quiet "$source_dir" "$clone"
git -C "$clone" tag "v$version"
echo "releasing $(git -C "$clone" rev-parse --short HEAD) as v$version"
if [ -n "$(git -C "$source_dir" status --porcelain --untracked-files=no)" ]; then
  echo "note: the working tree has changes that are not committed; they are not released"
fi
# The C library the shipped commands are built against, fetched once for
# both releases and the tarball's build.
# shellcheck disable=SC2046  # one architecture a word
"$source_dir/tools/cross-setup" --glibc-floor $(glibc_floor_arches) >"$work/floor.log" 2>&1 || {
  cat "$work/floor.log"
  echo "FAILED: tools/cross-setup --glibc-floor"
  exit 1
}
mkdir "$clone/build"
ln -s "$source_dir/build/target-libs" "$clone/build/target-libs"
ln -s "$source_dir/build/glibc-floor" "$clone/build/glibc-floor"

mkdir -m 700 "$GNUPGHOME"
gpg --batch --quiet --passphrase '' --quick-generate-key "$maintainer" ed25519 sign 1d 2>/dev/null
key=$(gpg --batch --list-secret-keys --with-colons 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }')

# A PATH that lacks MinGW-w64's compiler and nothing else: every program of
# the real one linked into one directory.
nomingw=$work/no-mingw
mkdir "$nomingw"
IFS=: read -ra path_dirs <<<"$PATH"
for dir in "${path_dirs[@]}"; do
  for program in "$dir"/*; do
    name=${program##*/}
    [ -x "$program" ] && [ ! -e "$nomingw/$name" ] && [ "$name" != x86_64-w64-mingw32-g++-posix ] &&
      ln -s "$program" "$nomingw/$name"
  done
done

# What tools/release refuses, each before it builds anything and saying why:
# CHANGE runs in the clone first, and UNDO after; the release runs with PATH
# as the row gives it.
# WHAT|CHANGE|UNDO|MAINTAINER|REASON (a piece of its message)|PATH
default_maintainer='The tidy-words developers <tidy-words@example.org>'
refusals=(
  "no version tag|git tag -d v$version|git tag v$version|$maintainer|has no tag"
  "a tag of another version|git tag -d v$version && git tag v9.9.9|git tag -d v9.9.9 && git tag v$version|$maintainer|project(VERSION) in CMakeLists.txt names '$version'"
  "a manual of another version|sed -i '/^\.TH /s/$version/9.9.9/' man/tidy-words.1 && git commit -qam th && git tag -f v$version|git reset -q --hard HEAD~ && git tag -f v$version|$maintainer|man/tidy-words.1 names '9.9.9'"
  "a file not committed|touch stray|rm stray|$maintainer|?? stray"
  "the example.org maintainer|true|true|$default_maintainer|example.org default"
  "a Debian changelog of another version|sed -i '1s/($version-/(9.9.9-/' packaging/debian/changelog && git commit -qam deb && git tag -f v$version|git reset -q --hard HEAD~ && git tag -f v$version|$maintainer|packaging/debian/changelog names '9.9.9'"
  "a maintainer with no address|true|true|not a maintainer|not 'Name <address>'"
  "an example.org maintainer in capitals|true|true|Jane Doe <jane@EXAMPLE.ORG>|at example.org"
  "a maintainer at a host of example.org|true|true|Jane Doe <jane@mail.Example.Org>|at example.org"
  "no MinGW-w64|true|true|$maintainer|x86_64-w64-mingw32-g++-posix is not installed|$nomingw"
)
for row in "${refusals[@]}"; do
  IFS='|' read -r what change undo who reason row_path <<<"$row"
  (cd "$clone" && eval "$change") >/dev/null
  if (cd "$clone" && PATH=${row_path:-$PATH} tools/release --maintainer "$who" --output "$work/refused") \
      >"$work/refusal" 2>&1; then
    fail "tools/release made a release from $what ($change)"
  elif [ -n "$(ls -A "$work/refused" 2>/dev/null)" ] || [ -d "$clone/build/release-work" ] ||
      ! grep -qF -- "$reason" "$work/refusal"; then
    fail "tools/release refused $what ($change) not at once with '$reason', but: $(cat "$work/refusal")"
  fi
  (cd "$clone" && eval "$undo") >/dev/null
done

dist=$work/dist
if ! "$clone/tools/release" --maintainer "$maintainer" --sign "$key" --output "$dist" >"$work/release.log" 2>&1; then
  cat "$work/release.log"
  echo "FAILED: tools/release"
  exit 1
fi

debs=()
archives=()
rpms=()
for arch in $native $arches; do
  debs+=("tidy-words_${version}_$arch.deb")
  archives+=("tidy-words-$version-$(archive_cpu "$arch")-linux.tar.gz")
  [ -z "$(rpm_arch "$arch")" ] || rpms+=("tidy-words-$version-1.$(rpm_arch "$arch").rpm")
done
tarball=tidy-words-$version.tar.gz
zip=tidy-words-$version-win64.zip
key_file=tidy-words-release-key.asc
expected=$(printf '%s\n' "${debs[@]}" "${archives[@]}" "${rpms[@]}" "$tarball" "$tarball.asc" "$zip" "$key_file" SHA256SUMS SHA256SUMS.asc | sort)
actual=$(cd "$dist" && ls | sort)
if [ "$actual" != "$expected" ]; then
  echo "tools/release made (left) and should make (right):"
  diff <(echo "$actual") <(echo "$expected") || true
  status=1
fi

# The signatures are made after SHA256SUMS, which cannot list them.
summed=$(awk '{ print $2 }' "$dist/SHA256SUMS" | sort)
[ "$summed" = "$(grep -v -e '^SHA256SUMS' -e '\.tar\.gz\.asc$' <<<"$expected")" ] ||
  fail "SHA256SUMS does not list exactly the other files: $(echo $summed)"
(cd "$dist" && sha256sum --check --strict --quiet SHA256SUMS) || fail "sha256sum --check SHA256SUMS failed"
for file in "$dist"/*; do
  [ "$(stat -c %a "$file")" = 644 ] || fail "$(basename "$file") has mode $(stat -c %a "$file"), not 644"
done

# As a user checks them: the published key alone, in a keyring of its own,
# and the fingerprint the signer gives.
user=$work/user-gnupg
mkdir -m 700 "$user"
GNUPGHOME=$user gpg --batch --quiet --import "$dist/$key_file" 2>"$work/import" ||
  fail "gpg --import $key_file failed: $(cat "$work/import")"
published=$(GNUPGHOME=$user gpg --batch --with-colons --list-keys 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }')
[ "$published" = "$key" ] || fail "$key_file holds the key $published, not the signer's $key"
for signed in SHA256SUMS "$tarball"; do
  GNUPGHOME=$user gpg --batch --verify "$dist/$signed.asc" "$dist/$signed" 2>"$work/verify" ||
    fail "gpg --verify $signed.asc with the published key failed: $(cat "$work/verify")"
  { cat "$dist/$signed"; echo "0000  tidy-words.exe"; } >"$work/changed"
  if GNUPGHOME=$user gpg --batch --verify "$dist/$signed.asc" "$work/changed" 2>/dev/null; then
    fail "$signed.asc verifies a changed $signed too"
  fi
done
GNUPGHOME=$user gpgconf --kill gpg-agent 2>/dev/null || true

# The same tag again, as differently as another builder might: another time
# zone, locale and umask, and the build tree on a tmpfs, whose directories'
# sizes are not ext4's and which lists a directory's files in another order,
# and the checkout deeper. Every file has the same checksum, SHA256SUMS the
# same bytes; the signatures, which hold the time they were made, are left out.
clone2=$work/other/place/clone2
# The clone takes the first's tag with it.
git clone --quiet "$clone" "$clone2"
mkdir "$clone2/build"
dist2=$work/dist2
if ! (
  umask 077
  export TZ=XYZ-14 LC_ALL=C
  unshare -m bash -euc 'mount -t tmpfs none "$1/build"
    ln -s "$2/target-libs" "$2/glibc-floor" "$1/build/"
    "$1/tools/release" --maintainer "$3" --sign "$4" --output "$5"' bash \
    "$clone2" "$source_dir/build" "$maintainer" "$key" "$dist2"
) >"$work/release2.log" 2>&1; then
  cat "$work/release2.log"
  fail "the second tools/release failed"
elif ! cmp -s "$dist/SHA256SUMS" "$dist2/SHA256SUMS"; then
  echo "the first release's SHA256SUMS (left) and the second's (right):"
  diff "$dist/SHA256SUMS" "$dist2/SHA256SUMS" || true
  if ! cmp -s "$dist/$zip" "$dist2/$zip"; then
    echo "the ZIPs' entries in order (first, left; second, right):"
    diff <(cd "$dist" && cmake -E tar tvf "$zip") <(cd "$dist2" && cmake -E tar tvf "$zip") || true
  fi
  fail "two releases of one tag differ in TZ=XYZ-14, umask 077, a build tree on a tmpfs and a deeper checkout"
fi

# The tarball, as a distribution would build it: no git, the tests off.
tar -C "$work" -xzf "$dist/$tarball"
unpacked=$work/tidy-words-$version
if [ ! -f "$unpacked/CMakeLists.txt" ]; then
  fail "$tarball has no tidy-words-$version/CMakeLists.txt"
elif ! (
  unset SOURCE_DATE_EPOCH
  floor=
  if grep -qx "$native" <<<"$(glibc_floor_arches)"; then
    floor=$source_dir/build/glibc-floor/$native/root
  fi
  cmake -S "$unpacked" -B "$work/from-tarball" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTIDY_WORDS_TESTS=OFF \
    -DTIDY_WORDS_MAINTAINER="$maintainer" -DTIDY_WORDS_GLIBC_SYSROOT="$floor" &&
    cmake --build "$work/from-tarball" -j2 &&
    cd "$work/from-tarball" && cpack -G DEB
) >"$work/tarball.log" 2>&1; then
  cat "$work/tarball.log"
  fail "the tarball did not build"
else
  bash "$here/install.sh" "$work/from-tarball" share/man/man1/tidy-words.1.gz share/doc/tidy-words ||
    fail "the tarball's build did not install the four files"
  cmp -s "$work/from-tarball/${debs[0]}" "$dist/${debs[0]}" ||
    fail "the tarball's ${debs[0]} is not the release's (tests/reproducible.sh shows what differs)"
fi

set +e
lintian --fail-on error,warning --tag-display-limit 0 "${debs[@]/#/$dist/}" >"$work/tags" 2>&1
code=$?
set -e
if [ $code -ne 0 ] || grep -q '^[EW]: ' "$work/tags"; then
  cat "$work/tags"
  fail "lintian exited with $code"
fi
# The RPMs, with the overrides (and their reasons) of packaging/rpmlint.toml.
set +e
rpmlint --config "$source_dir/packaging/rpmlint.toml" "${rpms[@]/#/$dist/}" >"$work/rpmlint" 2>&1
code=$?
set -e
if [ $code -ne 0 ] || grep -qE ': [EW]: ' "$work/rpmlint"; then
  cat "$work/rpmlint"
  fail "rpmlint exited with $code"
fi

for arch in $native $arches; do
  deb=$dist/tidy-words_${version}_$arch.deb
  [ "$(dpkg-deb --field "$deb" Architecture)" = "$arch" ] ||
    fail "$(basename "$deb") is for $(dpkg-deb --field "$deb" Architecture)"
  depends=$(dpkg-deb --field "$deb" Depends)
  [[ $depends =~ ^libc6\ \(\>=\ [0-9.]+\)$ ]] || fail "$(basename "$deb") depends on '$depends'"
  root=$work/root-$arch
  dpkg-deb --extract "$deb" "$root"
  command=$root/usr/bin/tidy-words
  command_file=$command
  # Every version of the C library the command asks for, and the package's
  # Depends, at its CPU's floor or below it: Debian 11's where it is built
  # against that, and elsewhere the one the README's download table gives
  # for the CPU's .deb and archive.
  floor=$(glibc_floor_of "$arch")
  above=
  for needed in $(readelf --version-info --wide "$command" | grep -o 'Name: GLIBC_[0-9.]*' | sed 's/^Name: GLIBC_//' |
      sort -uV) $(sed -n 's/^libc6 (>= \([0-9.]*\))$/\1/p' <<<"$depends"); do
    [ "$(printf '%s\n' "$needed" "$floor" | sort -V | tail -1)" = "$floor" ] || above+=" $needed"
  done
  [ -z "$above" ] || fail "$(basename "$deb") asks for glibc$above, past the floor of $floor (Depends: $depends)"
  if ! grep -qx "$arch" <<<"$(glibc_floor_arches)"; then
    for shipped in "tidy-words_${version}_$arch.deb" "tidy-words-$version-$(archive_cpu "$arch")-linux.tar.gz"; do
      grep -F -- "| \`$shipped\` |" "$source_dir/README.md" | grep -qF "glibc $floor" ||
        fail "the README's download table does not give $shipped the floor of glibc $floor"
    done
  fi
  if [ "$arch" != "$native" ]; then
    # What dpkg-shlibdeps would say on the target: the newest of the versions
    # that the target's libc6 symbols file gives each symbol the command takes.
    # For a command built against the floor, the floor's own libc6.
    libc6_debs=$source_dir/build/target-libs/$arch/debs
    grep -qx "$arch" <<<"$(glibc_floor_arches)" && libc6_debs=$source_dir/build/glibc-floor/$arch/debs
    dpkg-deb --control "$libc6_debs"/libc6_*.deb "$work/libc6-$arch"
    newest=$(readelf --dyn-syms --wide "$command" | awk '$7 == "UND" && $8 ~ /@GLIBC_/ { print $8 }' | sort -u |
      awk 'NR == FNR { if ($1 ~ /@/) since[$1] = $2; next }
           { print ($1 in since) ? since[$1] : "unknown:" $1 }' "$work/libc6-$arch/symbols" - | sort -V | tail -1)
    [ "$depends" = "libc6 (>= $newest)" ] ||
      fail "$(basename "$deb") depends on '$depends'; its libc6 symbols file says 'libc6 (>= $newest)'"
    printf '#!/bin/sh\nexec %s -L %s %s "$@"\n' "$(cross_qemu "$arch")" \
      "$source_dir/build/target-libs/$arch/root" "$command" >"$work/run-$arch"
    chmod +x "$work/run-$arch"
    command=$work/run-$arch
  fi
  bash "$here/run_example.sh" "$command" || fail "the command of $(basename "$deb") failed the example"
  # And a paragraph of accented, Greek and Cyrillic letters, in a UTF-8
  # locale built for the target's byte order, which its root lacks.
  order=little
  readelf --file-header "$command_file" | grep -q 'big endian' && order=big
  locales=$work/locales-$order
  if [ ! -d "$locales" ]; then
    mkdir "$locales"
    localedef --"$order"-endian -i C -f UTF-8 "$locales/C.UTF-8" 2>"$work/localedef" ||
      fail "localedef --$order-endian -i C -f UTF-8 failed: $(cat "$work/localedef")"
  fi
  run=$work/utf8-$arch
  mkdir "$run"
  printf 'Zoë Ångström, ΟΔΟΣ, Ελλάδα, Москва\nМОСКВА, crème brûlée, ZOË ÅNGSTRÖM' >"$run/Doventa.txt"
  set +e
  (cd "$run" && LOCPATH=$locales LC_ALL=C.UTF-8 "$command") >"$run/out" 2>&1
  code=$?
  set -e
  if [ $code -ne 0 ] || [ -s "$run/out" ] ||
      [ "$(cat "$run/Doventa_unique.txt" 2>/dev/null)" != "zoë ångström,οδοσ,ελλάδα,москва,crème brûlée" ]; then
    fail "$(basename "$deb")'s command gave status $code on UTF-8 ($order-endian locale): $(cat "$run/out")" \
      "$(cat "$run/Doventa_unique.txt" 2>/dev/null)"
  fi
  # The binary archive: one folder of four files, the command the .deb's.
  name=tidy-words-$version-$(archive_cpu "$arch")-linux
  listing=$(tar -tvzf "$dist/$name.tar.gz" | awk '{ print $1, $2, $6 }')
  want=$(printf '%s\n' "drwxr-xr-x root/root $name/" "-rw-r--r-- root/root $name/LICENSE" \
    "-rw-r--r-- root/root $name/README.md" "-rwxr-xr-x root/root $name/tidy-words" \
    "-rw-r--r-- root/root $name/tidy-words.1")
  [ "$listing" = "$want" ] || fail "$name.tar.gz holds, with their modes and owners: $listing"
  mkdir "$work/archive-$arch"
  tar -C "$work/archive-$arch" -xzf "$dist/$name.tar.gz"
  cmp -s "$work/archive-$arch/$name/tidy-words" "$root/usr/bin/tidy-words" ||
    fail "the command in $name.tar.gz is not the one in $(basename "$deb")"
  # The RPM: what it requires is the command's C library and loader alone, at
  # the floor; it installs into a scratch root with rpm --root and its
  # command there is the .deb's and runs the example.
  if [ -n "$(rpm_arch "$arch")" ]; then
    rpm_file=$dist/tidy-words-$version-1.$(rpm_arch "$arch").rpm
    [ "$(rpm -qp --queryformat '%{ARCH}' "$rpm_file" 2>/dev/null)" = "$(rpm_arch "$arch")" ] ||
      fail "$(basename "$rpm_file") is for $(rpm -qp --queryformat '%{ARCH}' "$rpm_file" 2>&1)"
    requires=$(rpm -qp --requires "$rpm_file" 2>&1)
    while read -r required; do
      case $required in
        'rpmlib('*) ;;
        'rtld(GNU_HASH)') ;;
        libc.so.6*|ld-linux*|libm.so.6*|libpthread.so.0*)
          needed=$(sed -n 's/.*(GLIBC_\([0-9.]*\)).*/\1/p' <<<"$required")
          if [ -n "$needed" ] && [ "$(printf '%s\n' "$needed" "$floor" | sort -V | tail -1)" != "$floor" ]; then
            fail "$(basename "$rpm_file") requires '$required', past the floor of glibc $floor"
          fi ;;
        *) fail "$(basename "$rpm_file") requires '$required', which is not the C library's" ;;
      esac
    done <<<"$requires"
    grep -q '^libc.so.6' <<<"$requires" || fail "$(basename "$rpm_file") does not require the C library: $requires"
    rpm_root=$work/rpm-root-$arch
    mkdir "$rpm_root"
    if ! { rpm --root "$rpm_root" --initdb &&
        rpm --root "$rpm_root" --install --nodeps --ignorearch "$rpm_file"; } >"$work/rpm-$arch.log" 2>&1; then
      fail "rpm --root could not install $(basename "$rpm_file"): $(cat "$work/rpm-$arch.log")"
    elif ! cmp -s "$rpm_root/usr/bin/tidy-words" "$root/usr/bin/tidy-words"; then
      fail "the command $(basename "$rpm_file") installs is not the one in $(basename "$deb")"
    else
      rpm_command=$rpm_root/usr/bin/tidy-words
      if [ "$arch" != "$native" ]; then
        printf '#!/bin/sh\nexec %s -L %s %s "$@"\n' "$(cross_qemu "$arch")" \
          "$source_dir/build/target-libs/$arch/root" "$rpm_command" >"$work/rpm-run-$arch"
        chmod +x "$work/rpm-run-$arch"
        rpm_command=$work/rpm-run-$arch
      fi
      bash "$here/run_example.sh" "$rpm_command" ||
        fail "the command $(basename "$rpm_file") installs failed the example"
      installed=$(rpm --root "$rpm_root" --query --list tidy-words | sort)
      want=$(printf '%s\n' /usr/bin/tidy-words /usr/share/doc/tidy-words /usr/share/doc/tidy-words/changelog.gz \
        /usr/share/doc/tidy-words/copyright /usr/share/man/man1/tidy-words.1.gz | sort)
      [ "$installed" = "$want" ] || fail "$(basename "$rpm_file") installs: $(echo $installed)"
    fi
  fi
  # And with the floor's own C library, loader and iconv modules, as on
  # Debian 11: a command that asks for more stops with "GLIBC_2.xx not found".
  if grep -qx "$arch" <<<"$(glibc_floor_arches)"; then
    floor_root=$source_dir/build/glibc-floor/$arch/root
    packaged=$root/usr/bin/tidy-words
    if [ "$arch" = "$native" ]; then
      multiarch=$(g++ -print-multiarch)
      loader=$(readelf --program-headers "$packaged" | sed -n 's/.*Requesting program interpreter: \(.*\)]$/\1/p')
      printf '#!/bin/sh\nGCONV_PATH=%s exec %s --library-path %s %s "$@"\n' \
        "$floor_root/usr/lib/$multiarch/gconv" "$floor_root$loader" \
        "$floor_root/lib/$multiarch:$floor_root/usr/lib/$multiarch" "$packaged" >"$work/floor-$arch"
    else
      printf '#!/bin/sh\nexec %s -L %s %s "$@"\n' "$(cross_qemu "$arch")" "$floor_root" "$packaged" >"$work/floor-$arch"
    fi
    chmod +x "$work/floor-$arch"
    bash "$here/run_example.sh" "$work/floor-$arch" ||
      fail "the command of $(basename "$deb") failed the example on glibc $GLIBC_FLOOR"
  fi
done

# The amd64 package in Debian 11 itself, installed with apt.
if [ "$native" = amd64 ]; then
  bash "$here/debian11.sh" "$dist/tidy-words_${version}_amd64.deb" || fail "the amd64 .deb failed in Debian 11"
fi

mkdir "$work/zip"
(cd "$work/zip" && cmake -E tar xf "$dist/$zip")
exe=$work/zip/tidy-words-$version-win64/tidy-words.exe
printf '#!/bin/sh\nexec %s %s %s "$@"\n' "$source_dir/cmake/wine-run" "$source_dir/build/windows/wine-prefix" \
  "$exe" >"$work/run-win64"
chmod +x "$work/run-win64"
bash "$here/run_example.sh" "$work/run-win64" || fail "the command of $zip failed the example under Wine"

if [ $status -eq 0 ]; then
  echo "release $version: $(echo $actual)"
else
  echo "tools/release's output:"
  cat "$work/release.log"
fi
exit $status
