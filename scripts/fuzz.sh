#!/usr/bin/env bash
# Builds the libFuzzer targets listed in tests/fuzz/targets.d/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for a bounded time from its committed seed corpus in
# tests/fuzz/corpus/. New inputs go to tests/fuzz/corpus-work/ (not committed); crashes are written to the
# build folder and fail the run.
# Usage: scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-${MIREVA_FUZZ_SECONDS:-60}}"
out="${MIREVA_FUZZ_BUILD:-build-fuzz}"
cxx="$(command -v clang++-14 || command -v clang++)"
mkdir -p "$out"

jobs_at_once="$(nproc)"
# The exit status of each job collected while waiting for a free slot, by process id.
declare -A status_of=()
# Waits until fewer than `jobs_at_once` background jobs run.
wait_for_a_slot() {
  local finished status
  while [ "$(jobs -rp | wc -l)" -ge "$jobs_at_once" ]; do
    status=0
    wait -n -p finished || status=$?
    status_of[$finished]=$status
  done
}
# Waits for every background job in `pids`, naming the targets whose job failed; returns 1 if any did.
wait_all() {
  local failed=0 i status
  for i in "${!pids[@]}"; do
    status="${status_of[${pids[$i]}]:-}"
    if [ -z "$status" ]; then
      status=0
      wait "${pids[$i]}" || status=$?
    fi
    if [ "$status" != 0 ]; then
      echo "== fuzz: ${names[$i]} failed, its log:" >&2
      tail -n 60 "$out/${names[$i]}.$1.log" >&2
      failed=1
    fi
  done
  return "$failed"
}

# Each target is built and run by itself, as many at once as there are cores; a target's output goes to
# its own log, shown when it fails.
targets=()
pids=() names=()
for spec in tests/fuzz/targets.d/*; do
  name="$(basename "$spec")"
  [ -f "tests/fuzz/${name}_fuzz.cpp" ] || continue
  targets+=("$name")
  sources="" pkgs="" libs="" includes=""
  # shellcheck disable=SC1090
  . "$spec"
  # shellcheck disable=SC2086
  files=($(ls $sources))
  incs=(-Isrc)
  for inc in $includes; do incs+=("-I$inc"); done
  echo "== fuzz build: $name"
  wait_for_a_slot
  # shellcheck disable=SC2046,SC2086
  "$cxx" -std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined \
    -fno-sanitize-recover=undefined "${incs[@]}" ${pkgs:+$(pkg-config --cflags $pkgs)} \
    "tests/fuzz/${name}_fuzz.cpp" "${files[@]}" ${pkgs:+$(pkg-config --libs $pkgs)} $libs -o "$out/${name}_fuzz" \
    >"$out/$name.build.log" 2>&1 &
  pids+=($!) names+=("$name")
done
wait_all build

pids=() names=()
for name in "${targets[@]}"; do
  echo "== fuzz run: $name (${seconds}s)"
  work="tests/fuzz/corpus-work/$name"
  mkdir -p "$work" "tests/fuzz/corpus/$name"
  dict=()
  [ -f "tests/fuzz/${name}.dict" ] && dict=(-dict="tests/fuzz/${name}.dict")
  wait_for_a_slot
  "$out/${name}_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    "${dict[@]}" -artifact_prefix="$out/${name}-" -print_final_stats=1 \
    "$work" "tests/fuzz/corpus/$name" >"$out/$name.run.log" 2>&1 &
  pids+=($!) names+=("$name")
done
wait_all run
for name in "${targets[@]}"; do
  echo "== fuzz $name: $(grep -E '^(stat::number_of_executed_units|Done )' "$out/$name.run.log" | tr '\n' ' ')"
done
echo "== fuzz: no failures"
