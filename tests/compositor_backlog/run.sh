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
for desktop in xfwm4 mutter mutter-wayland; do
  echo "== $desktop"
  MIREVA_TEST_DESKTOP="$desktop" scripts/with-session.sh "$program" "$@"
done
