#!/bin/sh
# Starts one Windows program under Wine for ctest and for the test lists read
# at build time: run-under-wine.sh WINE PROGRAM [ARG ...].
#
# Address randomization is off for Wine and every process it starts. Debian's
# Wine has no preloader: it claims the fixed addresses Windows programs rely
# on (the shared user data page at 0x7ffe0000 among them) only once it runs,
# and by then the kernel has placed the loader's heap at a random address up
# to 1 GiB above the loader (0x7d000000). About once in several thousand
# starts the heap covers that page, and the process ends before any code of
# the program runs ("failed to map the shared user data: c0000018"); a child
# process the program starts fails to start the same way. Without
# randomization the heap starts right after the loader, 48 MiB below it.
#
# Wine's own messages (its errors, and the loader's) reach the test's output
# as they come; a program that ends with another status than 0 is followed
# by a line that names the status, so that a test that ends before it could
# print anything still says how it ended.
wine=$1
shift
setarch "$(uname -m)" --addr-no-randomize "$wine" "$@"
status=$?
if [ "$status" -ne 0 ]; then
  echo "run-under-wine.sh: $(basename "$1") $2 ended with status $status" >&2
fi
exit "$status"
