#!/usr/bin/env bash
# Start-up benchmark: time from exec until the main page has loaded, and the peak resident memory of the
# process tree, for mireva-desktop and for the minimal GTK + WebKitGTK program that loads the same page.
# Medians over several runs, each with fresh folders and, by default, a fresh D-Bus session, on which the
# Secret Service can only be started when asked. With "session" as the third argument the runs share the
# caller's bus instead, where scripts/with-session.sh keeps an unlocked keyring running (a desktop whose
# keyring was unlocked at login). Run it through scripts/with-session.sh (it needs an X display):
#   scripts/with-session.sh bench/startup.sh [build] [runs] [fresh|session]
set -euo pipefail
build="${1:-build}"
runs="${2:-9}"
bus="${3:-fresh}"
case "$bus" in
  fresh) on_bus=(dbus-run-session --) ;;
  session) on_bus=() ;;
  *) echo "startup.sh: the bus is 'fresh' or 'session', not '$bus'" >&2; exit 2 ;;
esac

# One run of a program in a fresh D-Bus session with fresh folders: "<milliseconds> <kilobytes>".
run_once() {
  local program="$1" root line
  shift
  root="$(mktemp -d /tmp/mireva-bench.XXXXXX)"
  mkdir -p "$root"/{data,cache,config}
  line="$(XDG_DATA_HOME="$root/data" XDG_CACHE_HOME="$root/cache" XDG_CONFIG_HOME="$root/config" \
          timeout 60 "${on_bus[@]}" "$program" "$@" 2>/dev/null | grep -m1 '^LOADED' || true)"
  # A web process that outlives the program may still be writing its shader cache.
  rm -rf "$root" 2>/dev/null || { sleep 1; rm -rf "$root" || true; }
  [ -n "$line" ] || { echo "no load reported by $program" >&2; exit 1; }
  echo "$line" | awk '{print $2, $3}'
}

middle() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# The application and its baseline take turns, run by run, so that a busy moment of the shared machine
# weighs on both alike; each figure is the median of its runs.
compare() {
  local app_times=() app_memory=() base_times=() base_memory=() time memory
  for _ in $(seq 1 "$runs"); do
    read -r time memory < <(run_once "$@" | tail -1) || exit 1
    app_times+=("$time"); app_memory+=("$memory")
    read -r time memory < <(run_once "$baseline" | tail -1) || exit 1
    base_times+=("$time"); base_memory+=("$memory")
  done
  echo "$(middle "${app_times[@]}") $(middle "${app_memory[@]}") $(middle "${base_times[@]}") $(middle "${base_memory[@]}")"
}

baseline="$build/bench/bench_minimal_webview"
read -r app_ms app_kb min_ms min_kb < <(compare "$build/bench/bench_startup_app")
printf 'mireva-desktop:       %8.1f ms  %8d kB peak RSS (median of %d)\n' "$app_ms" "$app_kb" "$runs"
printf 'minimal GTK+WebKit:   %8.1f ms  %8d kB peak RSS\n' "$min_ms" "$min_kb"
awk -v a="$app_ms" -v b="$min_ms" -v c="$app_kb" -v d="$min_kb" \
  'BEGIN { printf "ratio time %.2fx, memory %.2fx (target: at most 1.05x each)\n", a / b, c / d }'

# What a user sees: from exec until the signed-out screen of the real main page has painted, against a
# static page of the same size painted by the least program, in the same run.
baseline="$build/bench/bench_minimal_paint"
read -r paint_ms _ static_ms _ < <(compare "$build/bench/bench_startup_app" --painted)
printf 'sign-in screen painted: %8.1f ms (median of %d)\n' "$paint_ms" "$runs"
printf 'static page painted:    %8.1f ms\n' "$static_ms"
awk -v a="$paint_ms" -v b="$static_ms" 'BEGIN { printf "ratio painted %.2fx (target: at most 1.2x)\n", a / b }'
