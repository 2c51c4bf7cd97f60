#!/usr/bin/env bash
# Builds the packages twice from one commit, as differently as two builders
# might, and checks that each comes out as the same bytes: the Debian package
# and, for the CPUs that have one, the RPM; with ARCH=win64, the Windows ZIP. The
# first build sets SOURCE_DATE_EPOCH to the commit's time, as distributions'
# builders do; the second leaves it unset, so that the package takes the
# commit's time itself. They also differ in the depth of their directories,
# in whether the build tree lies inside the sources, in the file system it
# lies on (the second's is a tmpfs, whose directories have other sizes than
# ext4's and list their files in another order, when run as root), and in
# umask, time zone and locale. On a difference it shows where: the ar members,
# the listings and fields of both packages, and the bytes of every file that
# differs.
#
# It builds only the command (no tests), twice: a couple of minutes, so it is
# a step of its own in CI rather than part of the test suite.
# Usage: [BUILD_TYPE=TYPE] [ARCH=DEBIAN_ARCH] tests/reproducible.sh [COMMIT]
#   COMMIT defaults to HEAD of this source tree; a tree that is not a git
#   checkout is copied as it stands, and its packages are stamped with its
#   changelog's modification time. BUILD_TYPE defaults to Release, what is
#   shipped; RelWithDebInfo also puts the build's paths into the debug
#   information, which the build-id kept in the stripped command covers.
#   ARCH cross-builds the package for that architecture (arm64, armhf, s390x)
#   with the libraries that tools/cross-setup has unpacked into this tree, or
#   the ZIP for win64 with MinGW-w64.
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
commit=${1:-HEAD}
cross=()
source_dir=$source
source "$source/tools/cross-arch.sh"
# What cpack makes, and what each package's name ends with.
generators=DEB
kinds=(deb)
if [ -n "$(rpm_arch "${ARCH:-$(dpkg --print-architecture)}")" ]; then
  generators="DEB;RPM"
  kinds+=(rpm)
fi
if [ "${ARCH:-}" = win64 ]; then
  toolchain=$source/cmake/x86_64-w64-mingw32.cmake
  generators=ZIP
  kinds=(zip)
elif [ -n "${ARCH:-}" ]; then
  toolchain=$(cross_toolchain "$ARCH")
  if [ ! -f "$source/build/target-libs/$ARCH/ready" ]; then
    echo "FAILED: no $ARCH libraries in $source/build/target-libs: run tools/cross-setup $ARCH"
    exit 1
  fi
fi

tools=(cmake ninja dpkg-deb dpkg-shlibdeps)
[[ " ${kinds[*]} " != *" rpm "* ]] || tools+=(rpmbuild)
[ "${ARCH:-}" != win64 ] || tools=(cmake ninja x86_64-w64-mingw32-g++-posix)
for tool in "${tools[@]}"; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool not found (cmake, ninja-build and dpkg-dev are needed, rpm for the RPM, MinGW-w64 for the ZIP)"
    exit 77
  fi
done

work=$(mktemp -d)
tmpfs=
trap '[ -z "$tmpfs" ] || umount "$tmpfs"; rm -rf "$work"' EXIT

# Fills directory $1 with the sources of the commit.
checkout() {
  mkdir -p "$1"
  if [ -n "$sha" ]; then
    git clone --quiet --no-checkout "$source" "$1"
    git -C "$1" checkout --quiet --detach "$sha"
  else
    tar -C "$source" --exclude=./build -cf - . | tar -C "$1" -xpf -
  fi
  if [ -n "${ARCH:-}" ]; then
    mkdir -p "$1/build"
    ln -s "$source/build/target-libs" "$1/build/target-libs"
  fi
}

sha=
if command -v git >/dev/null && git -C "$source" rev-parse --git-dir >/dev/null 2>&1; then
  sha=$(git -C "$source" rev-parse --verify "$commit^{commit}")
  epoch=$(git -C "$source" log -1 --format=%ct "$sha")
  if [ "$commit" = HEAD ] && [ -n "$(git -C "$source" status --porcelain --untracked-files=no)" ]; then
    echo "note: the working tree has changes that are not committed; they are not built"
  fi
  echo "building $sha twice (${BUILD_TYPE:-Release}${ARCH:+, for $ARCH})"
else
  epoch=$(stat -c %Y "$source/doc/changelog")
  echo "not a git checkout: building the tree in $source twice (${BUILD_TYPE:-Release})"
fi

# build NAME SOURCE_DIR BUILD_DIR UMASK TZ LC_ALL EPOCH: makes the packages and
# links each as $work/NAME.KIND. An empty EPOCH leaves SOURCE_DATE_EPOCH unset.
build() {
  local name=$1 src=$2 bin=$3 mask=$4 zone=$5 locale=$6 when=$7
  echo "$name: sources in $src, build tree $bin, umask $mask, TZ=$zone, LC_ALL=$locale," \
       "SOURCE_DATE_EPOCH ${when:-unset}"
  if ! (
    umask "$mask"
    checkout "$src"
    export TZ=$zone LC_ALL=$locale
    if [ -n "$when" ]; then export SOURCE_DATE_EPOCH=$when; else unset SOURCE_DATE_EPOCH; fi
    if [ -n "${ARCH:-}" ]; then
      cross=(-DCMAKE_TOOLCHAIN_FILE="$src/${toolchain#"$source"/}")
    fi
    cmake -S "$src" -B "$bin" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" -DTIDY_WORDS_TESTS=OFF \
      -DTIDY_WORDS_WERROR=ON "${cross[@]}"
    cmake --build "$bin" -j2
    cd "$bin" && cpack -G "$generators"
  ) >"$work/$name.log" 2>&1; then
    cat "$work/$name.log"
    echo "$name: the build failed"
    exit 1
  fi
  local kind made
  for kind in "${kinds[@]}"; do
    made=("$bin"/*."$kind")
    if [ ${#made[@]} -ne 1 ] || [ ! -f "${made[0]}" ]; then
      echo "$name: cpack made no single .$kind in $bin; its output:"
      cat "$work/$name.log"
      exit 1
    fi
    ln -s "${made[0]}" "$work/$name.$kind"
  done
}

if [ "$(id -u)" -eq 0 ]; then
  mkdir -p "$work/bb/obj"
  mount -t tmpfs -o mode=0755 none "$work/bb/obj"
  tmpfs=$work/bb/obj
else
  echo "note: not root, so the second build tree is not on a tmpfs but on the first's file system"
fi
# Differently named POSIX time zones, so that no zone data is needed.
build first "$work/a/tidy-words" "$work/a/tidy-words/build" 022 UTC0 C.UTF-8 "$epoch"
build second "$work/bb/c/src" "$work/bb/obj" 077 XYZ-14 C ""

status=0
# Each package; where the RPMs or the ZIPs differ, their listings and headers
# (the .deb's, in more detail, below).
for kind in "${kinds[@]}"; do
  first=$work/first.$kind
  second=$work/second.$kind
  if cmp -s "$first" "$second"; then
    echo "identical: $(sha256sum <"$first" | cut -d' ' -f1)  $(basename "$(readlink "$first")")"
    continue
  fi
  status=1
  echo "the two $(basename "$(readlink "$first")") differ: $(cmp "$first" "$second" || true)"
  case $kind in
    zip)
      echo "--- entries in order (first build, left; second, right)"
      diff <(cmake -E tar tvf "$first") <(cmake -E tar tvf "$second") || true ;;
    rpm)
      echo "--- header and files (first build, left; second, right)"
      diff <(rpm -qpi --dump "$first" 2>&1) <(rpm -qpi --dump "$second" 2>&1) || true ;;
  esac
done
first=$work/first.deb
second=$work/second.deb
if [[ " ${kinds[*]} " != *" deb "* ]] || cmp -s "$first" "$second"; then
  [ $status -eq 0 ] || echo "FAILED: two builds of one commit gave different packages"
  exit $status
fi

echo "the two packages differ: $(cmp "$first" "$second" || true)"
# show TITLE COMMAND...: the command's output for the first package (left)
# against the second's (right).
show() {
  local title=$1
  shift
  echo "--- $title (first build, left; second, right)"
  diff <("$@" "$first") <("$@" "$second") || true
}
show "ar members" ar tv
show "contents" dpkg-deb --contents
show "control fields" dpkg-deb --info

# Every file of both packages, control files too, byte for byte.
for which in first second; do
  mkdir -p "$work/x/$which/members" "$work/x/$which/data" "$work/x/$which/control"
  (cd "$work/x/$which/members" && ar x "$work/$which.deb")
  dpkg-deb --extract "$work/$which.deb" "$work/x/$which/data"
  dpkg-deb --control "$work/$which.deb" "$work/x/$which/control"
done
for member in $(cd "$work/x/first/members" && ls); do
  cmp -s "$work/x/first/members/$member" "$work/x/second/members/$member" ||
    echo "ar member $member differs"
done
for which in first second; do
  (cd "$work/x/$which" && find data control -type f | sort) >"$work/$which.files"
done
comm -3 "$work/first.files" "$work/second.files" | sed 's/^/only in one package: /'
comm -12 "$work/first.files" "$work/second.files" | while read -r file; do
  a=$work/x/first/$file
  b=$work/x/second/$file
  if ! cmp -s "$a" "$b"; then
    echo "$file differs at $(cmp -l "$a" "$b" | wc -l) bytes; the first differing lines of a hex dump:"
    diff <(od -A x -t x1z -v "$a") <(od -A x -t x1z -v "$b") | head -20 || true
  fi
done
if command -v diffoscope >/dev/null; then
  diffoscope --text - "$first" "$second" | head -100 || true
fi
echo "FAILED: two builds of one commit gave different packages"
exit 1
