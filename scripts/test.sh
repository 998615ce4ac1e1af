#!/usr/bin/env bash
# Sets up and builds Velmora with its tests, then runs every test.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VELMORA_BUILD_DIR:-$top/build}
"$top/scripts/setup.sh" -DVELMORA_TESTS=ON -DVELMORA_BENCH=ON
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"

# The fuzz targets, built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, run once over the real files they are seeded with.
fuzz_build=${VELMORA_FUZZ_BUILD_DIR:-$build-fuzz}
CC=clang CXX=clang++ cmake -S "$top" -B "$fuzz_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELMORA_FUZZ=ON -DVELMORA_SANITIZE=ON -DVELMORA_WERROR=ON \
  -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF -DVELMORA_DESKTOP=OFF >&2
cmake --build "$fuzz_build" -j"$(nproc)" --target fuzz_cfb fuzz_live_set fuzz_aaf fuzz_premiere_xml fuzz_finalcut_xml >&2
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
find "$top/fuzz/premiere_xml/seeds" "$corpus/xmeml" -name '*.xml' -print0 |
  xargs -0 "$fuzz_build/bin/fuzz_premiere_xml" >"$fuzz_build/fuzz_premiere_xml.log" 2>&1 ||
  { tail -n 50 "$fuzz_build/fuzz_premiere_xml.log" >&2; echo "fuzz_premiere_xml failed on a seed file" >&2; exit 1; }
echo "fuzz_premiere_xml: every seed file ran clean under ASan and UBSan" >&2
{ find "$corpus/fcpxml" -name '*.fcpxml' -print0; find "$top/fuzz/finalcut_xml/seeds" -type f -print0; } |
  xargs -0 "$fuzz_build/bin/fuzz_finalcut_xml" >"$fuzz_build/fuzz_finalcut_xml.log" 2>&1 ||
  { tail -n 50 "$fuzz_build/fuzz_finalcut_xml.log" >&2; echo "fuzz_finalcut_xml failed on a seed file" >&2; exit 1; }
echo "fuzz_finalcut_xml: every seed file ran clean under ASan and UBSan" >&2
