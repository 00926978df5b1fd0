#!/usr/bin/env bash
# Builds the libFuzzer targets of the kernel (URL parser, strict JSON reader) with clang, AddressSanitizer
# and UndefinedBehaviorSanitizer, and runs each for a bounded time from the committed seed corpus in
# tests/fuzz/corpus/. New inputs go to tests/fuzz/corpus-work/ (not committed); crashes are written to the
# build folder and fail the run.
# Usage: scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-${MIREVA_FUZZ_SECONDS:-60}}"
out="${MIREVA_FUZZ_BUILD:-build-fuzz}"
cxx="$(command -v clang++-14 || command -v clang++)"
mkdir -p "$out"

# Only the kernel: no GTK, no run time.
mapfile -t sources < <(ls src/kernel/*.cpp)
flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -Isrc $(pkg-config --cflags icu-uc))
libs=($(pkg-config --libs icu-uc) -lcrypto)

for target in url json; do
  echo "== fuzz build: $target"
  "$cxx" "${flags[@]}" "tests/fuzz/${target}_fuzz.cpp" "${sources[@]}" "${libs[@]}" -o "$out/${target}_fuzz"
done

for target in url json; do
  echo "== fuzz run: $target (${seconds}s)"
  work="tests/fuzz/corpus-work/$target"
  mkdir -p "$work"
  "$out/${target}_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -dict="tests/fuzz/${target}.dict" -artifact_prefix="$out/${target}-" -print_final_stats=1 \
    "$work" "tests/fuzz/corpus/$target"
done
echo "== fuzz: no failures"
