#!/usr/bin/env bash
# Sets up and builds Velmora with its tests, then runs every test.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VELMORA_BUILD_DIR:-$top/build}
"$top/scripts/setup.sh" -DVELMORA_TESTS=ON -DVELMORA_BENCH=ON
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
