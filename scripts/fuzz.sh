#!/usr/bin/env bash
# Builds the libFuzzer targets listed in tests/fuzz/targets.d/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for a bounded time from its committed seed corpus in
# tests/fuzz/corpus/. New inputs go to tests/fuzz/corpus-work/ (not committed); crashes are written to the
# build folder and fail the run.
# `--build` only builds the targets; `--run` only runs the targets an earlier `--build` made (scripts/test.sh builds
# them while its tests wait on windows, and runs them at the end).
# Usage: scripts/fuzz.sh [--build | --run] [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."

build=1 run=1
case "${1:-}" in
  --build) run=0; shift ;;
  --run) build=0; shift ;;
esac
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
      if [ "$1" = build_object ]; then
        tail -n 60 "$out/objects/${names[$i]}.o.build.log" >&2
      else
        tail -n 60 "$out/${names[$i]}.$1.log" >&2
      fi
      failed=1
    fi
  done
  return "$failed"
}

# Every source any target lists is compiled once (the kernel serves most of them), with the include folders and
# package flags of all targets together, as many at once as there are cores; then each target links its own main
# with the objects that hold the sources it lists. A compilation's or link's output goes to its own log, shown when
# it fails.
# The sources are compiled in batches, as the build compiles the libraries they belong to (root CMakeLists.txt): most
# of them instantiate the same JSON templates, which a batch compiles once. A batch holds files of one library only
# (the kernel, the core, the native layer's core), whose files declare no file-local name alike. Each function and
# datum gets a section of its own, and a target keeps only what it reaches: a batch's other files need nothing the
# target does not link.
targets=()
declare -A target_files=() target_libs=() target_pkgs=()
all_includes=(-Isrc) all_pkgs="" sources_seen=""
for spec in tests/fuzz/targets.d/*; do
  name="$(basename "$spec")"
  [ "$name" = README.md ] && continue
  if [ ! -f "tests/fuzz/${name}_fuzz.cpp" ]; then
    echo "== fuzz: $spec names a target whose source tests/fuzz/${name}_fuzz.cpp is missing" >&2
    exit 1
  fi
  targets+=("$name")
  sources="" pkgs="" libs="" includes=""
  # shellcheck disable=SC1090
  . "$spec"
  # shellcheck disable=SC2086
  target_files[$name]="$(ls $sources | tr '\n' ' ')"
  target_libs[$name]="$libs"
  target_pkgs[$name]="$pkgs"
  all_pkgs="$all_pkgs $pkgs"
  for inc in $includes; do all_includes+=("-I$inc"); done
  sources_seen="$sources_seen ${target_files[$name]}"
done
# shellcheck disable=SC2086
# Some readers sit beside the application's declarations (the run time's tasks, over standalone asio), which
# clang 14 compiles once it is told it has C++20 coroutines; nothing of the run time runs in a target.
cflags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined
        -fno-sanitize-recover=undefined -DASIO_STANDALONE -DASIO_HAS_CO_AWAIT=1 -DASIO_HAS_STD_COROUTINE=1
        "${all_includes[@]}" $(pkg-config --cflags $all_pkgs))
mkdir -p "$out/objects"
# The library a source belongs to, which names its batches.
library_of() {
  case "$1" in
    src/kernel/*) echo kernel ;;
    MirevaNotch/core/*) echo native_core ;;
    *) echo core ;;
  esac
}
# Deals the sources out to batches of at most eight files of one library: batch_of[source], batch_files[batch].
declare -A batch_of=() batch_files=() batch_count=()
for file in $(echo $sources_seen | tr ' ' '\n' | sort -u); do
  library="$(library_of "$file")"
  files_in=$(( ${batch_count[$library]:-0} ))
  batch="${library}_$(( files_in / 8 ))"
  batch_count[$library]=$(( files_in + 1 ))
  batch_of[$file]="$batch"
  batch_files[$batch]="${batch_files[$batch]:-} $file"
done
object_of_batch() { echo "$out/objects/$1.o"; }
object_of_main() { echo "$out/objects/${1}_fuzz.o"; }

# Compiles every batch and every target's main, then links each target.
build_targets() {
  local batch name file unity objects
  echo "== fuzz build: $(echo $sources_seen | tr ' ' '\n' | sort -u | wc -l) sources in ${#batch_files[@]} batches, ${#targets[@]} targets"
  pids=() names=()
  for batch in "${!batch_files[@]}"; do
    unity="$out/objects/$batch.cpp"
    : >"$unity"
    for file in ${batch_files[$batch]}; do printf '#include "%s/%s"\n' "$PWD" "$file" >>"$unity"; done
    wait_for_a_slot
    "$cxx" "${cflags[@]}" -ffunction-sections -fdata-sections -fsanitize-address-globals-dead-stripping \
      -c "$unity" -o "$(object_of_batch "$batch")" >"$(object_of_batch "$batch").build.log" 2>&1 &
    pids+=($!) names+=("$batch")
  done
  for name in "${targets[@]}"; do
    wait_for_a_slot
    "$cxx" "${cflags[@]}" -c "tests/fuzz/${name}_fuzz.cpp" -o "$(object_of_main "$name")" \
      >"$(object_of_main "$name").build.log" 2>&1 &
    pids+=($!) names+=("${name}_fuzz")
  done
  wait_all build_object

  pids=() names=()
  for name in "${targets[@]}"; do
    objects=("$(object_of_main "$name")")
    for batch in $(for file in ${target_files[$name]}; do echo "${batch_of[$file]}"; done | sort -u); do
      objects+=("$(object_of_batch "$batch")")
    done
    wait_for_a_slot
    # shellcheck disable=SC2046,SC2086
    "$cxx" -fsanitize=fuzzer,address,undefined -fuse-ld=lld -Wl,--gc-sections "${objects[@]}" \
      ${target_pkgs[$name]:+$(pkg-config --libs ${target_pkgs[$name]})} ${target_libs[$name]} -o "$out/${name}_fuzz" \
      >"$out/$name.build.log" 2>&1 &
    pids+=($!) names+=("$name")
  done
  wait_all build
}
if [ "$build" = 1 ]; then build_targets; fi
[ "$run" = 1 ] || exit 0

pids=() names=()
for name in "${targets[@]}"; do
  if [ ! -x "$out/${name}_fuzz" ]; then
    echo "== fuzz: $out/${name}_fuzz is missing: build the targets first (scripts/fuzz.sh --build)" >&2
    exit 1
  fi
done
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
