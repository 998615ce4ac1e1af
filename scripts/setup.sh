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

"$top/scripts/install_packages.sh" "$top/scripts/packages.txt"

# The compiler cache, where there is one, serves later builds of this folder
# and, with CCACHE_BASEDIR, of other checkouts (CI's clones).
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" "$@" >&2
cmake --build "$build" -j"$jobs" >&2
