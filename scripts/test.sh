#!/usr/bin/env bash
# Installs everything and runs the whole test suite: the web unit tests and page tests, the C++ unit,
# keyring, GUI and end-to-end tests (inside a private desktop session), the same unit tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the bounded fuzz and differential runs.
set -euo pipefail
cd "$(dirname "$0")/.."
export MIREVA_ARTIFACTS="${MIREVA_ARTIFACTS:-$PWD/artifacts}"
mkdir -p "$MIREVA_ARTIFACTS"
# The wall time of the whole run, printed last whether it passed or not.
started_at=$SECONDS
elapsed() { echo "$(( (SECONDS - started_at) / 60 )) min $(( (SECONDS - started_at) % 60 )) s"; }
# Each stage's heading says when it started and how much processor time the run's finished commands have used
# so far (user + system): on a machine shared with other work the second tells what the stages cost.
cpu_so_far() { times | sed -n 2p | awk '{print "user " $1 ", system " $2}'; }
stage() { echo "== $1 (at $(elapsed); processor time so far: $(cpu_so_far))"; }
trap 'echo "== wall time: $(elapsed)"' EXIT

scripts/install-deps.sh --tests

stage layering
python3 scripts/check_layering.py

stage build
scripts/build.sh build -DMIREVA_BUILD_TESTS=ON -DMIREVA_BUILD_BENCH=ON
# Most of the tests below wait on windows, pages and the test service, so the sanitizer build of the unit test
# programs (the sanitizer stage runs the unit label alone) uses the processor time they leave: at the lowest
# priority it takes nothing they need. It embeds the web build made above and does not make another, and links
# the test service built above (the tests' stand-in for the hosted service needs no instrumentation).
stage "sanitizer build (in the background)"
sanitizer_log="$MIREVA_ARTIFACTS/sanitizer-build.log"
# In a process group of its own, so that a failed stage, which ends the run, ends the whole build with it.
MIREVA_WEB_BUILD=0 MIREVA_BUILD_TYPE=Debug MIREVA_BUILD_TARGETS="mireva_unit_tests mireva_native_unit_tests" \
  setsid nice -n 19 scripts/build.sh build-asan -DMIREVA_SANITIZE=ON -DMIREVA_BUILD_BENCH=OFF \
  -DMIREVA_TEST_SERVICE_LIBRARY="$PWD/build/tests/testservice/libmireva_test_service.a" >"$sanitizer_log" 2>&1 &
sanitizer_build=$!
trap 'kill -- -"$sanitizer_build" 2>/dev/null || true; echo "== wall time: $(elapsed)"' EXIT

stage tests
scripts/with-session.sh ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 600

stage "sanitizer unit tests (waiting for their build)"
if ! wait "$sanitizer_build"; then
  tail -n 80 "$sanitizer_log"
  echo "== the sanitizer build failed (whole log: $sanitizer_log)"
  exit 1
fi
stage "sanitizer unit tests"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  scripts/with-session.sh ctest --test-dir build-asan --output-on-failure -j"$(nproc)" -L unit --timeout 600

if [ -x scripts/fuzz.sh ]; then
  stage fuzz
  scripts/fuzz.sh "${MIREVA_FUZZ_SECONDS:-30}"
fi
echo "== all tests passed"
