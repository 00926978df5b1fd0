#!/usr/bin/env bash
# Runs a command inside a private desktop session: its own HOME and XDG folders, a D-Bus session bus that
# can start only the services listed below, an unlocked gnome-keyring (Secret Service) and an Xvfb display. Tests use it so they never touch the real
# user's keyring, data or display.
# Usage: scripts/with-session.sh command [arguments...]
#
# MIREVA_TEST_DESKTOP=xfwm4|mutter|mutter-wayland puts the command on a desktop with a real window manager
# instead of a bare X server: Xvfb at 1920 x 1080 with xfwm4 and its compositor, Xvfb with mutter as an X11
# compositing window manager, or mutter as a headless Wayland compositor with Xwayland (the application runs on
# its X server, as on Debian's default GNOME session). One desktop of each kind is shared by everything run
# inside the outermost session, started by the first command that asks for it (under a lock) and stopped when
# that session ends; commands on the same desktop should not run side by side (the tests take a lock per
# desktop). `scripts/with-session.sh --desktop-environment KIND` (inside a session) prints the desktop's
# variables (DISPLAY=..., XAUTHORITY=...) for a program that joins it itself.
set -euo pipefail

script="$(realpath "$0")"

# Whether a command this shell started in the background still runs. A process is signalled by its number only
# then: once it has ended and been collected, the number may go to another process (of another run of this user).
still_running() { [[ " $(jobs -rp | tr '\n' ' ') " == *" $1 "* ]]; }

# Whether the process is still the leader of a desktop of these desktops (the folder): its number may have gone to
# another process since that desktop ended.
leads_desktop() {
  [ "$(ps -o pgid= -p "$1" 2>/dev/null | tr -d ' ')" = "$1" ] &&
    grep -qzxF "MIREVA_DESKTOPS_DIR=$2" "/proc/$1/environ" 2>/dev/null
}

# Notes the display number of an X server the session started (MIREVA_X_DISPLAYS, the outermost session's record): a
# server killed before it could remove its socket and lock file in /tmp leaves them there, and the session removes
# them once everything in it has ended (scripts/run_tree.py --x-displays).
note_display() {
  [ -z "${MIREVA_X_DISPLAYS:-}" ] || echo "$1" >>"$MIREVA_X_DISPLAYS"
}

# Starts Xvfb at that screen size on a display number it picks itself (it holds the display's lock before it
# writes the number, so two sessions starting together never pick the same one) and sets DISPLAY and xvfb_pid;
# the server's own output goes to the log. Fails once Xvfb ends without a number, or after 20 s without one.
start_xvfb() {
  local size="$1" log="$2" pipe hold to_xvfb from_xvfb number=""
  pipe="$(mktemp -u /tmp/mireva-displayfd.XXXXXX)"
  mkfifo -m 600 "$pipe"
  # Both ends are opened here before Xvfb starts (so neither open waits for the other side), and Xvfb gets the
  # only writing end: the read ends with the number, or at once when Xvfb ends without writing one.
  exec {hold}<>"$pipe"
  exec {to_xvfb}>"$pipe" {from_xvfb}<"$pipe" {hold}<&-
  rm -f "$pipe"
  # Tests side by side share one server, and every WebKit process of theirs is a client: room for many.
  # -noreset: by default the server starts over whenever its last client leaves (between two tests, often), and
  # drops every connection it has accepted but not yet set up as it does so: a program that opened the display
  # at that moment was refused it. Each start-over also runs xkbcomp again, which the next client waits for.
  # -r: no key autorepeat (see run_desktop).
  Xvfb -displayfd 3 -screen 0 "$size" -nolisten tcp -maxclients 2048 -noreset -r 3>&"$to_xvfb" {to_xvfb}>&- \
    {from_xvfb}<&- >"$log" 2>&1 &
  xvfb_pid=$!
  exec {to_xvfb}>&-
  read -r -t 20 -u "$from_xvfb" number || true
  exec {from_xvfb}<&-
  if [ -z "$number" ]; then
    ! still_running "$xvfb_pid" || kill "$xvfb_pid" 2>/dev/null || true
    return 1
  fi
  note_display "$number"
  export DISPLAY=":$number"
}

# The desktop's own processes: its X server and window manager in a process group of their own (so that a test
# that ends kills none of them), with a bus of their own. Runs until it is killed.
run_desktop() {
  local kind="$1" dir="$2"
  local runtime="$dir/$kind.runtime"
  mkdir -p "$runtime" && chmod 700 "$runtime"
  export XDG_RUNTIME_DIR="$runtime" NO_AT_BRIDGE=1 GDK_BACKEND=x11
  unset DISPLAY WAYLAND_DISPLAY XAUTHORITY
  # The session that starts the desktop may end before the desktop does, and its folder with it: the desktop has a home
  # and XDG folders of its own, where its window manager and the services it starts keep their files, and its bus gets
  # a copy of its configuration, services and socket, all in the desktops' folder.
  local home="$dir/$kind.home"
  mkdir -p "$home/data" "$home/config" "$home/cache"
  export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
  mkdir -p "$dir/$kind.services"
  cp "$(dirname "$MIREVA_SESSION_BUS_CONFIG")"/dbus-services/* "$dir/$kind.services/" 2>/dev/null || true
  sed -e "s#<servicedir>.*</servicedir>#<servicedir>$dir/$kind.services</servicedir>#" \
    -e "s#<listen>.*</listen>#<listen>unix:dir=$dir</listen>#" "$MIREVA_SESSION_BUS_CONFIG" >"$dir/$kind.bus.conf"
  export MIREVA_SESSION_BUS_CONFIG="$dir/$kind.bus.conf"
  # No display of the session repeats a key held down. The tests type through xdotool, and on a busy machine the
  # release of a key can reach the server later than the repeat delay after its press: the key was typed again.
  # Xvfb is started without autorepeat. mutter sets the server's autorepeat from its settings, read here from a
  # file of their own that turns it off. Xwayland repeats the keys of xdotool's device by its own defaults, which
  # `xset r off` turns off.
  local settings="$dir/$kind.settings"
  mkdir -p "$settings/glib-2.0/settings"
  printf '[org/gnome/desktop/peripherals/keyboard]\nrepeat=false\n' >"$settings/glib-2.0/settings/keyfile"
  # mutter is told to log each focus decision (MUTTER_DEBUG=focus: a request taken or dropped, the X server's focus it
  # follows), a few lines per change: a test whose window never took the keyboard shows from the log what happened.
  if [ "$kind" = mutter-wayland ]; then
    # mutter starts Xwayland, then the command with DISPLAY, XAUTHORITY and WAYLAND_DISPLAY set, and ends when it
    # ends. The Wayland socket is passed on under a name of its own (a path, as a client outside this runtime
    # folder needs it), so that only a program meant to be a Wayland client becomes one. mutter holds the lock files of
    # two displays for Xwayland, both naming mutter: both are noted.
    exec dbus-run-session --config-file="$MIREVA_SESSION_BUS_CONFIG" -- \
      env GSETTINGS_BACKEND=keyfile XDG_CONFIG_HOME="$settings" MUTTER_DEBUG=focus \
      mutter --wayland --headless --virtual-monitor 1920x1080 -- \
      sh -c 'holder="$(tr -d " \n" <"/tmp/.X${DISPLAY#:}-lock" 2>/dev/null)"
             for lock in /tmp/.X*-lock; do
               [ -z "$holder" ] || [ "$(tr -d " \n" <"$lock" 2>/dev/null)" != "$holder" ] ||
                 { number="${lock#/tmp/.X}" && echo "${number%-lock}"; }
             done >>"${MIREVA_X_DISPLAYS:-/dev/null}"
             xset r off &&
             printf "DISPLAY=%s\nXAUTHORITY=%s\nMIREVA_TEST_WAYLAND_DISPLAY=%s/%s\n" "$DISPLAY" "$XAUTHORITY" \
               "$XDG_RUNTIME_DIR" "$WAYLAND_DISPLAY" >"$0.new" && mv "$0.new" "$0" &&
             exec sleep infinity' "$dir/$kind.env" >"$dir/$kind.log" 2>&1
  fi
  if ! start_xvfb 1920x1080x24 "$dir/$kind.xvfb.log"; then
    { echo "with-session.sh: Xvfb for $kind did not start:"; cat "$dir/$kind.xvfb.log"; } >>"$dir/$kind.log"
    exit 1
  fi
  case "$kind" in
    xfwm4) dbus-run-session --config-file="$MIREVA_SESSION_BUS_CONFIG" -- xfwm4 --compositor=on --replace \
             >"$dir/$kind.log" 2>&1 & ;;
    mutter) dbus-run-session --config-file="$MIREVA_SESSION_BUS_CONFIG" -- \
              env GSETTINGS_BACKEND=keyfile XDG_CONFIG_HOME="$settings" MUTTER_DEBUG=focus mutter --x11 --replace \
             >"$dir/$kind.log" 2>&1 & ;;
  esac
  # Ready once the window manager names itself on the root window.
  for _ in $(seq 300); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
      printf 'DISPLAY=%s\n' "$DISPLAY" >"$dir/$kind.env.new" && mv "$dir/$kind.env.new" "$dir/$kind.env"
      break
    fi
    sleep 0.1
  done
  # A desktop whose server or window manager ended ends whole, so the next command starts a new one.
  wait -n || true
  kill 0
}

# Prints the variables of the shared desktop of that kind, starting it first when it is not running.
desktop_environment() {
  local kind="$1" dir="${MIREVA_DESKTOPS_DIR:-}"
  case "$kind" in
    xfwm4|mutter|mutter-wayland) ;;
    *) echo "with-session.sh: unknown desktop '$kind'" >&2; return 1 ;;
  esac
  if [ -z "$dir" ]; then
    echo "with-session.sh: --desktop-environment needs a session (run under with-session.sh)" >&2
    return 1
  fi
  local lock
  exec {lock}>"$dir/$kind.lock"
  flock "$lock"
  local leader=""
  [ -f "$dir/$kind.pid" ] && leader="$(cat "$dir/$kind.pid")"
  if [ -z "$leader" ] || ! kill -0 "$leader" 2>/dev/null || [ ! -f "$dir/$kind.env" ]; then
    # A desktop that never became ready is ended. One whose leader has gone left its group to the session, which ends
    # it with everything else.
    [ -n "$leader" ] && leads_desktop "$leader" "$dir" && kill -- -"$leader" 2>/dev/null || true
    rm -f "$dir/$kind.env"
    # Without the lock, which the desktop would otherwise hold for as long as it runs.
    setsid "$script" --run-desktop "$kind" "$dir" </dev/null >/dev/null 2>&1 {lock}>&- &
    echo $! >"$dir/$kind.pid"
    leader=$!
    for _ in $(seq 600); do
      [ -f "$dir/$kind.env" ] && break
      kill -0 "$leader" 2>/dev/null || break
      sleep 0.1
    done
  fi
  exec {lock}>&-
  if [ ! -f "$dir/$kind.env" ]; then
    echo "with-session.sh: the $kind desktop did not start:" >&2
    cat "$dir/$kind.log" >&2 2>/dev/null || true
    return 1
  fi
  cat "$dir/$kind.env"
}

case "${1:-}" in
  --run-desktop) run_desktop "$2" "$3"; exit ;;
  --desktop-environment) desktop_environment "$2"; exit ;;
esac

if [ "${MIREVA_IN_SESSION:-}" != "1" ]; then
  # Where X servers put their sockets, made where it is missing, and refused where mutter would refuse it.
  if ! problem="$("$(dirname "$script")/x11-socket-folder.sh" 2>&1)"; then
    echo "with-session.sh: $problem" >&2
    exit 1
  fi
  # A session inside another one has its folder in that one's: whatever becomes of it (ctest ends a test it gives up on
  # with SIGKILL, which leaves it no time to remove anything), it goes when the outer session goes.
  if [ -d "${MIREVA_SESSION_ROOT:-}" ]; then
    session_root="$(mktemp -d "$MIREVA_SESSION_ROOT/inner.XXXXXX")"
  else
    session_root="$(mktemp -d /tmp/mireva-session.XXXXXX)"
  fi
  mkdir -p "$session_root"/{home,data,config,cache,runtime}
  chmod 700 "$session_root/runtime"
  # The desktops with a window manager belong to the outermost session: sessions inside it share them.
  own_desktops=""
  if [ -z "${MIREVA_DESKTOPS_DIR:-}" ]; then
    own_desktops=1
    export MIREVA_DESKTOPS_DIR="$session_root/desktops"
    mkdir -p "$MIREVA_DESKTOPS_DIR"
    # The X servers that sessions inside this one start are noted here too: they end before this one does.
    export MIREVA_X_DISPLAYS="$session_root/x-displays"
  fi
  export HOME="$session_root/home" XDG_DATA_HOME="$session_root/data" XDG_CONFIG_HOME="$session_root/config" \
         XDG_CACHE_HOME="$session_root/cache" XDG_RUNTIME_DIR="$session_root/runtime" MIREVA_IN_SESSION=1 \
         MIREVA_SESSION_ROOT="$session_root"
  # Until the session's processes take it over (below), a failure here removes the folder.
  trap 'rm -rf "$session_root"' EXIT
  # The bus offers only the services a session of ours needs. A desktop portal installed on the machine
  # (WebKitGTK recommends one) is left out: GTK's start-up asks the bus to start it whenever no session
  # manager runs, and on a bare bus it can take the whole 25 s D-Bus timeout to come up, or never does.
  # The accessibility bus is left out too: its registry daemon sometimes never claims its name on a busy
  # machine, and every GTK and WebKit process then blocks on it for the two-minute activation limit.
  mkdir -p "$session_root/dbus-services"
  # xfwm4 of the test desktops reads its settings through xfconf.
  for name in org.freedesktop.secrets org.gnome.keyring org.gnome.keyring.SystemPrompter \
              org.gnome.keyring.PrivatePrompter ca.desrt.dconf org.xfce.Xfconf; do
    for dir in /usr/local/share/dbus-1/services /usr/share/dbus-1/services; do
      if [ -f "$dir/$name.service" ]; then cp "$dir/$name.service" "$session_root/dbus-services/"; break; fi
    done
  done
  # Each bus of the session (its own, its desktops', those its tests start with this configuration) has its socket in
  # the session's folder, which goes when the session ends, even where a bus was killed before it could remove it.
  cat >"$session_root/session-bus.conf" <<BUSCONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$session_root</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$session_root/dbus-services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <limit name="service_start_timeout">120000</limit>
</busconfig>
BUSCONF
  # Tests that start buses of their own use the same configuration.
  export MIREVA_SESSION_BUS_CONFIG="$session_root/session-bus.conf"
  # run_tree.py is the reaper of the session's processes: whatever they leave behind (a desktop started in a session of
  # its own, the keyring's daemon) stays below it, and it ends all of it when the command ends or the session is told
  # to stop, and then removes the folder (a process still ending could otherwise add to it after its removal, and a
  # process still running would use a folder that is gone). The command's exit status is the session's; what cannot
  # be removed of the folder is reported and changes nothing. A session inside another one, which shares that one's
  # desktops, is no reaper: the desktops it starts are the outer session's to end.
  tree=(--grace 10 --remove-after "$session_root")
  if [ -n "$own_desktops" ]; then
    tree+=(--x-displays "$MIREVA_X_DISPLAYS")
  else
    tree+=(--leave-orphans)
  fi
  exec /usr/bin/python3 -I "$(dirname "$script")/run_tree.py" "${tree[@]}" -- \
    dbus-run-session --config-file="$MIREVA_SESSION_BUS_CONFIG" -- "$0" "$@"
fi

# Inside the bus: the keyring first (an empty line unlocks a new login keyring without a prompt). A session
# without it, or without its display below, ends here with the reason, before the command runs: its tests
# would otherwise each fail later for a reason far from this one. What tells is the Secret Service's name on the
# bus, waited for at most 20 s: the daemon claims it after it has answered, later still on a busy machine, where
# either command below can also fail now and then while the daemon comes up all the same. Each command is given
# 20 s too (a daemon that never answers would otherwise hold the session for ever), and one cut off says so.
if ! command -v gnome-keyring-daemon >/dev/null; then
  echo "with-session.sh: gnome-keyring-daemon is not installed (scripts/install-deps.sh --tests installs it)" >&2
  exit 1
fi
# Scratch files go into the session's folder, which goes with everything in it.
scratch="${MIREVA_SESSION_ROOT:-${TMPDIR:-/tmp}}"
keyring_errors="$(mktemp -p "$scratch")"
keyring_command() {
  local status=0
  echo | timeout -k 5 20 gnome-keyring-daemon "$@" --components=secrets 2>>"$keyring_errors" || status=$?
  # timeout's own statuses: cut off, and killed when the cut-off was not enough.
  case "$status" in
    124|137) echo "gnome-keyring-daemon $1 did not finish within 20 s (cut off)" >>"$keyring_errors" ;;
  esac
  return "$status"
}
keyring_command --unlock >/dev/null || true
keyring_variables="$(keyring_command --start)" || true
if ! gdbus wait --session --timeout 20 org.freedesktop.secrets 2>>"$keyring_errors"; then
  echo "with-session.sh: the keyring (gnome-keyring-daemon) did not claim org.freedesktop.secrets on the" \
    "session bus within 20 s:" >&2
  cat "$keyring_errors" >&2
  rm -f "$keyring_errors"
  exit 1
fi
rm -f "$keyring_errors"
eval "$keyring_variables"

if [ -n "${MIREVA_TEST_DESKTOP:-}" ]; then
  desktop="$(desktop_environment "$MIREVA_TEST_DESKTOP")"
  while IFS= read -r line; do
    [ -n "$line" ] && export "${line?}"
  done <<<"$desktop"
elif [ -z "${DISPLAY:-}" ] || [ "${MIREVA_OWN_DISPLAY:-1}" = "1" ]; then
  xvfb_log="$(mktemp -p "$scratch")"
  if ! start_xvfb 1440x900x24 "$xvfb_log"; then
    echo "with-session.sh: Xvfb did not start:" >&2
    cat "$xvfb_log" >&2
    rm -f "$xvfb_log"
    exit 1
  fi
  trap '! still_running "$xvfb_pid" || kill "$xvfb_pid" 2>/dev/null || true; rm -f "$xvfb_log"' EXIT
fi
export GDK_BACKEND=x11
# Without an accessibility bus GTK's bridge has nothing to talk to; telling it so spares each process the
# failed look-up.
export NO_AT_BRIDGE=1
"$@"
