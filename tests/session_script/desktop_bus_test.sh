#!/usr/bin/env bash
# A desktop belongs to the outermost session, whichever session inside it started it: once that inner session has
# ended, and its folder is removed, the desktop's window manager still answers on its bus (the tests change xfwm4's
# settings through it), and neither that bus nor the window manager's home lies in the inner session's folder, for
# each kind of desktop. (The folder's removal is not waited for: a process of the inner session that ends later, such
# as its keyring daemon, may write there as it goes, and the outer session removes what is left.)
# Usage: desktop_bus_test.sh path/to/with-session.sh
set -uo pipefail
session="$(realpath "$1")"
# shellcheck source-path=SCRIPTDIR source=../support/expect.sh
. "$(dirname "$0")/../support/expect.sh"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# In the outer session: an inner session starts the desktop and ends; then the bus of the desktop's window manager
# (from its environment) is asked for the names on it.
cat >"$scratch/outer.sh" <<'OUTER'
set -u
scratch="$1" session="$2" kind="$3"
env -u MIREVA_IN_SESSION "$session" sh -c 'echo "$MIREVA_SESSION_ROOT" >"$0/inner" &&
  "$1" --desktop-environment "$2" >/dev/null' "$scratch" "$session" "$kind" || exit 10
inner="$(cat "$scratch/inner")"
case "$kind" in
  xfwm4) manager=xfwm4 ;;
  *) manager=mutter ;;
esac
leader="$(cat "$MIREVA_DESKTOPS_DIR/$kind.pid")"
for pid in $(pgrep -s "$leader" -x "$manager"); do
  environment="$(tr '\0' '\n' <"/proc/$pid/environ")"
  address="$(sed -n 's/^DBUS_SESSION_BUS_ADDRESS=//p' <<<"$environment")"
  home="$(sed -n 's/^HOME=//p' <<<"$environment")"
done
[ -n "${address:-}" ] && [ -n "${home:-}" ] || exit 11
[[ "$address" != *"$inner/"* && "$home/" != "$inner/"* ]] || exit 12
timeout 20 dbus-send --bus="$address" --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.ListNames >"$scratch/names.$kind" || exit 13
OUTER

for kind in xfwm4 mutter mutter-wayland; do
  case_name="the $kind desktop, started by a session inside another one that has ended"
  status=0
  env -u MIREVA_IN_SESSION -u MIREVA_DESKTOPS_DIR -u MIREVA_X_DISPLAYS MIREVA_OWN_DISPLAY=0 \
    timeout 240 "$session" bash "$scratch/outer.sh" "$scratch" "$session" "$kind" >"$scratch/log" 2>&1 || status=$?
  # 10: the desktop did not start; 11: no window manager with a bus and a home found; 12: its bus or its home lies in
  # the inner session's folder; 13: its bus did not answer.
  expect "its window manager's bus answers, and neither that bus nor its home lies in that session's folder ($status)" \
    test "$status" = 0
  [ "$status" = 0 ] || sed 's/^/  | /' "$scratch/log"
done
finish_expectations
