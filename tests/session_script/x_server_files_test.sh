#!/usr/bin/env bash
# An X server that a session started and that was killed before it could remove its files in /tmp (its socket in
# /tmp/.X11-unix, and its lock file where it has one) leaves neither behind once the session has ended: the session's
# own Xvfb, the Xvfb under the xfwm4 desktop, and mutter with the two displays it holds for Xwayland on the Wayland
# desktop, each killed with SIGKILL. An X server that the session did not start keeps its socket, though it was
# killed the same way and is this user's too.
# Usage: x_server_files_test.sh path/to/with-session.sh
set -uo pipefail
session="$(realpath "$1")"
# shellcheck source-path=SCRIPTDIR source=../support/expect.sh
. "$(dirname "$0")/../support/expect.sh"
scratch="$(mktemp -d)"
# Whether an X server's file in /tmp is one left behind: a socket that nothing answers on, a lock file that names a
# process that no longer runs. Tests beside this one start X servers too, and one of them may have taken a display
# of this test's since: its files are not left behind.
left_behind() {
  case "$1" in
    *-lock) [ -f "$1" ] && [ ! -e "/proc/$(tr -d ' \n' <"$1")" ] ;;
    *) [ -S "$1" ] && ! python3 -c '
import socket, sys
try:
    socket.socket(socket.AF_UNIX).connect(sys.argv[1])
except ConnectionRefusedError:
    sys.exit(1)
except OSError:
    pass' "$1" ;;
  esac
}
outside=""
trap 'rm -rf "$scratch"; [ -z "$outside" ] || ! left_behind "/tmp/.X11-unix/X$outside" || rm -f "/tmp/.X11-unix/X$outside"' EXIT

# Inside the session: the desktops come up, a server outside the session is started and killed, then every server of
# the session is killed. Each display noted in a file of the scratch folder: session (those of the session's servers)
# and outside.
cat >"$scratch/kill_servers.sh" <<'KILL'
set -u
scratch="$1" session="$2"
for kind in xfwm4 mutter-wayland; do
  "$session" --desktop-environment "$kind" >"$scratch/env.$kind" || exit 10
done
# Started by this script, not by the session: no more the session's than a server of another program of this user's.
Xvfb -displayfd 3 -nolisten tcp 3>"$scratch/outside" >/dev/null 2>&1 &
outside_pid=$!
for _ in $(seq 200); do
  grep -q . "$scratch/outside" && break
  sleep 0.1
done
grep -q . "$scratch/outside" || exit 11
kill -KILL "$outside_pid"
wait "$outside_pid"
number_of() { sed -n 's/^DISPLAY=://p' "$scratch/env.$1"; }
holder() { tr -d ' \n' <"/tmp/.X$1-lock"; }
# The session's own Xvfb is a child of the session's shell, which runs this script; the xfwm4 desktop's, of the
# desktop's leader; mutter names itself in the lock files of its displays.
own_xvfb="$(ps -o pid=,comm= --ppid "$PPID" | awk '$2 == "Xvfb" { print $1 }')"
xfwm4_xvfb="$(ps -o pid=,comm= --ppid "$(cat "$MIREVA_DESKTOPS_DIR/xfwm4.pid")" | awk '$2 == "Xvfb" { print $1 }')"
mutter="$(holder "$(number_of mutter-wayland)")"
{
  echo "${DISPLAY#:}"
  number_of xfwm4
  for lock in /tmp/.X*-lock; do
    [ "$(tr -d ' \n' <"$lock")" != "$mutter" ] || { number="${lock#/tmp/.X}" && echo "${number%-lock}"; }
  done
} >"$scratch/session"
[ -n "$own_xvfb" ] && [ -n "$xfwm4_xvfb" ] && [ -n "$mutter" ] || exit 12
kill -KILL "$own_xvfb" "$xfwm4_xvfb" "$mutter"
KILL

status=0
env -u MIREVA_IN_SESSION -u MIREVA_DESKTOPS_DIR -u MIREVA_X_DISPLAYS -u DISPLAY MIREVA_OWN_DISPLAY=1 \
  timeout 240 "$session" bash "$scratch/kill_servers.sh" "$scratch" "$session" >"$scratch/log" 2>&1 || status=$?
outside="$(cat "$scratch/outside" 2>/dev/null)"
case_name="X servers killed in a session"
expect "the servers were started and killed ($status)" test "$status" = 0
[ "$status" = 0 ] || sed 's/^/  | /' "$scratch/log"
displays="$(sort -u "$scratch/session" 2>/dev/null)"
expect "four displays were the session's: its own, xfwm4's and mutter's two (${displays//$'\n'/ })" \
  test "$(wc -w <<<"$displays")" = 4
left_of() {
  local number left=""
  [ -s "$scratch/session" ] || return 1
  while read -r number; do
    for file in "/tmp/.X11-unix/X$number" "/tmp/.X$number-lock"; do
      ! left_behind "$file" || left+="$file "
    done
  done <"$scratch/session"
  [ -z "$left" ] || { echo "  | left: $left"; return 1; }
}
expect "none of their sockets and lock files is left" left_of
expect "the server started outside the session keeps its socket" test -S "/tmp/.X11-unix/X$outside"
# What a failing session left is the test's to remove: the machine is left as it was.
while read -r number; do
  for file in "/tmp/.X11-unix/X$number" "/tmp/.X$number-lock"; do
    ! left_behind "$file" || rm -f "$file"
  done
done < <(cat "$scratch/session" 2>/dev/null)

# Where a noted display's lock file was, anyone may put anything once it has gone: a link to a pipe that nobody writes
# to must not hold the session's end, and is left where it is.
case_name="a link to a pipe where a noted display's lock file was"
number=""
for candidate in $(seq 900 999); do
  [ -e "/tmp/.X$candidate-lock" ] || [ -L "/tmp/.X$candidate-lock" ] || [ -e "/tmp/.X11-unix/X$candidate" ] ||
    { number="$candidate" && break; }
done
mkfifo "$scratch/pipe" && ln -s "$scratch/pipe" "/tmp/.X$number-lock"
echo "$number" >"$scratch/planted"
status=0
timeout --kill-after=5 30 python3 "$(dirname "$session")/run_tree.py" --x-displays "$scratch/planted" -- true || status=$?
expect "the clean-up ended at once ($status)" test "$status" = 0
expect "the link is left where it is" test -L "/tmp/.X$number-lock"
rm -f "/tmp/.X$number-lock"
finish_expectations
