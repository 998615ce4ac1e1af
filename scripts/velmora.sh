#!/usr/bin/env bash
# Sets up and builds Velmora. Without arguments it then writes the example
# timeline (an AAF composition with embedded and linked audio) to
# build/example, imports it into a new Live project there and prints the
# import report. With arguments it runs the `velmora` command line with them.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VELMORA_BUILD_DIR:-$top/build}
"$top/scripts/setup.sh" -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF
if (($#)); then
  exec "$build/bin/velmora" "$@"
fi

example=$build/example
rm -rf "$example"
"$build/bin/velmora-example" "$example" >/dev/null
mkdir -p "$example/Example Project"
"$build/bin/velmora" --markers --clip-gain --fades --crossfades --pan --volume-automation --colors \
  import "$example/Example.aaf" "$example/Example Project/Example.als"
echo
for report in "$example/Example Project/"*Report*.txt; do
  [[ -f $report ]] || continue
  echo "== $report"
  cat "$report"
done
