#!/usr/bin/env bash
# Round-trip benchmark: desktop_config called from the main page of the application against the bare
# script-message round trip of a minimal GTK + WebKitGTK program (median of 2000 calls each, after a
# warm-up). Run it through scripts/with-session.sh:  scripts/with-session.sh bench/ipc.sh [build]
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
read -r _ app_median app_p90 < <(run "$build/bench/bench_ipc_app")
read -r _ bare_median bare_p90 < <(run "$build/bench/bench_ipc_minimal")
printf 'desktop_config round trip:  median %7.1f us  p90 %7.1f us\n' "$app_median" "$app_p90"
printf 'bare script message:        median %7.1f us  p90 %7.1f us\n' "$bare_median" "$bare_p90"
awk -v a="$app_median" -v b="$bare_median" 'BEGIN { printf "ratio %.2fx (target: at most 1.2x)\n", a / b }'
