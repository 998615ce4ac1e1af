#!/usr/bin/env bash
# Checks that the Windows programs in the folders given need no DLL but
# Windows' own: the import table of each program (objdump -p) may name only
# the system DLLs listed here, and the names of any others are printed. A
# library's DLL (zlib1.dll, libstdc++-6.dll, libwinpthread-1.dll) is on no
# Windows machine, yet Wine brings some of its own, so a program that needs
# one runs under Wine and does not start on Windows.
#
# usage: scripts/windows-imports.sh FOLDER...
set -euo pipefail
objdump=${VELMORA_MINGW_OBJDUMP:-x86_64-w64-mingw32-objdump}
# Windows' own DLLs, on every Windows 10 and 11, in lower case.
system_dlls=" kernel32.dll msvcrt.dll advapi32.dll shell32.dll user32.dll ole32.dll ws2_32.dll bcrypt.dll "

[[ $# -gt 0 ]] || { echo "usage: scripts/windows-imports.sh FOLDER..." >&2; exit 2; }
status=0
programs=0
for dir in "$@"; do
  for program in "$dir"/*.exe; do
    [[ -f $program ]] || continue
    programs=$((programs + 1))
    dlls=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r') ||
      { echo "windows-imports.sh: $objdump cannot read $program" >&2; exit 1; }
    while read -r dll; do
      [[ -n $dll ]] || continue
      if [[ $system_dlls != *" ${dll,,} "* ]]; then
        echo "windows-imports.sh: $(basename "$program") imports $dll, which is no Windows system DLL" >&2
        status=1
      fi
    done <<<"$dlls"
  done
done
if [[ $programs -eq 0 ]]; then
  echo "windows-imports.sh: no program (.exe) in $*" >&2
  exit 1
fi
exit $status
