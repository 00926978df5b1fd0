#!/usr/bin/env bash
# The session's display admits every GTK program that opens it, also many at once on two cores between one
# client's end and the next ones' start (mireva-display-storm says how). The session is one of its own, with a
# display of its own that no other test keeps busy, and it runs, X server included, on two of the processors this
# test may use, as CI's run does.
set -uo pipefail
session="$1"
storm="$2"
two_processors="$(python3 -c 'import os; print(",".join(str(c) for c in sorted(os.sched_getaffinity(0))[:2]))')"
status=0
timeout 180 taskset -c "$two_processors" env -u MIREVA_IN_SESSION -u MIREVA_DESKTOPS_DIR -u DISPLAY \
  MIREVA_OWN_DISPLAY=1 "$session" "$storm" 8 100 || status=$?
[ "$status" = 124 ] && echo "FAILED: the programs did not finish within 180 s"
exit "$status"
