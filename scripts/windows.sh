#!/usr/bin/env bash
# Cross-builds Velmora for 64-bit Windows with MinGW-w64 and tests it under
# Wine: installs the missing Debian packages (scripts/windows-packages.txt),
# builds the libraries Velmora links from their Debian source packages into a
# prefix that is reused while their versions stay the same, builds Velmora
# into build-windows/, runs the unit tests under Wine, and moves the example
# AAF through velmora.exe to a Live Set and back, checked by the Linux build.
# With --dependencies-only it stops once the libraries are in the prefix (CI
# builds them that way beside the Linux stage).
#
# $VELMORA_WINDOWS_BUILD_DIR  the Windows build (build-windows/)
# $VELMORA_WINDOWS_CACHE      the dependency prefix and the sources
#                             (~/.cache/velmora-windows)
# $VELMORA_BUILD_DIR          the Linux build that checks the results (build/)
# $VELMORA_JOBS               parallel jobs (all cores)
set -euo pipefail
dependencies_only=false
case "${1-}" in
  "") ;;
  --dependencies-only) dependencies_only=true ;;
  *) echo "usage: scripts/windows.sh [--dependencies-only]" >&2; exit 2 ;;
esac
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VELMORA_WINDOWS_BUILD_DIR:-$top/build-windows}
linux_build=${VELMORA_BUILD_DIR:-$top/build}
cache=${VELMORA_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velmora-windows}
jobs=${VELMORA_JOBS:-$(nproc)}
host=x86_64-w64-mingw32
prefix=$cache/prefix
started=$SECONDS

say() { echo "windows.sh: $*" >&2; }

"$top/scripts/install_packages.sh" "$top/scripts/windows-packages.txt"
mkdir -p "$cache"
# Two runs may share the cache (a developer's beside CI's). The apt lists,
# the check of the versions and a build of the libraries are one run's at a
# time; every run then holds the prefix, shared, for as long as it builds
# and tests with it. A rebuild, which starts by removing the prefix, has it
# alone: it waits until the runs that use it have ended.
exec {versions_lock}>"$cache/versions.lock"
flock "$versions_lock"
exec {prefix_lock}>"$cache/prefix.lock"

# --- The dependencies, from Debian's source packages --------------------------

# Bumped when a recipe below changes, so that the prefix is built again.
recipe=3
# Source package : what Velmora links from it.
sources=(gmp mpfr4 libxml2 pugixml libsndfile fmtlib googletest)
# Header-only libraries come as Debian's binary packages.
headers=(nlohmann-json3-dev libcli11-dev)

# apt's own configuration for the sources: the machine's mirrors, with
# deb-src lines, and lists and caches of its own; the machine's configuration
# is read, never changed.
apt_dir=$cache/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' | sort -u |
  while read -r uri release component; do
    echo "deb $uri $release $component"
    echo "deb-src $uri $release $component"
  done >"$apt_dir/sources.list.new"
[[ -s "$apt_dir/sources.list.new" ]] || { say "apt names no package repository"; exit 1; }
mv "$apt_dir/sources.list.new" "$apt_dir/sources.list"
apt_opts=(-o "Dir::Etc::sourcelist=$apt_dir/sources.list" -o Dir::Etc::sourceparts=-
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache")
# apt's download sandbox user cannot enter a private cache folder.
[[ $(id -u) -ne 0 ]] || apt_opts+=(-o APT::Sandbox::User=root)
apt-get "${apt_opts[@]}" -qq update

# The version apt-get source would fetch: the highest one listed.
source_version() {
  local best="" v
  for v in $(apt-cache "${apt_opts[@]}" showsrc --only-source "$1" | sed -n 's/^Version: //p'); do
    if [[ -z $best ]] || dpkg --compare-versions "$v" gt "$best"; then best=$v; fi
  done
  echo "$best"
}
binary_version() { apt-cache "${apt_opts[@]}" policy "$1" | sed -n 's/^ *Candidate: //p'; }

wanted=$(
  echo "recipe $recipe"
  echo "compiler $($host-g++-posix -dumpfullversion) $(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)"
  echo "zlib $(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)"
  for s in "${sources[@]}"; do echo "$s $(source_version "$s")"; done
  for h in "${headers[@]}"; do echo "$h $(binary_version "$h")"; done
)
if grep -q ' $' <<<"$wanted"; then
  say "a source package has no version in the lists:"; echo "$wanted" >&2; exit 1
fi

if [[ -f "$prefix/versions.txt" ]] && [[ "$(cat "$prefix/versions.txt")" == "$wanted" ]]; then
  flock -s "$prefix_lock"
  say "dependencies up to date in $prefix"
else
  if ! flock -n "$prefix_lock"; then
    say "waiting for the other runs that use $prefix to end before building it again"
    flock "$prefix_lock"
  fi
  say "building the dependencies into $prefix"
  deps_started=$SECONDS
  work=$cache/work
  # Built in place: the libraries' pkg-config and CMake files name the
  # folder they were installed to. versions.txt, written last, marks a
  # complete prefix.
  stage=$prefix
  rm -rf "$work" "$stage"
  mkdir -p "$work" "$stage"
  toolchain=$top/cmake/mingw-w64.cmake

  fetch() {  # unpacks source package $1 into $work/$1 with Debian's patches
    (cd "$work" && apt-get "${apt_opts[@]}" -qq source --download-only "$1" >/dev/null &&
      dpkg-source --no-check -x "$1"_*.dsc "$1" >/dev/null)
  }
  cmake_dep() {  # configures, builds and installs the CMake project in $1
    local dir=$1; shift
    cmake -S "$dir" -B "$dir/_build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVELMORA_WINDOWS_PREFIX="$stage" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage" -DBUILD_SHARED_LIBS=OFF "$@" >"$dir.log" 2>&1 &&
    cmake --build "$dir/_build" -j"$jobs" >>"$dir.log" 2>&1 &&
    cmake --install "$dir/_build" >>"$dir.log" 2>&1
  }
  built() { say "  $1 ($((SECONDS - deps_started)) s)"; }
  # GMP's configure alone took 13 minutes on a busy machine, one check
  # after the other, much of it in the shell: under dash instead of bash
  # (which the scripts otherwise pick for themselves) it took three fifths of
  # the time, with the same results, and libtool, which wraps each compile,
  # runs under it too. Named build and host, and a build compiler named,
  # spare the scripts' guesses.
  # A build made once needs no dependency tracking, which would wrap every
  # compile in one more script.
  config_shell=/bin/dash
  [[ -x $config_shell ]] || config_shell=/bin/sh
  autotools_dep() {  # configures, builds and installs the autotools project in $1
    local dir=$1; shift
    (cd "$dir" && CONFIG_SHELL=$config_shell "$config_shell" ./configure --build="$(cc -dumpmachine)" --host=$host \
       --prefix="$stage" --disable-shared --enable-static --disable-dependency-tracking \
       CC=$host-gcc-posix CXX=$host-g++-posix CC_FOR_BUILD=cc "$@" >"$dir.log" 2>&1) || return 1
    built "$(basename "$dir") configured"
    make -C "$dir" -j"$jobs" >>"$dir.log" 2>&1 && make -C "$dir" install >>"$dir.log" 2>&1
  }
  failed() { say "building $1 failed; the end of its log:"; tail -n 40 "$work/$1.log" >&2; exit 1; }

  fetched() { fetch "$1" || { say "fetching the source of $1 failed"; exit 1; }; }

  # GMP and then MPFR (which needs GMP) take most of the time: that chain
  # starts first. The other libraries need neither; they are fetched and
  # built beside it, each at once, so that they fill the cores the chain
  # leaves idle (its configure scripts run one check at a time). They run at
  # the ordinary priority: on a machine busy with other work a lower one
  # left them waiting for most of the chain's time. Only the libraries are
  # made, with only the parts Velmora calls: no manuals, tests, examples or
  # programs.
  fetched gmp
  fetched mpfr4
  built "GMP and MPFR fetched"
  (
    # Debian's GMP tarball leaves out the manual (its licence), while
    # configure still lists its Makefile.
    mkdir -p "$work/gmp/doc"
    [[ -f "$work/gmp/doc/Makefile.in" ]] || printf 'all:\ninstall:\ncheck:\nclean:\ndistclean:\n\trm -f Makefile\n' >"$work/gmp/doc/Makefile.in"
    # The C++ class interface (gmpxx) is what Velmora's numbers use.
    autotools_dep "$work/gmp" --enable-cxx || failed gmp; built gmp
    # MPFR's decimal and 128-bit float conversions are never called.
    autotools_dep "$work/mpfr4" --with-gmp="$stage" --disable-decimal-float --disable-float128 || failed mpfr4
    built mpfr
  ) &
  chain=$!

  side() {  # fetches source package $1 and builds it with cmake_dep
    local name=$1; shift
    fetched "$name"
    cmake_dep "$work/$name" "$@" || failed "$name"
    built "$name"
  }
  pids=()
  # The push parser and DTD validation are what is called. No iconv
  # (libxml2's own UTF-8, UTF-16 and Latin-1 suffice for the files read), no
  # network, no programs, and none of HTML, XPath, schemas, catalogs,
  # readers and writers.
  side libxml2 -DLIBXML2_WITH_ICONV=OFF -DLIBXML2_WITH_ICU=OFF -DLIBXML2_WITH_LZMA=OFF \
    -DLIBXML2_WITH_PYTHON=OFF -DLIBXML2_WITH_HTTP=OFF -DLIBXML2_WITH_FTP=OFF -DLIBXML2_WITH_TESTS=OFF \
    -DLIBXML2_WITH_PROGRAMS=OFF -DLIBXML2_WITH_ZLIB=ON -DLIBXML2_WITH_C14N=OFF -DLIBXML2_WITH_CATALOG=OFF \
    -DLIBXML2_WITH_DEBUG=OFF -DLIBXML2_WITH_DOCB=OFF -DLIBXML2_WITH_HTML=OFF -DLIBXML2_WITH_LEGACY=OFF \
    -DLIBXML2_WITH_MODULES=OFF -DLIBXML2_WITH_PATTERN=OFF -DLIBXML2_WITH_READER=OFF -DLIBXML2_WITH_SCHEMAS=OFF \
    -DLIBXML2_WITH_SCHEMATRON=OFF -DLIBXML2_WITH_WRITER=OFF -DLIBXML2_WITH_XINCLUDE=OFF -DLIBXML2_WITH_XPATH=OFF \
    -DLIBXML2_WITH_XPTR=OFF & pids+=($!)
  side pugixml -DPUGIXML_BUILD_TESTS=OFF & pids+=($!)
  # WAV and AIFF need no codec library: no FLAC, Ogg, Opus or MPEG.
  side libsndfile -DENABLE_EXTERNAL_LIBS=OFF -DENABLE_MPEG=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_TESTING=OFF -DBUILD_REGTEST=OFF -DENABLE_CPACK=OFF -DINSTALL_MANPAGES=OFF \
    -DINSTALL_PKGCONFIG_MODULE=ON & pids+=($!)
  side fmtlib -DFMT_TEST=OFF -DFMT_DOC=OFF & pids+=($!)
  side googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON & pids+=($!)
  for pid in "${pids[@]}"; do wait "$pid" || exit 1; done
  wait "$chain" || exit 1

  for h in "${headers[@]}"; do
    (cd "$work" && apt-get "${apt_opts[@]}" -qq download "$h" >/dev/null) || { say "downloading $h failed"; exit 1; }
    dpkg-deb -x "$work/${h}"_*.deb "$work/$h"
    cp -a "$work/$h/usr/include/." "$stage/include/"
    mkdir -p "$stage/share/cmake"
    cp -a "$work/$h/usr/share/cmake/." "$stage/share/cmake/"
  done
  built "header-only libraries"

  echo "$wanted" >"$prefix/versions.txt"
  rm -rf "$work"
  say "dependencies built in $((SECONDS - deps_started)) s"
  flock -s "$prefix_lock"
fi
exec {versions_lock}>&-
if $dependencies_only; then exit 0; fi

# --- Velmora for Windows -------------------------------------------------------

# Wine's prefix lives in the build folder, so that a run never stops the
# Wine session of another run (a developer's beside CI's); its first start
# sets it up (about 20 s). Wine's own .NET and browser engines are never
# offered for download. Wine's error messages stay on: a test that fails in
# Wine rather than in its own code shows why.
export WINEPREFIX=$build/wine WINEDEBUG=fixme-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
[[ -x $wine ]] || wine=$(command -v wine64 || command -v wine)
# Windows programs start through the tests' own wrapper, which turns address
# randomization off (see cmake/run-under-wine.sh).
run_wine=("$top/cmake/run-under-wine.sh" "$wine")
wineserver=/usr/lib/wine/wineserver64
[[ -x $wineserver ]] || wineserver=$(command -v wineserver64 || command -v wineserver)
# Wine's services (services.exe, winedevice.exe and the like) are started by
# the first Windows program of a session and keep that program's standard
# error open for as long as the session lasts, and the session lasts as long
# as any Windows program runs. When that program is a test, ctest, which
# reads a test's output to its end, does not see it end until the last test
# has, or its time is up; a test list read at build time waits in the same
# way. So the session is opened here, with no output of ours: a server that
# stays when no program runs (-p), and the services started by a program
# whose output goes nowhere; the server, and with it the services, is
# stopped on the way out. A server left by a run that was cut short goes
# first.
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  say "setting up Wine's prefix in $WINEPREFIX (about 20 s)"
fi
mkdir -p "$WINEPREFIX"
"$wineserver" -k </dev/null >/dev/null 2>&1 || true
"$wineserver" -w
# The session's processes outlive this script when it is cut short: they
# must not hold the cache's lock.
"$wineserver" -p </dev/null >/dev/null 2>&1 {prefix_lock}>&-
trip=""
cleanup() {
  "$wineserver" -k </dev/null >/dev/null 2>&1 || true
  [[ -z $trip ]] || rm -rf "$trip"
}
trap cleanup EXIT
"${run_wine[@]}" cmd.exe /c exit </dev/null >/dev/null 2>&1 {prefix_lock}>&- || true

say "building Velmora into $build"
stage_started=$SECONDS
# The compiler cache, where there is one, serves later builds of this folder
# and of other checkouts.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# The programs built here serve the tests under Wine and the round trip:
# -O1 compiles in about four fifths of the time -O3 takes.
cmake -S "$top" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" -DVELMORA_WINDOWS_PREFIX="$prefix" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" \
  "${launcher[@]}" -DVELMORA_WERROR=ON -DVELMORA_TESTS=ON -DVELMORA_BENCH=OFF -DVELMORA_DESKTOP=OFF >&2
cmake --build "$build" -j"$jobs" >&2
say "Velmora built in $((SECONDS - stage_started)) s"

# Each program runs alone on a Windows machine: it imports Windows' own DLLs
# and no other (Wine would supply some others and hide the fault).
"$top/scripts/windows-imports.sh" "$build/bin"
say "the programs import Windows' own DLLs only"

# The tests that do not pass under Wine yet are listed, each with its reason,
# in scripts/windows-known-failures.txt; they are left out by name and
# counted here, so that every other test must pass.
known=$top/scripts/windows-known-failures.txt
left_out=$(sed -e 's/#.*//' -e 's/[[:space:]]*$//' -e '/^$/d' "$known" | sed 's/[]*.^$()+?{}|\\[]/\\&/g' | paste -sd'|' -)
say "running the unit tests under Wine ($(grep -cv '^\(#\|$\)' "$known") left out, see $known)"
stage_started=$SECONDS
ctest --test-dir "$build" --output-on-failure -j"$jobs" ${left_out:+-E "^($left_out)( |\$)"}
say "unit tests run in $((SECONDS - stage_started)) s"
stage_started=$SECONDS

# The example AAF through velmora.exe to a Live Set and back, from a current
# folder of its own; the Linux build checks what the Windows programs wrote.
if [[ ! -x $linux_build/bin/velmora-validate || ! -x $linux_build/bin/velmora ]]; then
  VELMORA_BUILD_DIR=$linux_build "$top/scripts/setup.sh" -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF
fi
trip=$(mktemp -d)
(
  cd "$trip"
  features=(--markers --clip-gain --fades --crossfades --pan --volume-automation --colors)
  "${run_wine[@]}" "$build/bin/velmora-example.exe" example >/dev/null
  mkdir -p "Example Project"
  "${run_wine[@]}" "$build/bin/velmora.exe" "${features[@]}" import example/Example.aaf "Example Project/Example.als" >import.txt
  "$linux_build/bin/velmora-validate" "Example Project/Example.als"
  # Live on Windows writes drive paths with "/" between the names.
  paths=$(gzip -dc "Example Project/Example.als" | sed -n 's/.*<Path Value="\([^"]*\)".*/\1/p')
  [[ -n $paths ]] || { say "the Live Set names no media file"; exit 1; }
  if grep -qv '^[A-Z]:/[^\\]*$' <<<"$paths"; then
    say "a media path of the Live Set is not a drive path with '/':"; grep -v '^[A-Z]:/[^\\]*$' <<<"$paths" >&2; exit 1
  fi
  "${run_wine[@]}" "$build/bin/velmora.exe" "${features[@]}" export "Example Project/Example.als" Example-back.aaf >export.txt
  # Our own AAF reader on Linux reads the Windows-written file back.
  mkdir -p "Back Project"
  "$linux_build/bin/velmora" "${features[@]}" import Example-back.aaf "Back Project/Back.als" >back.txt
  "$linux_build/bin/velmora-validate" "Back Project/Back.als"
  # An independent AAF reader, where one is installed (pyaaf2), reads it too.
  if python3 -c 'import aaf2' 2>/dev/null; then
    python3 - Example-back.aaf <<'PY' >&2
import sys, aaf2
def clips(segment):  # the source clips a segment holds, inside groups and transitions too
    found = [segment] if type(segment).__name__ == "SourceClip" else []
    for part in ("components", "segments", "input_segments"):
        for inner in getattr(segment, part, None) or []:
            found += clips(inner)
    return found
with aaf2.open(sys.argv[1], "r") as f:
    sound = [len(clips(s.segment)) for c in f.content.compositionmobs() for s in c.slots
             if getattr(s.segment, "media_kind", None) == "Sound"]
    assert sum(sound), "no sound clip"
    print(f"windows.sh: pyaaf2 reads the exported AAF: {sum(sound)} clip(s) on {len(sound)} sound track(s)")
PY
  fi
  say "round trip: $(grep -m1 '^New session: ' import.txt | tr -d '\r'); $(grep -m1 '^Export: ' export.txt | tr -d '\r'); read back: $(grep -m1 '^New session: ' back.txt)"
)
say "round trip in $((SECONDS - stage_started)) s"
say "done in $((SECONDS - started)) s"
