#!/usr/bin/env bash
# Round-trip benchmark: desktop_config called from the main page of the application against the bare
# script-message round trip of a minimal GTK + WebKitGTK program (median of 2000 calls each, after a
# warm-up). Run it through scripts/with-session.sh:  scripts/with-session.sh bench/ipc.sh [build] [rounds]
set -euo pipefail
build="${1:-build}"
run() {
  local root
  root="$(mktemp -d /tmp/mireva-bench.XXXXXX)"
  mkdir -p "$root"/{data,cache,config}
  XDG_DATA_HOME="$root/data" XDG_CACHE_HOME="$root/cache" XDG_CONFIG_HOME="$root/config" \
    timeout 120 dbus-run-session -- "$1" 2>/dev/null | grep -m1 '^IPC' || { echo "no result from $1" >&2; exit 1; }
  rm -rf "$root"
}
rounds="${2:-5}"
# The two programs take turns, so that a busy moment of the machine weighs on both alike; the result is the
# median over the rounds.
app=() bare=()
for _ in $(seq 1 "$rounds"); do
  read -r _ median _ < <(run "$build/bench/bench_ipc_app"); app+=("$median")
  read -r _ median _ < <(run "$build/bench/bench_ipc_minimal"); bare+=("$median")
done
middle() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
app_median="$(middle "${app[@]}")"
bare_median="$(middle "${bare[@]}")"
printf 'desktop_config round trip:  median %7.1f us  (rounds: %s)\n' "$app_median" "${app[*]}"
printf 'bare script message:        median %7.1f us  (rounds: %s)\n' "$bare_median" "${bare[*]}"
awk -v a="$app_median" -v b="$bare_median" 'BEGIN { printf "ratio %.2fx (target: at most 1.05x)\n", a / b }'
