#!/usr/bin/env bash
# Runs the example of the manual page with an installed or packaged command, in
# a fresh directory, and checks the status, the silence and the output file.
# Usage: tests/run_example.sh BINARY
set -euo pipefail
binary=$1
run=$(mktemp -d)
trap 'rm -rf "$run"' EXIT

printf "Apple, banana, don't\napple,Banana , dont, ,ice  cream" >"$run/Doventa.txt"
want='apple,banana,dont,ice  cream'

status=0
set +e
(cd "$run" && LC_ALL=C.UTF-8 "$binary") >"$run/stdout" 2>"$run/stderr"
code=$?
set -e
if [ $code -ne 0 ] || [ -s "$run/stdout" ] || [ -s "$run/stderr" ]; then
  echo "$binary exited with status $code; its stdout and stderr:"
  cat "$run/stdout" "$run/stderr"
  status=1
fi
if ! printf '%s' "$want" | cmp -s - "$run/Doventa_unique.txt"; then
  echo "$binary wrote Doventa_unique.txt as:"
  od -c "$run/Doventa_unique.txt" 2>&1 | head -5
  echo "expected exactly '$want' with no line end"
  status=1
fi
exit $status
