#!/usr/bin/env bash
# Round-trip benchmark: desktop_config called from the main page of the application against the bare
# script-message round trip of a minimal GTK + WebKitGTK program (median of 4000 calls each, after a
# warm-up). Run it through scripts/with-session.sh:  scripts/with-session.sh bench/ipc.sh [build] [rounds]
#
# A third program splits the difference: the application's main page posting a message that the host refuses
# before reading a command. Against the bare program it shows what the application around the command path
# costs (its window, page and process); desktop_config against it shows what the command path itself costs.
set -euo pipefail
build="${1:-build}"
run() {
  local root program="$1"
  shift
  root="$(mktemp -d /tmp/mireva-bench.XXXXXX)"
  mkdir -p "$root"/{data,cache,config}
  XDG_DATA_HOME="$root/data" XDG_CACHE_HOME="$root/cache" XDG_CONFIG_HOME="$root/config" \
    timeout 120 dbus-run-session -- "$program" "$@" 2>/dev/null | grep -m1 '^IPC' || { echo "no result from $program $*" >&2; exit 1; }
  rm -rf "$root"
}
rounds="${2:-5}"
# The programs take turns, so that a busy moment of the machine weighs on all alike; each result is the
# median over the rounds.
app=() refused=() bare=()
for _ in $(seq 1 "$rounds"); do
  read -r _ median _ < <(run "$build/bench/bench_ipc_app"); app+=("$median")
  read -r _ median _ < <(run "$build/bench/bench_ipc_app" refused); refused+=("$median")
  read -r _ median _ < <(run "$build/bench/bench_ipc_minimal"); bare+=("$median")
done
middle() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
app_median="$(middle "${app[@]}")"
refused_median="$(middle "${refused[@]}")"
bare_median="$(middle "${bare[@]}")"
printf 'desktop_config round trip:  median %7.1f us  (rounds: %s)\n' "$app_median" "${app[*]}"
printf 'refused message, app page:  median %7.1f us  (rounds: %s)\n' "$refused_median" "${refused[*]}"
printf 'bare script message:        median %7.1f us  (rounds: %s)\n' "$bare_median" "${bare[*]}"
awk -v a="$app_median" -v r="$refused_median" -v b="$bare_median" 'BEGIN {
  printf "ratio %.2fx (target: at most 1.05x)\n", a / b
  printf "  of which the application around the path: %.2fx (refused message against bare)\n", r / b
  printf "  and the command path: %.2fx (desktop_config against the refused message)\n", a / r
}'
