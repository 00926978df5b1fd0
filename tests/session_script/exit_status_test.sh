#!/usr/bin/env bash
# The session's exit status is its command's, also when the session's folder cannot be removed afterwards: a
# mount inside it (in a mount namespace of this test's own, inside a user namespace, so an ordinary user may
# make it) makes the removal fail every time, as a process still writing into it does now and then. Each case:
# the command's status, and whether the folder is held.
set -uo pipefail
session="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failures=0
if ! unshare --user --map-root-user --mount true 2>"$scratch/unshare"; then
  echo "the folder cannot be held: $(cat "$scratch/unshare") (unprivileged user namespaces must be allowed:" \
    "sysctl kernel.unprivileged_userns_clone=1 where the kernel has that setting)"
fi
for held in no yes; do
  for want in 0 3; do
    if [ "$held" = yes ]; then
      # The mount ends with the namespace; the folder left behind is removed below.
      command="mount -t tmpfs none \"\$XDG_CACHE_HOME\" || exit 100; echo \"\$MIREVA_SESSION_ROOT\" >\"$scratch/root\"; exit $want"
      got=0
      unshare --user --map-root-user --mount --propagation private env -u MIREVA_IN_SESSION -u MIREVA_DESKTOPS_DIR MIREVA_OWN_DISPLAY=0 \
        "$session" sh -c "$command" 2>/dev/null || got=$?
      left="$(cat "$scratch/root" 2>/dev/null)"
      [ -n "$left" ] && rm -rf "$left"
    else
      got=0
      env -u MIREVA_IN_SESSION -u MIREVA_DESKTOPS_DIR MIREVA_OWN_DISPLAY=0 "$session" sh -c "exit $want" 2>/dev/null ||
        got=$?
    fi
    if [ "$got" != "$want" ]; then
      [ "$got" = 100 ] && echo "the folder could not be held: mounting in a mount namespace was refused"
      echo "FAILED: folder held: $held; the command returned $want, the session $got"
      failures=$((failures + 1))
    else
      echo "ok: folder held: $held; status $want"
    fi
  done
done
exit "$failures"
