#!/usr/bin/env bash
# Runs a command of this checkout as an ordinary user made for the purpose (mireva-test), for a test run started
# as root (CI's): the tests then meet what they meet on a developer's desktop, and one that passes only with root's
# privileges fails. Root's checkout may lie where that user cannot read, and stays root's: the user gets a copy of
# it in its home, one per checkout, refreshed on each run; the copy's build folders (build*) are kept from one run
# to the next, and a copy whose checkout is gone is removed. The command runs from the copy's top with
# MIREVA_ARTIFACTS in the copy; what it leaves there is copied to $MIREVA_ARTIFACTS (default: artifacts/ here)
# whatever it returns. Everything the run installs (Debian and web packages) is installed before, by root.
# Usage (as root): scripts/as-test-user.sh command [arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
  echo "as-test-user.sh: runs as root only (an ordinary user runs the command itself)" >&2
  exit 2
fi
user=mireva-test
artifacts="${MIREVA_ARTIFACTS:-$PWD/artifacts}"

# No password: nobody logs in as this user.
id -u "$user" >/dev/null 2>&1 || useradd --create-home --user-group --shell /bin/bash "$user"
home="$(getent passwd "$user" | cut -d: -f6)"
as_user() { runuser -u "$user" -- "$@"; }

checkouts="$home/checkouts"
as_user mkdir -p "$checkouts"
for origin in "$checkouts"/*.origin; do
  [ -f "$origin" ] || continue
  if [ ! -d "$(cat "$origin")" ]; then
    rm -rf "${origin%.origin}"
    rm -f "$origin" "${origin%.origin}.lock"
  fi
done
copy="$checkouts/$(printf '%s' "$PWD" | sha256sum | cut -c1-16)"
# Two runs of one checkout at once would build in the same folders: the second waits.
exec {lock}>"$copy.lock"
flock "$lock"
printf '%s\n' "$PWD" | as_user tee "$copy.origin" >/dev/null
as_user mkdir -p "$copy"
find "$copy" -mindepth 1 -maxdepth 1 ! -name 'build*' -exec rm -rf {} +
# The modification times come along, so the kept build folders rebuild only what changed; the checkout's own
# build folders and artifacts are left out.
tar -C "$PWD" --anchored --exclude='./build*' --exclude=./artifacts -cf - . | as_user tar -C "$copy" -xf -

copy_artifacts() {
  if [ -d "$copy/artifacts" ]; then
    mkdir -p "$artifacts"
    cp -R "$copy/artifacts/." "$artifacts/"
  fi
}
trap copy_artifacts EXIT
echo "== running as $user in $copy"
status=0
# The lock stays this script's: a process the run leaves behind must not hold up the next run.
(cd "$copy" && MIREVA_ARTIFACTS="$copy/artifacts" runuser -u "$user" -- "$@" {lock}>&-) || status=$?
exit "$status"
