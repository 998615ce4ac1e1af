#!/usr/bin/env bash
# Sets up and builds Velmora with its tests, then runs every test.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VELMORA_BUILD_DIR:-$top/build}
"$top/scripts/setup.sh" -DVELMORA_TESTS=ON -DVELMORA_BENCH=ON
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"

# The generated tables agree with their generators.
"$top/scripts/check_generated.sh"

# The fuzz targets, built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, run once over the real files they are seeded with.
fuzz_build=${VELMORA_FUZZ_BUILD_DIR:-$build-fuzz}
CC=clang CXX=clang++ cmake -S "$top" -B "$fuzz_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELMORA_FUZZ=ON -DVELMORA_SANITIZE=ON -DVELMORA_WERROR=ON \
  -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF -DVELMORA_DESKTOP=OFF >&2
cmake --build "$fuzz_build" -j"$(nproc)" --target fuzz_cfb fuzz_live_set fuzz_aaf fuzz_premiere_xml fuzz_finalcut_xml fuzz_aaf_import fuzz_validate fuzz_essences >&2
corpus="$top/../shared/corpus"
find "$corpus/aaf" -name '*.aaf' -print0 | xargs -0 "$fuzz_build/bin/fuzz_cfb" >"$fuzz_build/fuzz_cfb.log" 2>&1 ||
  { tail -n 50 "$fuzz_build/fuzz_cfb.log" >&2; echo "fuzz_cfb failed on a seed file" >&2; exit 1; }
echo "fuzz_cfb: every seed file ran clean under ASan and UBSan" >&2
find "$corpus/als" -name '*.als' -print0 | xargs -0 "$fuzz_build/bin/fuzz_live_set" >"$fuzz_build/fuzz_live_set.log" 2>&1 ||
  { tail -n 50 "$fuzz_build/fuzz_live_set.log" >&2; echo "fuzz_live_set failed on a seed file" >&2; exit 1; }
echo "fuzz_live_set: every seed file ran clean under ASan and UBSan" >&2
find "$corpus/aaf" -name '*.aaf' -print0 | xargs -0 "$fuzz_build/bin/fuzz_aaf" >"$fuzz_build/fuzz_aaf.log" 2>&1 ||
  { tail -n 50 "$fuzz_build/fuzz_aaf.log" >&2; echo "fuzz_aaf failed on a seed file" >&2; exit 1; }
echo "fuzz_aaf: every seed file ran clean under ASan and UBSan" >&2
# The newer targets run over their small hand-made seeds and the corpus files.
replay() {
  local target=$1 seeds=$2 pattern=$3
  { find "$top/fuzz/$target/seeds" -type f -print0; find "$corpus/$seeds" -name "$pattern" -print0; } |
    xargs -0 "$fuzz_build/bin/fuzz_$target" >"$fuzz_build/fuzz_$target.log" 2>&1 ||
    { tail -n 50 "$fuzz_build/fuzz_$target.log" >&2; echo "fuzz_$target failed on a seed file" >&2; exit 1; }
  echo "fuzz_$target: every seed file ran clean under ASan and UBSan" >&2
}
replay aaf_import aaf '*.aaf'
replay validate als '*.als'
replay essences aaf '*.aaf'
replay premiere_xml xmeml '*.xml'
replay finalcut_xml fcpxml '*.fcpxml'
