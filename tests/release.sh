#!/usr/bin/env bash
# The release as a user gets it. In a temporary clone of this commit, tagged
# with the project's version, tools/release makes the set with a test
# maintainer and a throwaway gpg key; then SHA256SUMS checks and its signature
# verifies (and fails once SHA256SUMS is changed), the tarball builds with the
# tests off, installs the four files and gives the same .deb as the release,
# each .deb is lintian clean, is for its architecture and its command runs the
# manual's example from a scratch root (under qemu-user for the foreign ones,
# with the target's libraries from tools/cross-setup), and so does the ZIP's
# under Wine.
#
# It builds the command five times and the tarball once: several minutes, so
# it is a step of its own in CI rather than part of the test suite.
# Usage: tests/release.sh   (after tools/cross-setup for every cross CPU)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
here=$source_dir/tests
source "$source_dir/tools/cross-arch.sh"

native=$(dpkg --print-architecture)
arches=$(cross_arches | grep -vx "$native" || true)
tools=(git cmake ninja gpg gpgconf sha256sum readelf dpkg-deb dpkg-shlibdeps lintian x86_64-w64-mingw32-g++-posix)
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
mkdir "$clone/build"
ln -s "$source_dir/build/target-libs" "$clone/build/target-libs"

mkdir -m 700 "$GNUPGHOME"
gpg --batch --quiet --passphrase '' --quick-generate-key "$maintainer" ed25519 sign 1d 2>/dev/null
key=$(gpg --batch --list-secret-keys --with-colons 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }')

# What tools/release refuses, each before it builds anything and saying why:
# CHANGE runs in the clone first, and UNDO after.
# WHAT|CHANGE|UNDO|MAINTAINER|REASON (a piece of its message)
default_maintainer='The tidy-words developers <tidy-words@example.org>'
refusals=(
  "no version tag|git tag -d v$version|git tag v$version|$maintainer|has no tag"
  "a tag of another version|git tag -d v$version && git tag v9.9.9|git tag -d v9.9.9 && git tag v$version|$maintainer|project(VERSION) in CMakeLists.txt names '$version'"
  "a manual of another version|sed -i '/^\.TH /s/$version/9.9.9/' man/tidy-words.1 && git commit -qam th && git tag -f v$version|git reset -q --hard HEAD~ && git tag -f v$version|$maintainer|man/tidy-words.1 names '9.9.9'"
  "a file not committed|touch stray|rm stray|$maintainer|?? stray"
  "the example.org maintainer|true|true|$default_maintainer|example.org default"
)
for row in "${refusals[@]}"; do
  IFS='|' read -r what change undo who reason <<<"$row"
  (cd "$clone" && eval "$change") >/dev/null
  if (cd "$clone" && tools/release --maintainer "$who" --output "$work/refused") >"$work/refusal" 2>&1; then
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
for arch in $native $arches; do
  debs+=("tidy-words_${version}_$arch.deb")
done
tarball=tidy-words-$version.tar.gz
zip=tidy-words-$version-win64.zip
expected=$(printf '%s\n' "${debs[@]}" "$tarball" "$zip" SHA256SUMS SHA256SUMS.asc | sort)
actual=$(cd "$dist" && ls | sort)
if [ "$actual" != "$expected" ]; then
  echo "tools/release made (left) and should make (right):"
  diff <(echo "$actual") <(echo "$expected") || true
  status=1
fi

summed=$(awk '{ print $2 }' "$dist/SHA256SUMS" | sort)
[ "$summed" = "$(grep -v '^SHA256SUMS' <<<"$expected")" ] ||
  fail "SHA256SUMS does not list exactly the other files: $(echo $summed)"
(cd "$dist" && sha256sum --check --strict --quiet SHA256SUMS) || fail "sha256sum --check SHA256SUMS failed"
gpg --batch --verify "$dist/SHA256SUMS.asc" "$dist/SHA256SUMS" 2>"$work/verify" ||
  fail "gpg --verify SHA256SUMS.asc failed: $(cat "$work/verify")"
{ cat "$dist/SHA256SUMS"; echo "0000  tidy-words.exe"; } >"$work/changed"
if gpg --batch --verify "$dist/SHA256SUMS.asc" "$work/changed" 2>/dev/null; then
  fail "SHA256SUMS.asc verifies a changed SHA256SUMS too"
fi

# The tarball, as a distribution would build it: no git, the tests off.
tar -C "$work" -xzf "$dist/$tarball"
unpacked=$work/tidy-words-$version
if [ ! -f "$unpacked/CMakeLists.txt" ]; then
  fail "$tarball has no tidy-words-$version/CMakeLists.txt"
elif ! (
  unset SOURCE_DATE_EPOCH
  cmake -S "$unpacked" -B "$work/from-tarball" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTIDY_WORDS_TESTS=OFF \
    -DTIDY_WORDS_MAINTAINER="$maintainer" &&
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

for arch in $native $arches; do
  deb=$dist/tidy-words_${version}_$arch.deb
  [ "$(dpkg-deb --field "$deb" Architecture)" = "$arch" ] ||
    fail "$(basename "$deb") is for $(dpkg-deb --field "$deb" Architecture)"
  depends=$(dpkg-deb --field "$deb" Depends)
  [[ $depends =~ ^libc6\ \(\>=\ [0-9.]+\)$ ]] || fail "$(basename "$deb") depends on '$depends'"
  root=$work/root-$arch
  dpkg-deb --extract "$deb" "$root"
  command=$root/usr/bin/tidy-words
  if [ "$arch" != "$native" ]; then
    # What dpkg-shlibdeps would say on the target: the newest of the versions
    # that the target's libc6 symbols file gives each symbol the command takes.
    dpkg-deb --control "$source_dir"/build/target-libs/"$arch"/debs/libc6_*.deb "$work/libc6-$arch"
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
done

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
