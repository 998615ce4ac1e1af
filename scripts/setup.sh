#!/usr/bin/env bash
# Installs the Debian packages that are missing (from scripts/packages.txt) and
# builds Velmora in Release. The build folder is $VELMORA_BUILD_DIR, or build/;
# it builds $VELMORA_JOBS jobs at a time, or one per processor.
# Arguments are passed to CMake. Warnings stay warnings here (another
# compiler may warn where ours does not); the test script makes them errors.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VELMORA_BUILD_DIR:-$top/build}
jobs=${VELMORA_JOBS:-$(nproc)}

missing=()
while read -r pkg _; do
  [[ -z "$pkg" || "$pkg" == \#* ]] && continue
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done < "$top/scripts/packages.txt"

if ((${#missing[@]})); then
  as_root=()
  [[ $(id -u) -eq 0 ]] || as_root=(sudo)
  echo "Installing: ${missing[*]}" >&2
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release "$@" >&2
cmake --build "$build" -j"$jobs" >&2
