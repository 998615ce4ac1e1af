#!/bin/sh
# Starts one Windows program under Wine for ctest and for the test lists read
# at build time: run-under-wine.sh WINE PROGRAM [ARG ...]. Wine's own
# messages (its errors, and the loader's) reach the test's output as they
# come; a program that ends with another status than 0 is followed by a
# line that names the status, so that a test that ends before it could
# print anything still says how it ended.
wine=$1
shift
"$wine" "$@"
status=$?
if [ "$status" -ne 0 ]; then
  echo "run-under-wine.sh: $(basename "$1") $2 ended with status $status" >&2
fi
exit "$status"
