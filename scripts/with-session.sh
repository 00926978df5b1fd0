#!/usr/bin/env bash
# Runs a command inside a private desktop session: its own HOME and XDG folders, a D-Bus session bus that
# can start only the services listed below, an unlocked gnome-keyring (Secret Service) and an Xvfb display. Tests use it so they never touch the real
# user's keyring, data or display.
# Usage: scripts/with-session.sh command [arguments...]
set -euo pipefail

if [ "${MIREVA_IN_SESSION:-}" != "1" ]; then
  session_root="$(mktemp -d /tmp/mireva-session.XXXXXX)"
  mkdir -p "$session_root"/{home,data,config,cache,runtime}
  chmod 700 "$session_root/runtime"
  export HOME="$session_root/home" XDG_DATA_HOME="$session_root/data" XDG_CONFIG_HOME="$session_root/config" \
         XDG_CACHE_HOME="$session_root/cache" XDG_RUNTIME_DIR="$session_root/runtime" MIREVA_IN_SESSION=1 \
         MIREVA_SESSION_ROOT="$session_root"
  trap 'rm -rf "$session_root"' EXIT
  # The bus offers only the services a session of ours needs. A desktop portal installed on the machine
  # (WebKitGTK recommends one) is left out: GTK's start-up asks the bus to start it whenever no session
  # manager runs, and on a bare bus it can take the whole 25 s D-Bus timeout to come up, or never does.
  # The accessibility bus is left out too: its registry daemon sometimes never claims its name on a busy
  # machine, and every GTK and WebKit process then blocks on it for the two-minute activation limit.
  mkdir -p "$session_root/dbus-services"
  for name in org.freedesktop.secrets org.gnome.keyring org.gnome.keyring.SystemPrompter \
              org.gnome.keyring.PrivatePrompter ca.desrt.dconf; do
    for dir in /usr/local/share/dbus-1/services /usr/share/dbus-1/services; do
      if [ -f "$dir/$name.service" ]; then cp "$dir/$name.service" "$session_root/dbus-services/"; break; fi
    done
  done
  cat >"$session_root/session-bus.conf" <<BUSCONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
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
  status=0
  dbus-run-session --config-file="$MIREVA_SESSION_BUS_CONFIG" -- "$0" "$@" || status=$?
  exit "$status"
fi

# Inside the bus: the keyring first (an empty line unlocks a new login keyring without a prompt).
echo | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
eval "$(echo | gnome-keyring-daemon --start --components=secrets 2>/dev/null)" || true

if [ -z "${DISPLAY:-}" ] || [ "${MIREVA_OWN_DISPLAY:-1}" = "1" ]; then
  # Xvfb picks a free display itself and holds its lock before it writes the number to the pipe, so two
  # sessions starting together never pick the same one; the number arrives once the server accepts clients.
  display_pipe="$(mktemp -u /tmp/mireva-displayfd.XXXXXX)"
  mkfifo -m 600 "$display_pipe"
  # Tests side by side share one server, and every WebKit process of theirs is a client: room for many.
  Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp -maxclients 2048 3<>"$display_pipe" >/dev/null 2>&1 &
  xvfb_pid=$!
  display_number=""
  read -r -t 20 display_number <"$display_pipe" || true
  rm -f "$display_pipe"
  if [ -n "$display_number" ]; then
    export DISPLAY=":$display_number"
  else
    echo "with-session.sh: Xvfb did not start" >&2
    kill "$xvfb_pid" 2>/dev/null || true
  fi
  trap '[ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true' EXIT
fi
export GDK_BACKEND=x11
# Without an accessibility bus GTK's bridge has nothing to talk to; telling it so spares each process the
# failed look-up.
export NO_AT_BRIDGE=1
"$@"
