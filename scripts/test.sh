#!/usr/bin/env bash
# Installs everything and runs the whole test suite: the web unit tests and page tests, the C++ unit,
# keyring, GUI and end-to-end tests (inside a private desktop session), the same unit tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the bounded fuzz and differential runs.
set -euo pipefail
# The run goes on under scripts/run_tree.py, the reaper of everything it starts: when the run ends (a failed stage
# leaves the background builds and the fuzz runs behind) or is told to stop (SIGTERM, SIGINT or SIGHUP, to this
# command alone or to its process group), what it started ends with it, wherever it went: the tests and their
# desktops, the builds, the fuzz runs, the test user's side of the hand-off. Told to stop, it returns 128 + the
# signal's number.
if [ "${MIREVA_TEST_RUN_TREE:-}" != 1 ]; then
  export MIREVA_TEST_RUN_TREE=1
  exec /usr/bin/python3 -I "$(dirname "$0")/run_tree.py" --grace 60 -- "$0" "$@"
fi
cd "$(dirname "$0")/.."
export MIREVA_ARTIFACTS="${MIREVA_ARTIFACTS:-$(pwd -P)/artifacts}"
# The wall time of the whole run, printed last whether it passed or not.
started_at=$SECONDS
elapsed() { echo "$(( (SECONDS - started_at) / 60 )) min $(( (SECONDS - started_at) % 60 )) s"; }
# Each stage's heading says when it started and how much processor time the run's finished commands have used
# so far (user + system): on a machine shared with other work the second tells what the stages cost.
# `times` runs in this shell (a command substitution would report its own subshell's children: nothing), into a file
# that is there only for that moment: a run ended by a signal leaves no file behind.
stage() {
  local times_file
  times_file=$(mktemp)
  times >"$times_file"
  echo "== $1 (at $(elapsed); processor time so far: $(sed -n 2p "$times_file" | awk '{print "user " $1 ", system " $2}'))"
  rm -f "$times_file"
}
trap 'echo "== wall time: $(elapsed)"' EXIT

# Before any X server of the run starts (the hand-off test's, the tests' desktops): /tmp/.X11-unix, which a new machine
# lacks, is made as a booted machine has it, and one that mutter's Xwayland would refuse stops the run here with how to
# mend it, instead of failing every test on the Wayland desktop (scripts/x11-socket-folder.sh).
if ! problem="$(scripts/x11-socket-folder.sh 2>&1)"; then
  echo "test.sh: $problem" >&2
  exit 1
fi
scripts/install-deps.sh --tests
# Run as root (as CI runs it), the install above is root's and the rest of the run is an ordinary user's, so that
# a test passing only with root's privileges fails here as it would on a developer's desktop.
if [ "$(id -u)" -eq 0 ]; then
  # The hand-off itself is tested here, as root: the test user's run skips that test. It runs on a /tmp as a new
  # machine has it, which it must leave as it found it.
  stage "the hand-off to the test user"
  bash tests/test_user_script/new_machine_test.sh "$PWD"
  # What the test user has in the machine's shared folders (their first level, and the X servers' sockets), one a line,
  # made printable: the names are the user's to choose.
  users_shared_files() {
    local uid
    uid="$(id -u mireva-test 2>/dev/null)" || return 0
    # A folder that the machine lacks (find fails on it) holds nothing.
    { find /tmp /var/tmp /dev/shm /tmp/.X11-unix -mindepth 1 -maxdepth 1 -uid "$uid" -printf '%p\n' 2>/dev/null || true; } |
      sort | cat -v
  }
  before="$(users_shared_files)"
  # It makes the artifacts folder itself, once it has checked that nobody else can change where it lies.
  status=0
  scripts/as-test-user.sh scripts/test.sh || status=$?
  # The test user's run must leave the machine's shared folders as it found them: a test that leaves a file there
  # fails the run, where it would otherwise go unseen until it met another user.
  left="$(comm -13 <(echo "$before") <(users_shared_files))"
  if [ -n "$left" ]; then
    echo "test.sh: the test user's run left this in the machine's shared folders:" >&2
    sed 's/^/  /' <<<"$left" >&2
    [ "$status" -ne 0 ] || status=1
  fi
  exit "$status"
fi
mkdir -p "$MIREVA_ARTIFACTS"

stage "source rules"
python3 scripts/check_layering.py
python3 scripts/check_coroutines.py
python3 scripts/check_child_ends.py
scripts/format.sh --check

stage build
# The benchmark programs are built, not run (bench/ is measured by hand), so that a change which stops one building
# fails here, not when its figures are next measured.
scripts/build.sh build -DMIREVA_BUILD_TESTS=ON -DMIREVA_BUILD_BENCH=ON
# Most of the tests below wait on windows, pages and the test service, so the sanitizer build and the fuzz targets'
# build use the processor time they leave: each at a low priority, it takes nothing they need.
# Starts a command in the background, its output in a log, in a session of its own: a kernel that schedules sessions
# apart (autogroup) gives each session an equal share of the processor whatever its processes' nice values, and the
# command would take half of it from the tests. Its session is put at the given priority as well (where the kernel has
# no autogroup, the file is absent and nice alone does it). A failed stage, which ends the run, ends it too
# (run_tree.py, above). Sets background_pid.
in_background() {
  local priority="$1" log="$2"
  shift 2
  setsid sh -c 'echo "$0" 2>/dev/null >/proc/self/autogroup || true; exec "$@"' "$priority" \
    nice -n "$priority" "$@" >"$log" 2>&1 &
  background_pid=$!
}
stage "sanitizer build and fuzz targets build (in the background)"
sanitizer_log="$MIREVA_ARTIFACTS/sanitizer-build.log"
fuzz_log="$MIREVA_ARTIFACTS/fuzz-build.log"
batch_check_log="$MIREVA_ARTIFACTS/unity-batch-check.log"
# The sanitizer build makes the unit test programs, and the application's test build and the end-to-end programs that
# drive it, so the account, deployment, hosted-window and quit tests also run once against a sanitized application.
# It embeds the web build made above and does not make another, and links the test service built above (the tests'
# stand-in for the hosted service needs no instrumentation).
# It is compiled with clang: the instrumented build takes about a quarter of the processor time GCC takes,
# and clang's AddressSanitizer finds uses of stack objects after their lifetime that GCC's let pass.
# The two coroutine forms GCC 12 compiles wrongly, which only a GCC-built run could meet, are refused by the
# source rules above instead.
# mireva_unit_programs is every program whose tests carry the unit label, mireva_e2e_sanitized_programs every
# end-to-end program whose tests carry the label sanitized (with the test build they drive).
# Its tests come first, so it gets more of the time left than the fuzz targets, which run last: both at the lowest
# priorities, the tests' share stays theirs.
sanitizer_targets="mireva_unit_programs mireva_e2e_sanitized_programs"
sanitizer_build() {
  CC="$(command -v clang-14 || command -v clang)" CXX="$(command -v clang++-14 || command -v clang++)" \
    MIREVA_WEB_BUILD=0 MIREVA_BUILD_TYPE=Debug MIREVA_BUILD_TARGETS="$sanitizer_targets" \
    "$@" scripts/build.sh build-asan -DMIREVA_SANITIZE=ON -DMIREVA_BUILD_BENCH=OFF \
    -DMIREVA_TEST_SERVICE_LIBRARY="$PWD/build/tests/testservice/libmireva_test_service.a"
}
# Configured first, so that the unity batch check (tests/unity_batches: no two files of a program or library declare a
# file-local name alike, which their batched compilation would mix up), which reads the folder's commands and needs
# nothing built, runs beside the builds as well.
MIREVA_CONFIGURE_ONLY=1 sanitizer_build
sanitizer_build in_background 15 "$sanitizer_log"
sanitizer_build=$background_pid
in_background 19 "$batch_check_log" ctest --test-dir build-asan --output-on-failure --no-tests=error -R '^unity_batch_'
batch_check=$background_pid
fuzz_build=
if [ -x scripts/fuzz.sh ]; then
  in_background 19 "$fuzz_log" scripts/fuzz.sh --build
  fuzz_build=$background_pid
fi
fuzz_run=
# Waits for a background command; when it failed, shows the end of its log and ends the run.
wait_for() {
  local pid="$1" log="$2" name="$3"
  wait "$pid" && return
  tail -n 80 "$log"
  echo "== the $name failed (whole log: $log)"
  exit 1
}

# Runs ctest over that build folder inside the test session; when a test fails, what the failing tests said
# about it is printed again at the end, where a log read from its end shows it. Every ctest call fails when it
# runs no test (a name or label that no longer matches would pass it silently). The arguments follow ctest's own,
# so a -j among them decides how many tests run at once.
run_tests() {
  local build="$1"
  shift
  scripts/with-session.sh ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$(nproc)" "$@" && return
  local status=$?
  scripts/print-test-failures.sh "$build"
  return "$status"
}

stage tests
# As many tests at once as there are processors, the longest that may overlap others first (COST) so that none is
# left running alone at the end. Twice as many were tried: the desktop end-to-end tests, each with an application,
# its web process and a compositor, then overran two processors and failed on timings a person would not meet.
run_tests build --timeout 600

stage "sanitizer unit tests (waiting for their build)"
wait_for "$sanitizer_build" "$sanitizer_log" "sanitizer build"
stage "sanitizer unit tests"
# One known false report of a check that cannot see an uninstrumented library's types (the file says which).
ubsan_suppressions="$PWD/tests/sanitizer/ubsan.supp"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS="print_stacktrace=1:suppressions=$ubsan_suppressions" \
  run_tests build-asan -L unit -E '^unity_batch_' --timeout 600
stage "unity batch check (waiting for it)"
wait_for "$batch_check" "$batch_check_log" "unity batch check"
cat "$batch_check_log"

# The fuzz targets run beside the sanitized application's end-to-end tests, which mostly wait on its windows.
if [ -n "$fuzz_build" ]; then
  stage "fuzz targets (waiting for their build)"
  wait_for "$fuzz_build" "$fuzz_log" "fuzz targets' build"
  fuzz_run_log="$MIREVA_ARTIFACTS/fuzz-run.log"
  # In the tests' session: it shares their processor time instead of taking a session's share.
  scripts/fuzz.sh --run "${MIREVA_FUZZ_SECONDS:-30}" >"$fuzz_run_log" 2>&1 &
  fuzz_run=$!
fi
# The sanitized application end to end. Leaks are not looked for here (GTK and WebKit keep what they allocate
# until the process ends, and the unit stage above checks ours); any other report in the application's standard
# error, until it has exited, fails the test that started it (QuitSanitizerBuild shows that it does). The label
# sanitized marks every test of the end-to-end programs among the sanitizer targets (tests/e2e/CMakeLists.txt), so
# a renamed suite stays in. Each quit case runs twice instead of six times.
stage "sanitizer end-to-end tests${fuzz_run:+, beside the fuzz targets}"
# handle_abort=1: AddressSanitizer leaves SIGABRT alone unless told; told, it reports an abort with its stack, and
# the report comes with the status that fails the test (QuitWithAPlantedAbort).
ASAN_OPTIONS=detect_leaks=0:handle_abort=1 UBSAN_OPTIONS="print_stacktrace=1:suppressions=$ubsan_suppressions" \
  MIREVA_QUIT_RUNS=2 run_tests build-asan -L '^sanitized$'
if [ -n "$fuzz_run" ]; then
  stage "fuzz (waiting for the targets' runs)"
  fuzz_status=0
  wait "$fuzz_run" || fuzz_status=$?
  cat "$fuzz_run_log"
  [ "$fuzz_status" -eq 0 ] || exit "$fuzz_status"
fi
echo "== all tests passed"
