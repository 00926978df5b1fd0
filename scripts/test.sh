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
trap 'echo "== wall time: $(( (SECONDS - started_at) / 60 )) min $(( (SECONDS - started_at) % 60 )) s"' EXIT

scripts/install-deps.sh --tests

echo "== layering"
python3 scripts/check_layering.py

echo "== build"
scripts/build.sh build -DMIREVA_BUILD_TESTS=ON -DMIREVA_BUILD_BENCH=ON
echo "== tests"
scripts/with-session.sh ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 600

echo "== sanitizer build and unit tests"
# Only the unit test programs: the sanitizer stage runs the unit label alone.
MIREVA_BUILD_TYPE=Debug MIREVA_BUILD_TARGETS="mireva_unit_tests mireva_native_unit_tests" scripts/build.sh build-asan -DMIREVA_SANITIZE=ON -DMIREVA_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  scripts/with-session.sh ctest --test-dir build-asan --output-on-failure -j"$(nproc)" -L unit

if [ -x scripts/fuzz.sh ]; then
  echo "== fuzz"
  scripts/fuzz.sh "${MIREVA_FUZZ_SECONDS:-30}"
fi
echo "== all tests passed"
