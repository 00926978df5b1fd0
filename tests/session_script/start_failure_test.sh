#!/usr/bin/env bash
# A session whose keyring or display does not come up ends before its command runs, with a status that is not
# zero and the reason on standard error (the failing program's own words where it said any), also when the
# program never answers. Each case puts a stand-in for one program first on PATH; everything else is the real
# session.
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
  if [ "${#problems[@]}" -gt 0 ]; then
    echo "FAILED: $name: $(IFS=';'; echo "${problems[*]}")"
    sed 's/^/  | /' "$scratch/errors"
    failures=$((failures + 1))
  else
    echo "ok: $name: status $got; $(grep -m1 'with-session.sh' "$scratch/errors")"
  fi
done
exit "$failures"
