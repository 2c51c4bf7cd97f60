#!/usr/bin/env bash
# Makes the Debian package from a build tree and runs hardening-check on the
# command in it: position-independent, stack protector, fortified C library
# calls, read-only relocations, immediate binding and control-flow protection,
# as Debian builds every package. Stack-clash protection passes as "unknown"
# when no function has a frame large enough to need its probes.
# Usage: [CXX=COMPILER] tests/hardening.sh BUILD_DIR [OPTION...]
#   OPTIONs are hardening-check's, for a check that this build is not meant to
#   pass (--nofortify where _FORTIFY_SOURCE is left out).
set -euo pipefail
build=$(cd "$1" && pwd)
shift
here=$(cd "$(dirname "$0")" && pwd)

if ! command -v hardening-check >/dev/null; then
  echo "SKIPPED: hardening-check not found (it comes with the devscripts package)"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$here/make_package.sh"

# The linker marks a program as built for control-flow protection only when
# every object in it is marked, the C library's startup files too. Where they
# are not (Debian 12's), no program linked here can pass, Debian's own
# neither, and the check is left out, saying why.
if [[ " $* " != *" --nocfprotection "* ]] && [ -n "${CXX:-}" ]; then
  for start in Scrt1.o crti.o crtn.o; do
    path=$("$CXX" -print-file-name=$start)
    if [ -f "$path" ] && ! readelf -n "$path" | grep -q 'x86 feature: IBT, SHSTK'; then
      echo "NOTE: $path has no IBT and SHSTK marks, so no program linked with it can: control-flow protection not checked"
      set -- "$@" --nocfprotection
      break
    fi
  done
fi

dpkg-deb --extract "$deb" "$work/root"
# --verbose lists the fortified and the plain calls found.
if ! hardening-check --verbose "$@" "$work/root/usr/bin/tidy-words"; then
  echo "hardening-check $* failed on usr/bin/tidy-words of $deb"
  exit 1
fi
