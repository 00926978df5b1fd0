#!/usr/bin/env bash
# Opening a hosted mini-app window: the application's open of a cached mini-app against a minimal GTK +
# WebKitGTK program loading the same guest page and modules from a custom scheme, and the application's
# first open, which downloads the package from the local HTTPS test service. The two programs take turns, so
# that a busy moment of the machine weighs on both alike; each figure is the median over the rounds.
# Run it through scripts/with-session.sh:  scripts/with-session.sh bench/open-fennelwick.sh [build] [rounds] [opens]
set -euo pipefail
build="${1:-build}"
rounds="${2:-3}"
opens="${3:-15}"
run() {
  local root
  root="$(mktemp -d /tmp/mireva-bench.XXXXXX)"
  mkdir -p "$root"/{data,cache,config}
  XDG_DATA_HOME="$root/data" XDG_CACHE_HOME="$root/cache" XDG_CONFIG_HOME="$root/config" \
    timeout 300 dbus-run-session -- "$@" 2>/dev/null | grep -m1 '^OPEN' || { echo "no result from $1" >&2; exit 1; }
  rm -rf "$root"
}
first=() cached=() download=() minimal=()
for _ in $(seq 1 "$rounds"); do
  read -r _ _ f _ c _ d < <(run "$build/bench/bench_open_fennelwick_app" "$opens")
  first+=("$f") cached+=("$c") download+=("$d")
  read -r _ _ m < <(run "$build/bench/bench_open_fennelwick_minimal" "$opens"); minimal+=("$m")
done
middle() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
f="$(middle "${first[@]}")" c="$(middle "${cached[@]}")" d="$(middle "${download[@]}")" m="$(middle "${minimal[@]}")"
printf 'cached open to ready:      median %8.2f ms  (rounds: %s)\n' "$c" "${cached[*]}"
printf 'minimal program to ready:  median %8.2f ms  (rounds: %s)\n' "$m" "${minimal[*]}"
printf 'first open (download):     median %8.2f ms  (rounds: %s)\n' "$f" "${first[*]}"
printf 'download alone:            median %8.2f ms  (rounds: %s)\n' "$d" "${download[*]}"
awk -v c="$c" -v m="$m" 'BEGIN { printf "cached open / minimal: %.2fx (target: at most 1.3x)\n", c / m }'
awk -v f="$f" -v c="$c" -v d="$d" 'BEGIN { printf "first open adds %.2f ms over a cached open; the download takes %.2f ms (target: at most the download + 20 ms)\n", f - c, d }'
