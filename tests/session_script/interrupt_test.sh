#!/usr/bin/env bash
# A run told to stop ends everything it started within seconds, removes its session folders and returns 128 + the
# signal's number: scripts/with-session.sh running the tests of a cut-down run (tests/support/interrupted_run.sh),
# whose desktop test holds the desktops up, and scripts/test.sh running that whole run, its builds in the background
# too. Each is signalled once the desktops are up: alone, as a CI runner, a service manager or a closed terminal does,
# or with its process group, as Ctrl-C does. Run as root, test.sh hands the run to the test user: those cases are
# tests/test_user_script/trust_boundary_test.sh's, which works with a test user of its own.
# Usage: interrupt_test.sh SOURCE_DIR
set -uo pipefail
source_dir="$(realpath "$1")"
# shellcheck source-path=SCRIPTDIR source=../support/expect.sh
. "$(dirname "$0")/../support/expect.sh"
# shellcheck source-path=SCRIPTDIR source=../support/interrupted_run.sh
. "$(dirname "$0")/../support/interrupted_run.sh"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# Below the run, a process that outlives its request without ending what it started (cmake --build over ninja does)
# holds up the end of the rest for a few seconds, not for the whole grace.
case_name="run_tree.py, SIGTERM to it, below it a process that lets the request pass"
started_mark="$scratch/below-started"
python3 "$source_dir/scripts/run_tree.py" --grace 120 -- python3 -c '
import signal, subprocess, sys
signal.signal(signal.SIGTERM, lambda *_: None)
subprocess.run(["sh", "-c", "touch \"$0\" && exec sleep 300", sys.argv[1]])' "$started_mark" &
tree=$!
for _ in $(seq 300); do [ -e "$started_mark" ] && break; sleep 0.1; done
started=$SECONDS
kill -TERM "$tree"
wait "$tree"
status=$?
expect "everything below it ended within 15 s" test $((SECONDS - started)) -le 15
expect "it returned 128 + SIGTERM's number" test "$status" = 143

all="xfwm4 mutter mutter-wayland"
# what runs | its desktops | the signal | to whom
cases=(
  "with-session.sh|$all|TERM|alone"
  "with-session.sh|xfwm4|INT|group"
  "with-session.sh|xfwm4|HUP|alone"
  "test.sh|$all|TERM|alone"
  "test.sh|xfwm4|INT|alone"
  "test.sh|mutter|HUP|group"
)
index=0
for entry in "${cases[@]}"; do
  IFS='|' read -r what kinds signal whom <<<"$entry"
  index=$((index + 1))
  case_name="$what, SIG$signal to it ($whom), desktops $kinds"
  if [ "$what" = test.sh ] && [ "$(id -u)" = 0 ]; then
    echo "skipped: $case_name: run as root, test.sh hands the run to the test user"
    continue
  fi
  folder="$scratch/$index"
  mkdir -p "$folder/record"
  make_interrupted_run_checkout "$source_dir" "$folder/checkout" "$folder/record" "$kinds"
  mark="MIREVA_INTERRUPTED_RUN=$folder"
  if [ "$what" = with-session.sh ]; then
    (cd "$folder/checkout" && scripts/build.sh build)
    start_run "$mark" "$folder/log" "$folder/checkout/scripts/with-session.sh" ctest --test-dir "$folder/checkout/build"
  else
    start_run "$mark" "$folder/log" "$folder/checkout/scripts/test.sh"
  fi
  stop_run_and_check "$folder/record" "$kinds" "$signal" "$whom" "$mark" "$folder/log"
done
finish_expectations
