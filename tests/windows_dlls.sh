#!/usr/bin/env bash
# The Windows command is one 64-bit .exe that needs no DLL but Windows' own: the
# C++ runtime, libgcc and the threads library are linked in.
# Usage: tests/windows_dlls.sh OBJDUMP EXE
set -euo pipefail
objdump=$1
exe=$2

status=0
format=$("$objdump" -f "$exe" | sed -n 's/.*file format //p')
if [ "$format" != "pei-x86-64" ]; then
  echo "$exe is $format, not a 64-bit Windows program (pei-x86-64)"
  status=1
fi
# Windows' own, as the command is built to need them.
own=" kernel32.dll msvcrt.dll ntdll.dll bcrypt.dll "
dlls=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
if [ -z "$dlls" ]; then
  echo "$objdump found no DLL that $exe imports: is it a Windows program?"
  status=1
fi
for dll in $dlls; do
  lower=$(echo "$dll" | tr '[:upper:]' '[:lower:]')
  if [[ $own != *" $lower "* ]]; then
    echo "$exe needs $dll, which Windows does not have (it needs: $(echo $dlls))"
    status=1
  fi
done
exit $status
