#!/usr/bin/env bash
# A session whose keyring or display does not come up ends before its command runs, with a status that is not
# zero and the reason on standard error (the failing program's own words where it said any), also when the
# program never answers. Each case puts a stand-in for one program first on PATH; everything else is the real
# session. So does a session whose X servers' socket folder is another user's.
set -uo pipefail
session="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# name | program replaced | its stand-in's script | what standard error must hold | how long the session may take (s)
cases=(
  "keyring refused|gnome-keyring-daemon|echo 'no keyring for you' >&2; exit 1|no keyring for you|60"
  "keyring not on the bus|gnome-keyring-daemon|exit 0|did not claim org.freedesktop.secrets|60"
  "keyring never answers|gnome-keyring-daemon|exec sleep 1000|gnome-keyring-daemon --unlock did not finish within|120"
  "Xvfb refused|Xvfb|echo 'Fatal server error: no screens' >&2; exit 1|Fatal server error: no screens|60"
)
failures=0
# Prints the case's result from its problems (none: it passed) and $got, with what the session said when it failed.
report() {
  if [ "${#problems[@]}" -gt 0 ]; then
    echo "FAILED: $1: $(IFS=';'; echo "${problems[*]}")"
    sed 's/^/  | /' "$scratch/errors"
    failures=$((failures + 1))
  else
    echo "ok: $1: status $got; $(grep -m1 'with-session.sh' "$scratch/errors")"
  fi
}
for entry in "${cases[@]}"; do
  IFS='|' read -r name program script reason limit <<<"$entry"
  stubs="$scratch/$name"
  mkdir -p "$stubs"
  printf '#!/bin/sh\n%s\n' "$script" >"$stubs/$program"
  chmod +x "$stubs/$program"
  rm -f "$scratch/ran"
  got=0
  # A session of its own with a display of its own; a session that waits on instead of ending is cut off.
  PATH="$stubs:$PATH" timeout "$limit" env -u MIREVA_IN_SESSION -u MIREVA_DESKTOPS_DIR -u DISPLAY \
    MIREVA_OWN_DISPLAY=1 "$session" touch "$scratch/ran" 2>"$scratch/errors" || got=$?
  problems=()
  [ "$got" = 0 ] && problems+=("the session returned 0")
  [ "$got" = 124 ] && problems+=("the session did not end within $limit s")
  [ -e "$scratch/ran" ] && problems+=("the command ran")
  grep -qF "$reason" "$scratch/errors" || problems+=("standard error does not say \"$reason\"")
  report "$name"
done

# A /tmp/.X11-unix of another user's stops the session before anything starts, with the folder, its owner and how to
# mend it. The session runs in a mount namespace of the test's own, with a /tmp of its own: run as root, it gives the
# folder to another uid; run as another user, it mounts a folder of root's there in a user namespace, where it
# belongs to nobody.
name="/tmp/.X11-unix of another user"
if [ "$(id -u)" = 0 ]; then
  namespace=(unshare --mount --propagation private)
  make_folder='install -d -m 1777 -o 65532 -g 65532 /tmp/.X11-unix'
  owner="$(getent passwd 65532 | cut -d: -f1)"
  owner="${owner:-an account this machine does not name} (uid 65532)"
else
  namespace=(unshare --user --map-root-user --mount)
  make_folder='mkdir /tmp/.X11-unix && mount --bind /usr /tmp/.X11-unix'
  owner="nobody (uid 65534)"
fi
got=0
timeout 60 "${namespace[@]}" sh -c 'mount -t tmpfs -o mode=1777 tmpfs /tmp && eval "$0" && exec "$@"' "$make_folder" \
  env -u MIREVA_IN_SESSION -u MIREVA_DESKTOPS_DIR -u DISPLAY MIREVA_OWN_DISPLAY=1 "$session" echo "the command ran" \
  >"$scratch/output" 2>"$scratch/errors" || got=$?
problems=()
[ "$got" = 0 ] && problems+=("the session returned 0")
[ "$got" = 124 ] && problems+=("the session did not end within 60 s")
grep -q "the command ran" "$scratch/output" && problems+=("the command ran")
for reason in "with-session.sh: /tmp/.X11-unix belongs to $owner, not to root or to you" \
              "sudo chown root:root /tmp/.X11-unix && sudo chmod 1777 /tmp/.X11-unix"; do
  grep -qF "$reason" "$scratch/errors" || problems+=("standard error does not say \"$reason\"")
done
report "$name"
exit "$failures"
