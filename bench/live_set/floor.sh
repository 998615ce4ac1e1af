#!/usr/bin/env bash
# Runs the Live Set benchmark and, in the same run, times the floor to
# compare against on the same files: decompress and check the XML with
# xmllint, and compress the XML with gzip -9.
#   bench/live_set/floor.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: floor.sh BUILD_DIR}
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
"$build/bin/bench_live_set"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for set in "$top/../shared/corpus/als/L12.2_owenbush_Broom_Bap.als" "${TMPDIR:-/tmp}/velmora-bench-100x500.als"; do
  echo "== $(basename "$set")"
  gzip -dc "$set" > "$tmp/body.xml"
  echo "decompressed bytes: $(stat -c %s "$tmp/body.xml")"
  TIMEFORMAT='gzip -dc | xmllint --noout -: %3R s'
  time (gzip -dc "$set" | xmllint --noout --huge -)
  TIMEFORMAT='gzip -9: %3R s'
  time (gzip -9 -c "$tmp/body.xml" > "$tmp/body.xml.gz")
done
