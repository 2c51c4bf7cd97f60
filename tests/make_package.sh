# Sourced by the tests of the Debian package: makes it from the build tree
# $build with `cpack -G DEB`, keeping cpack's output in $work/log, and sets
# $version and $deb. Exits 77 when dpkg-dev's tools are missing, since cpack
# then makes a package with no Depends line.
for tool in dpkg-deb dpkg-shlibdeps; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool not found (it comes with the dpkg-dev package)"
    exit 77
  fi
done

if ! (cd "$build" && "${CPACK:-cpack}" -G DEB) >"$work/log" 2>&1; then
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
