#!/usr/bin/env bash
# Sets up and builds Velmora with its tests, then runs every test, $VELMORA_JOBS
# jobs at a time (one per processor when unset) in the builds and the tests.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VELMORA_BUILD_DIR:-$top/build}
jobs=${VELMORA_JOBS:-$(nproc)}
# Every warning is an error here, and in CI, which runs this script.
"$top/scripts/setup.sh" -DVELMORA_WERROR=ON -DVELMORA_TESTS=ON -DVELMORA_BENCH=ON
ctest --test-dir "$build" --output-on-failure -j"$jobs"

# The generated tables agree with their generators.
"$top/scripts/check_generated.sh"

# The later builds use the compiler cache too, where there is one.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# A second build with clang under AddressSanitizer and UndefinedBehaviorSanitizer
# serves both the unit tests and the fuzz targets, so the libraries compile
# once for both. -O1 without debug information keeps it quick; the reports
# still name the functions. The desktop window and the benchmarks are left out.
sanitized=${VELMORA_SANITIZED_BUILD_DIR:-$build-sanitized}
CC=clang CXX=clang++ cmake -S "$top" -B "$sanitized" -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_C_FLAGS=-O1 -DCMAKE_CXX_FLAGS=-O1 \
  -DVELMORA_SANITIZE=ON -DVELMORA_WERROR=ON -DVELMORA_TESTS=ON -DVELMORA_FUZZ=ON \
  -DVELMORA_BENCH=OFF -DVELMORA_DESKTOP=OFF "${launcher[@]}" >&2
test_targets=$(cmake --build "$sanitized" --target help | sed -n 's/^\.\.\. \(test_[a-z0-9_]*\)$/\1/p')
cmake --build "$sanitized" -j"$jobs" --target $test_targets \
  fuzz_cfb fuzz_live_set fuzz_live_set_reading fuzz_aaf fuzz_premiere_xml fuzz_finalcut_xml fuzz_aaf_import fuzz_validate fuzz_essences >&2

# The unit tests under the sanitizers. Left out, by name:
# - ValidateAls.OutOfMemoryIsASentenceNamingTheFile caps the address space,
#   and AddressSanitizer reserves terabytes of it for its shadow memory: the
#   program cannot even start under the cap.
# - LiveSetLoad.RefusingOversizedContentCostsTheBoundOnce and
#   LiveSetLoad.AGzipBombIsRefusedHoldingASmallPartOfTheBound measure the
#   peak memory of a load, which AddressSanitizer's shadow memory and its
#   quarantine of freed blocks inflate.
# - install tests the package, which the ordinary build above has done; this
#   build makes only the test programs and the fuzz targets, not all that an
#   installation holds.
# (The desktop window test is not built here: the window is off.)
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$sanitized" --output-on-failure -j"$jobs" \
  -E '^(ValidateAls\.OutOfMemoryIsASentenceNamingTheFile|LiveSetLoad\.RefusingOversizedContentCostsTheBoundOnce|LiveSetLoad\.AGzipBombIsRefusedHoldingASmallPartOfTheBound|install)$'

# The fuzz targets run once over the real files they are seeded with, and
# over their small hand-made seeds where they have them.
corpus="$top/tests/corpus"
replay() {
  local target=$1 seeds=$2 pattern=$3
  { if [[ -d $top/fuzz/$target/seeds ]]; then find "$top/fuzz/$target/seeds" -type f -print0; fi
    find "$corpus/$seeds" -name "$pattern" -print0; } |
    xargs -0 "$sanitized/bin/fuzz_$target" >"$sanitized/fuzz_$target.log" 2>&1 ||
    { tail -n 50 "$sanitized/fuzz_$target.log" >&2; echo "fuzz_$target failed on a seed file" >&2; exit 1; }
  echo "fuzz_$target: every seed file ran clean under ASan and UBSan" >&2
}
replay cfb aaf '*.aaf'
replay live_set als '*.als'
replay live_set_reading als '*.als'
replay aaf aaf '*.aaf'
replay aaf_import aaf '*.aaf'
replay validate als '*.als'
replay essences aaf '*.aaf'
replay premiere_xml xmeml '*.xml'
replay finalcut_xml fcpxml '*.fcpxml'

# A third build with clang under ThreadSanitizer, of the test programs whose
# code runs on several threads: the worker group they all start their
# threads in, Live Set loading and its outline (reader and parser threads),
# the file layer's write-back thread, child processes ended
# from another thread, and the conversions and imports cancelled from
# another thread. The other test programs are not built, which keeps it
# quick; the desktop window is left out, as in the build above.
started=$SECONDS
threaded=${VELMORA_THREAD_SANITIZED_BUILD_DIR:-$build-tsan}
CC=clang CXX=clang++ cmake -S "$top" -B "$threaded" -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_C_FLAGS=-O1 -DCMAKE_CXX_FLAGS=-O1 \
  -DVELMORA_SANITIZE_THREAD=ON -DVELMORA_WERROR=ON -DVELMORA_TESTS=ON \
  -DVELMORA_BENCH=OFF -DVELMORA_DESKTOP=OFF "${launcher[@]}" >&2
cmake --build "$threaded" -j"$jobs" --target test_workers test_live_set test_fs test_process test_essences test_live_session >&2
# Only the programs built here: ctest lists each one left out as *_NOT_BUILT;
# install tests the package, which this build does not make. Left out, by
# name, as in the build above:
# - TreeMemory.EndedDocumentsGiveTheirMemoryBack measures resident memory,
#   which ThreadSanitizer's shadow memory inflates;
# - LiveSetLoad.ALargeSetOfSeveralMembersIsReadWhole packs and unpacks 70 MB
#   on one thread, which the instrumentation of every access makes minutes
#   long on a busy machine, with nothing shared to check.
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$threaded" --output-on-failure -j"$jobs" \
  -E '_NOT_BUILT$|^install$|^TreeMemory\.EndedDocumentsGiveTheirMemoryBack$|^LiveSetLoad\.ALargeSetOfSeveralMembersIsReadWhole$'
echo "ThreadSanitizer stage: $((SECONDS - started)) s" >&2
