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

targets=()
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
  # shellcheck disable=SC2046,SC2086
  "$cxx" -std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined \
    -fno-sanitize-recover=undefined "${incs[@]}" ${pkgs:+$(pkg-config --cflags $pkgs)} \
    "tests/fuzz/${name}_fuzz.cpp" "${files[@]}" ${pkgs:+$(pkg-config --libs $pkgs)} $libs -o "$out/${name}_fuzz"
done

for name in "${targets[@]}"; do
  echo "== fuzz run: $name (${seconds}s)"
  work="tests/fuzz/corpus-work/$name"
  mkdir -p "$work" "tests/fuzz/corpus/$name"
  dict=()
  [ -f "tests/fuzz/${name}.dict" ] && dict=(-dict="tests/fuzz/${name}.dict")
  "$out/${name}_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    "${dict[@]}" -artifact_prefix="$out/${name}-" -print_final_stats=1 \
    "$work" "tests/fuzz/corpus/$name"
done
echo "== fuzz: no failures"
