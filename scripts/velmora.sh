#!/usr/bin/env bash
# Sets up and builds Velmora, then runs the command line with the arguments given.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$top/scripts/setup.sh" -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF
exec "${VELMORA_BUILD_DIR:-$top/build}/bin/velmora" "$@"
