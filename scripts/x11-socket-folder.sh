#!/usr/bin/env bash
# Makes sure that X servers of this user can put their sockets in /tmp/.X11-unix, the machine's folder shared by every
# user's X servers, before one starts.
#
# A booted machine has the folder from systemd's tmpfiles rule: root's, open to all and sticky (1777). A container, a
# CI runner or a chroot has none, and whoever starts the first X server makes it theirs. mutter's Xwayland then refuses
# it to everyone else ("Wrong ownership for directory"): it takes only a folder of /tmp's owner or its own, where others
# may write and nobody may remove another's socket. mutter also makes a missing folder itself, through the umask
# (1755), and then refuses it as not writable.
#
# So where the folder is missing it is made as the system makes it: root makes it root's, another user makes it its own
# (as that user's first X server would), both with mode 1777 whatever the umask. A folder that is there is taken as it
# is only where mutter would take it; otherwise this says so, with the folder, its owner and how to mend it, and fails.
# It never takes over a folder that is there.
# Usage: scripts/x11-socket-folder.sh   (prints nothing when all is well)
set -euo pipefail
folder=/tmp/.X11-unix
parent=/tmp
me="$(id -u)"

# Made only where nothing is: mkdir fails on anything that is there, a symbolic link too.
[ -e "$folder" ] || [ -L "$folder" ] || mkdir -m 1777 -- "$folder" 2>/dev/null || true

# What is wrong (the first argument), then how to mend it (the rest).
refuse() {
  echo "$folder $1: X servers of yours could not use it safely, and mutter's Xwayland refuses it (the Wayland" \
    "desktop would not start). ${*:2}" >&2
  exit 1
}
if [ -L "$folder" ] || [ ! -d "$folder" ]; then
  found="$(stat -c %F -- "$folder" 2>/dev/null || echo "missing one: it could not be made")"
  refuse "is not a folder (it is a $found)" \
    "Make it a folder as a booted machine has it: sudo rm -f $folder && sudo install -d -m 1777 -o root -g root $folder"
fi
read -r owner mode < <(stat -c '%u %a' -- "$folder")
parent_owner="$(stat -c %u -- "$parent")"
if [ "$owner" != "$parent_owner" ] && [ "$owner" != "$me" ]; then
  name="$(getent passwd "$owner" | cut -d: -f1 || true)"
  problem="belongs to ${name:-an account this machine does not name} (uid $owner), not to $(stat -c %U -- "$parent")"
  refuse "$problem or to you (its owner could take over your X servers' sockets)" \
    "Give it to root, as a booted machine has it: sudo chown root:root $folder && sudo chmod 1777 $folder"
fi
# Open to all for the sockets of every user's servers, sticky so that none can remove another's.
if (( (8#$mode & 8#1022) != 8#1022 )); then
  refuse "has mode $mode (it must be open to all and sticky)" \
    "Make it so, as a booted machine has it: sudo chmod 1777 $folder"
fi
