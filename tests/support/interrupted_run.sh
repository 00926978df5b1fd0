# What the tests of an interrupted run share, sourced after expect.sh: a cut-down test run whose desktops come up, the
# run told to stop once they are, and what it leaves behind looked for.

# Makes at FOLDER a checkout whose scripts/test.sh, with-session.sh, run_tree.py, as-test-user.sh, unpack_artifacts.py
# and x11-socket-folder.sh are those of SOURCE, and whose other scripts stand in for installing, the source rules, the
# builds and the fuzz targets:
#   - the test build registers one test that joins the desktops of KINDS as a desktop test does (in a session of its
#     own inside the run's: scripts/with-session.sh --desktop-environment starts the run's shared desktop of each
#     kind), notes each one that is up (RECORD/up.KIND) and the session folders it runs in (RECORD/sessions), and
#     waits to be ended;
#   - the sanitizer build and the fuzz targets' build (in the background) and the batch check's test run until they
#     are ended.
# It is a git repository, as the hand-off to the test user needs. RECORD must be a folder the run can write.
make_interrupted_run_checkout() {
  local source="$1" folder="$2" record="$3" kinds="$4" name
  mkdir -p "$folder/scripts" "$folder/fixture" "$folder/tests/test_user_script"
  for name in test.sh with-session.sh run_tree.py as-test-user.sh unpack_artifacts.py x11-socket-folder.sh; do
    [ ! -e "$source/scripts/$name" ] || cp "$source/scripts/$name" "$folder/scripts/"
  done
  for name in install-deps.sh format.sh print-test-failures.sh ../tests/test_user_script/new_machine_test.sh; do
    printf '#!/bin/sh\nexit 0\n' >"$folder/scripts/$name"
  done
  for name in check_layering.py check_coroutines.py check_child_ends.py; do
    : >"$folder/scripts/$name"
  done
  cat >"$folder/scripts/build.sh" <<'BUILD'
#!/bin/sh
# The test build gets the desktop test; the sanitizer build's folder, configured first, the batch check's test; the
# sanitizer build itself runs until it is ended. Anything else builds nothing.
case "$1" in
  build) mkdir -p build && cp fixture/tests.cmake build/CTestTestfile.cmake ;;
  build-asan)
    mkdir -p build-asan && cp fixture/batch_check.cmake build-asan/CTestTestfile.cmake
    [ -n "${MIREVA_CONFIGURE_ONLY:-}" ] || exec sleep 1000 ;;
esac
BUILD
  printf '#!/bin/sh\n[ "$1" != --build ] || exec sleep 1000\n' >"$folder/scripts/fuzz.sh"
  cat >"$folder/fixture/hold_desktops.sh" <<'HOLD'
#!/bin/sh
fixture="$(dirname "$0")"
record="$(cat "$fixture/record")"
printf '%s\n%s\n' "$MIREVA_SESSION_ROOT" "${MIREVA_DESKTOPS_DIR%/desktops}" >>"$record/sessions"
for kind in $(cat "$fixture/kinds"); do
  "$fixture/../scripts/with-session.sh" --desktop-environment "$kind" >/dev/null && touch "$record/up.$kind" &
done
wait
exec sleep 1000
HOLD
  printf 'add_test(hold_desktops "env" "-u" "MIREVA_IN_SESSION" "%s" "sh" "%s")\n' ../scripts/with-session.sh \
    ../fixture/hold_desktops.sh >"$folder/fixture/tests.cmake"
  echo 'add_test(unity_batch_waits "sleep" "1000")' >"$folder/fixture/batch_check.cmake"
  echo "$record" >"$folder/fixture/record"
  echo "$kinds" >"$folder/fixture/kinds"
  chmod -R a+rX "$folder"
  chmod 755 "$folder"/scripts/*.sh
  printf '/artifacts/\n/build*/\n' >"$folder/.gitignore"
  git -C "$folder" init -q && git -C "$folder" add . &&
    git -C "$folder" -c user.name=t -c user.email=t@t -c commit.gpgsign=false commit -qm fixture
}

# Whether every desktop of KINDS is up (RECORD/up.KIND), waited for at most SECONDS.
desktops_up() {
  local record="$1" kinds="$2" seconds="$3" kind waited=0
  for kind in $kinds; do
    until [ -e "$record/up.$kind" ]; do
      [ "$waited" -lt $((seconds * 5)) ] || return 1
      sleep 0.2
      waited=$((waited + 1))
    done
  done
}

# The processes of a run, one a line (id and command line): those whose environment holds MARK (NAME=VALUE, which
# the run was started with and everything it starts inherits), and with a user id, every process of that user's but
# the ones listed in the file EXCEPT (one id a line).
run_processes() {
  local mark="$1" uid="${2:-}" except="${3:-/dev/null}" pid
  {
    grep -lzxF -- "$mark" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3
    [ -z "$uid" ] || ps -o pid=,stat= -u "$uid" | awk '$2 !~ /^Z/ { print $1 }' | grep -vxF -f "$except"
  } | sort -un | while read -r pid; do
    [ ! -e "/proc/$pid" ] || echo "$pid $(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")"
  done
}

# The session folders a run recorded (RECORD/sessions) that are still there, one a line.
session_folders_left() {
  local folder
  while IFS= read -r folder; do
    [ -z "$folder" ] || [ ! -e "$folder" ] || echo "$folder"
  done < <(sort -u "$1/sessions" 2>/dev/null)
}

# Starts COMMAND in a session of its own (so that it may be signalled alone or with its process group) with an
# environment of its own, nothing of a session or run around it, MARK in it; its output goes to LOG. Sets run_pid.
start_run() {
  local mark="$1" log="$2"
  shift 2
  # Not ignoring SIGINT, as a command started in the background here would, but as one typed at a terminal does, nor
  # the other signals the run is told to stop by, even where this test itself started with them ignored (a CI runner
  # or a script that starts the test suite in the background hands it SIGINT ignored, which bash cannot undo).
  (exec setsid env --default-signal=INT,HUP,TERM -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME="$HOME" "$mark" "$@" >"$log" 2>&1 </dev/null) &
  run_pid=$!
}

# Whether the run started last still runs (it has not ended, or has not been collected yet).
run_running() { [[ " $(jobs -rp | tr '\n' ' ') " == *" $run_pid "* ]]; }

# Once the run's desktops are up, sends SIGNAL to the run (alone, or to its process group: WHOM is alone or group),
# and checks that 15 s later it has ended, non-zero (128 + the signal's number), and left none of its processes
# and none of its session folders. What it left is ended afterwards, so that the next case starts clean.
# Usage: stop_run_and_check RECORD KINDS SIGNAL WHOM MARK LOG [UID EXCEPT]
stop_run_and_check() {
  local record="$1" kinds="$2" signal="$3" whom="$4" mark="$5" log="$6" uid="${7:-}" except="${8:-/dev/null}"
  local started left folders status=running
  if ! expect "the desktops ($kinds) came up" desktops_up "$record" "$kinds" 300; then
    sed 's/^/  | /' "$log"
  else
    if [ "$whom" = group ]; then kill -s "$signal" -- -"$run_pid"; else kill -s "$signal" "$run_pid"; fi
    started=$SECONDS
    while :; do
      left="$(run_processes "$mark" "$uid" "$except")"
      folders="$(session_folders_left "$record")"
      if [ "$status" = running ] && ! run_running; then
        status=0
        wait "$run_pid" || status=$?
      fi
      [ "$status" = running ] || [ -n "$left$folders" ] || break
      [ $((SECONDS - started)) -lt 15 ] || break
      sleep 0.2
    done
    expect "the run ended within 15 s of SIG$signal to it ($whom)" test "$status" != running
    expect "it returned 128 + the signal's number ($status)" test "$status" = $((128 + $(kill -l "$signal")))
    expect "none of its processes is left" test -z "$left"
    [ -z "$left" ] || sed 's/^/  | /' <<<"$left"
    expect "none of its session folders is left" test -z "$folders"
    [ -z "$folders" ] || sed 's/^/  | /' <<<"$folders"
  fi
  end_what_is_left "$mark" "$uid" "$except" "$record"
}

# Ends what a run left (a failed case's): the processes found as run_processes finds them, and the session folders.
end_what_is_left() {
  local mark="$1" uid="$2" except="$3" record="$4" left
  for _ in 1 2 3; do
    left="$(run_processes "$mark" "$uid" "$except" | cut -d' ' -f1)"
    [ -n "$left" ] || break
    # shellcheck disable=SC2086
    kill -KILL $left 2>/dev/null
    sleep 0.5
  done
  wait "$run_pid" 2>/dev/null
  session_folders_left "$record" | xargs -r rm -rf
}
