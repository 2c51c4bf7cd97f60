#!/usr/bin/env bash
# The table's check under an ICU newer and older than the table, which this
# machine has one of: tables made as of an older Unicode, and one that claims a
# Unicode from the future, stand in for the other. The real table against this
# ICU is the lower_table test.
# Usage: tests/lower_table_versions.sh GENERATOR TABLE
set -euo pipefail
gen=$1
table=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

# check NAME TABLE EXPECTED-STATUS PATTERN: runs the check on TABLE and wants
# the status and a line of its output matching PATTERN.
check() {
  local name=$1 file=$2 want=$3 pattern=$4 got=0
  "$gen" --check "$file" remake >"$work/out" 2>&1 || got=$?
  if [ "$got" != "$want" ] || ! grep -qE -- "$pattern" "$work/out"; then
    echo "$name: status $got (wanted $want), output:"
    cat "$work/out"
    echo "(wanted a line matching: $pattern)"
    status=1
  fi
}

# Vithkuqi came in Unicode 14.0, with its case pairs: ICU 70 and later name them.
"$gen" --unicode 13.0 "$work/13.h"
check "a table of Unicode 13.0" "$work/13.h" 0 "Unicode 13.0.* U\+10570 "

sed 's/LOWER_TABLE_UNICODE\[2\] = {[0-9]*, [0-9]*}/LOWER_TABLE_UNICODE[2] = {99, 0}/' "$table" >"$work/99.h"
check "a table of a later Unicode than this ICU's" "$work/99.h" 77 "follows Unicode 99.0.*cannot check it"

# One lowercase form wrong, a character every version has: 'A' to 'b'.
awk '/^inline constexpr std::int32_t LOWER_DELTA/ { delta = 1 }
     delta == 1 && /^\{/ { n++; if (n == 1) { split($0, f, ","); f[66] = 33; line = f[1]; for (i = 2; i <= length(f); i++) line = line "," f[i]; print line; next } }
     { print }' "$table" >"$work/wrong.h"
check "a table with a wrong form" "$work/wrong.h" 1 "differs from the lowercase table of Unicode"

sed '/LOWER_TABLE_UNICODE/d' "$table" >"$work/unstated.h"
check "a table that states no version" "$work/unstated.h" 1 "does not state its Unicode version"
exit $status
