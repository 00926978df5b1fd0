#!/usr/bin/env bash
# Runs the reproduction (backlog_repro.cpp) on each test desktop of scripts/with-session.sh, one after another, and
# prints what it measured. Build first (scripts/build.sh build -DMIREVA_BUILD_TESTS=ON, or scripts/test.sh). The stall
# grows with how slowly the compositor draws: on two cores that other work keeps busy, for example
#   taskset -c 0,1 tests/compositor_backlog/run.sh
# beside a few busy loops on those cores.
# Usage: tests/compositor_backlog/run.sh [animated seconds] [seconds watched afterwards]
set -euo pipefail
cd "$(dirname "$0")/../.."
program="$PWD/build/tests/compositor_backlog/mireva-compositor-backlog"
[ -x "$program" ] || { echo "run.sh: build it first: $program is missing" >&2; exit 2; }
# Ctrl-C or SIGTERM ends the desktop running now at once and the rest with it. (It runs in the background so that
# this shell hears the signal while it waits; such a job does not hear Ctrl-C itself, so it is told here.)
running=
stop() { [ -z "$running" ] || { kill -TERM "$running" 2>/dev/null; wait "$running" || true; }; exit "$1"; }
trap 'stop 130' INT
trap 'stop 143' TERM
for desktop in xfwm4 mutter mutter-wayland; do
  echo "== $desktop"
  MIREVA_TEST_DESKTOP="$desktop" scripts/with-session.sh "$program" "$@" &
  running=$!
  wait "$running"
done
