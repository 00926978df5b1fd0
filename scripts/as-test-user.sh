#!/usr/bin/env bash
# Runs a command of this checkout as an ordinary user made for the purpose (mireva-test), for a test run started
# as root (CI's): the tests then meet what they meet on a developer's desktop, and one that passes only with root's
# privileges fails. Root's checkout may lie where that user cannot read, and stays root's: the user gets a copy of
# it in its home, one per checkout, refreshed on each run with the files git tracks and the web packages that
# scripts/install-deps.sh installed (nothing else: not .git, not a file git does not know); the copy's build
# folders (build*) are kept from one run to the next, modification times and all, and a copy whose checkout is
# gone is removed. The command runs from the copy's top with a clean environment (below) and MIREVA_ARTIFACTS in
# the copy; what it leaves there is brought back to $MIREVA_ARTIFACTS (default: artifacts/ here, emptied first)
# whatever it returns, and the command's own exit status is this script's. Everything the run installs (Debian
# and web packages) is installed before, by root. Told to stop (SIGTERM, SIGINT or SIGHUP, to this script alone or
# to its process group), it ends the user's side and everything that started, brings back what the run left, and
# returns 128 + the signal's number.
#
# Whatever runs as that user (a test, a page a test loads, a process left behind) may have changed anything in its
# home by the time root looks, so root never follows, opens or removes a path there: the user reads, writes and
# removes its own files, root only hands it the checkout as a tar stream and takes the artifacts back as one. That
# stream too may be forged (a process of the user's can trace its tar), so root does not unpack it with tar:
# scripts/unpack_artifacts.py makes only plain files and folders of it, with modes of its own, where only root
# writes, and stops a stream that grows too large or never ends. Root's lock is in a folder of root's.
# Nothing the user runs has root's terminal (it could read what is typed there, or type into it with TIOCSTI, and
# root's shell would run that): it runs in a session of its own without a controlling terminal, reading nothing
# (or a pipe root feeds it), its output and errors through pipes that root copies (scripts/run_tree.py). The
# artifacts folder must be one that nobody but root can change (below).
#
# MIREVA_TEST_USER_LOCK_WAIT: how long, in seconds, a run waits for another run of the same checkout to end
# (default 3600, longer than a whole test run); after that it gives up with a message.
# MIREVA_TEST_USER_ARTIFACTS_LIMIT: the most the artifacts may take, in MiB (default 2048, far more than a whole
# test run's screenshots and logs); MIREVA_TEST_USER_ARTIFACTS_WAIT: how long, in seconds, bringing them back may
# take (default 600). Beyond either, what came is kept and the run counts as one whose artifacts did not all come.
# MIREVA_TEST_USER_OUTPUT_LIMIT: the most of the user's output (standard output and error together, of each command)
# that root copies to its own, in MiB (default 1024, far more than a whole test run prints): where root's output is a
# file, a process of the user's that prints without end would otherwise fill root's disk. The rest is left out, with
# a line that says so.
# Usage (as root): scripts/as-test-user.sh command [arguments...]
set -euo pipefail
umask 022
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
  echo "as-test-user.sh: runs as root only (an ordinary user runs the command itself)" >&2
  exit 2
fi
user=mireva-test
artifacts="${MIREVA_ARTIFACTS:-$(pwd -P)/artifacts}"
lock_wait="${MIREVA_TEST_USER_LOCK_WAIT:-3600}"
artifacts_limit="${MIREVA_TEST_USER_ARTIFACTS_LIMIT:-2048}"
artifacts_wait="${MIREVA_TEST_USER_ARTIFACTS_WAIT:-600}"
output_limit="${MIREVA_TEST_USER_OUTPUT_LIMIT:-1024}"
lock_dir=/run/mireva-as-test-user
fail() {
  echo "as-test-user.sh: $*" >&2
  exit 1
}
[[ "$lock_wait" =~ ^[0-9]+$ ]] || fail "MIREVA_TEST_USER_LOCK_WAIT is '$lock_wait', not a number of seconds"
[[ "$artifacts_limit" =~ ^[0-9]+$ ]] ||
  fail "MIREVA_TEST_USER_ARTIFACTS_LIMIT is '$artifacts_limit', not a number of MiB"
[[ "$artifacts_wait" =~ ^[0-9]+$ ]] ||
  fail "MIREVA_TEST_USER_ARTIFACTS_WAIT is '$artifacts_wait', not a number of seconds"
[[ "$output_limit" =~ ^[0-9]+$ ]] || fail "MIREVA_TEST_USER_OUTPUT_LIMIT is '$output_limit', not a number of MiB"

# No password: nobody logs in as this user.
id -u "$user" >/dev/null 2>&1 || useradd --create-home --user-group --shell /bin/bash "$user"

# An account that already existed is used only if it is an ordinary one (root or a system account would give the
# run their rights again) whose home is its own folder, reached through no symbolic link.
IFS=: read -r _ _ uid _ _ home _ <<<"$(getent passwd "$user")"
uid_min="$(awk '$1 == "UID_MIN" { print $2 }' /etc/login.defs 2>/dev/null)"
uid_max="$(awk '$1 == "UID_MAX" { print $2 }' /etc/login.defs 2>/dev/null)"
uid_min="${uid_min:-1000}" uid_max="${uid_max:-60000}"
if ! [[ "$uid" =~ ^[0-9]+$ ]] || [ "$uid" -lt "$uid_min" ] || [ "$uid" -gt "$uid_max" ]; then
  fail "the user $user has the uid $uid: the test user must be an ordinary account (uid $uid_min to $uid_max)," \
    "not root or a system account (without that account, this script makes one)"
fi
for group in $(id -G "$user"); do
  [ "$group" -ne 0 ] || fail "the user $user is in the root group (gid 0): the test user must not be"
done
if [[ "$home" != /* ]] || [ -L "$home" ] || [ ! -d "$home" ] || [ "$(realpath -e -- "$home")" != "$home" ] ||
  [ "$(stat -c %u -- "$home")" != "$uid" ]; then
  fail "the home of the user $user, '$home', is not a folder of its own reached through no symbolic link" \
    "(owner: $(stat -c %U -- "$home" 2>/dev/null || echo none))"
fi

# Root empties the artifacts folder and moves what the run made into it, following a symbolic link to a folder in
# both: a folder that someone else can change (the test user, through a folder open to all) could lead them
# elsewhere, to root's files. So it must be a folder that nobody else can write, owned by root or by the checkout's
# owner (who decides what root runs here anyway), reached through no symbolic link and through folders that only they
# can change; a folder open to all only where it is sticky, as /tmp is (nobody else can remove or rename a folder of
# root's there). What is missing of the path is made, each folder after its parent has been checked. Sets artifacts to
# the path checked; fails with the reason otherwise.
trusted_owners=" 0 "
[ "$(stat -c %u .)" = "$uid" ] || trusted_owners+="$(stat -c %u .) "
refuse_artifacts() {
  fail "MIREVA_ARTIFACTS ($artifacts): $*; it must name a folder that nobody but root (or the checkout's owner) can" \
    "change, reached through no symbolic link"
}
check_artifacts_folder() {
  local given path="" part parts owner mode
  given="$(realpath -s -m -- "$artifacts")"
  IFS=/ read -ra parts <<<"${given#/}"
  for part in "" "${parts[@]}"; do
    path="${path%/}/$part"
    [ ! -L "$path" ] || refuse_artifacts "$path is a symbolic link"
    [ -e "$path" ] || mkdir -m 755 -- "$path" 2>/dev/null || [ -e "$path" ] || refuse_artifacts "cannot make $path"
    if [ -L "$path" ] || [ ! -d "$path" ]; then
      refuse_artifacts "$path is not a folder"
    fi
    read -r owner mode < <(stat -c '%u %a' -- "$path")
    [[ "$trusted_owners" == *" $owner "* ]] ||
      refuse_artifacts "$path belongs to $(stat -c %U -- "$path"), who could change what is in it"
    if (( 8#$mode & 8#022 )) && { [ "$path" = "$given" ] || ! (( 8#$mode & 8#1000 )); }; then
      refuse_artifacts "others can write to $path (mode $mode)"
    fi
  done
  artifacts="$given"
}
check_artifacts_folder "$artifacts"

# The variables the user's processes start with: none of root's but these (root's TMPDIR, XDG_RUNTIME_DIR, DISPLAY,
# bus address or session folders would hand the run root's places). The command also gets the settings of a test
# run that an operator may give (scripts/test.sh, build.sh and the tests read them), but not the variables of a
# session root runs in (MIREVA_IN_SESSION and the like), which name root's folders.
exported() { [[ -v "$1" && "${!1@a}" == *x* ]]; }
helper_environment=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "HOME=$home")
for name in LANG LC_ALL; do
  ! exported "$name" || helper_environment+=("$name=${!name}")
done
command_environment=("${helper_environment[@]}")
for name in TERM CI MIREVA_FUZZ_SECONDS MIREVA_QUIT_RUNS MIREVA_STRESS_SECONDS MIREVA_TEST_DESKTOP \
            MIREVA_BUILD_TYPE MIREVA_BUILD_TARGETS MIREVA_WEB_BUILD; do
  ! exported "$name" || command_environment+=("$name=${!name}")
done

# Sets user_command to the command line that runs a command as the user with the variables named by the first
# argument.
user_command_with() {
  local -n variables="$1"
  shift
  user_command=(env -i "${variables[@]}" runuser -u "$user" -- "$@")
}
# What runs a command of the user's: run_tree.py, as root, in Debian's interpreter isolated from root's environment. It
# starts the command in a session of its own without a controlling terminal, its standard input /dev/null (with
# --keep-input the pipe root feeds it), its output and errors through pipes that it copies to root's, and nothing else
# of root's open, its output bounded (MIREVA_TEST_USER_OUTPUT_LIMIT); it is the reaper of everything the command
# starts, and ends all of it with the command, or when told to stop (SIGTERM); the command's exit status is its own.
users_side=(/usr/bin/python3 -I "$PWD/scripts/run_tree.py" --grace 20 --session
  --output-limit "$((output_limit * 1024 * 1024))")
# Runs a command as the user with the variables named by the first argument, from /, without the lock (a process the
# run leaves behind must not hold up the next run). After --input the command reads this function's standard input,
# a pipe root feeds it.
as_user_with() {
  local input=()
  if [ "$1" = --input ]; then
    input=(--keep-input)
    shift
  fi
  local user_command
  user_command_with "$@"
  (cd / && exec "${users_side[@]}" "${input[@]}" -- "${user_command[@]}") {lock}>&-
}
as_user() { as_user_with helper_environment "$@"; }
as_user_reading() { as_user_with --input helper_environment "$@"; }

# One copy per checkout, named by its path; two runs of one checkout at once would build in the same folders, so
# the second waits, as long as the lock wait allows.
checkouts="$home/checkouts"
key="$(printf '%s' "$PWD" | sha256sum | cut -c1-16)"
copy="$checkouts/$key"
lock_file() { printf '%s/%s-%s.lock' "$lock_dir" "$user" "$1"; }
mkdir -p "$lock_dir" || fail "cannot make the lock folder $lock_dir"
if [ -L "$lock_dir" ] || [ ! -d "$lock_dir" ] || [ "$(stat -c %u "$lock_dir")" != 0 ] ||
  (( 8#$(stat -c %a "$lock_dir") & 8#022 )); then
  fail "the lock folder $lock_dir is not a folder that only root writes"
fi
chmod 700 "$lock_dir"
exec {lock}>>"$(lock_file "$key")"
if ! flock -w "$lock_wait" "$lock"; then
  fail "another run of this checkout ($PWD) still holds $(lock_file "$key") after $lock_wait s; giving up" \
    "(MIREVA_TEST_USER_LOCK_WAIT sets the wait in seconds)"
fi

# Told to stop, root's side ends the user's side that runs (run_tree.py ends what it started), then exits with
# 128 + the signal's number: the artifacts are brought back on the way out (below). Later signals change nothing. A
# helper of the user's (the copy, the clean-up) runs in the foreground and is short; the signal is taken after it.
user_side=""
stopping=""
stop_users_side() {
  [ -z "$stopping" ] || return 0
  stopping="$1"
  # The user's side is signalled only while it runs: once collected, its number may have gone to another process.
  while [ -n "$user_side" ] && [[ " $(jobs -rp | tr '\n' ' ') " == *" $user_side "* ]]; do
    kill -TERM "$user_side" 2>/dev/null || true
    wait "$user_side" || true
  done
  exit $((128 + $1))
}
trap 'stop_users_side 15' TERM
trap 'stop_users_side 2' INT
trap 'stop_users_side 1' HUP

# The artifacts folder is this run's: what an earlier run left there (its links too) goes first. A folder that
# holds the checkout itself is no artifacts folder.
if [ "$artifacts" = / ] || [[ "$(pwd -P)/" == "$artifacts/"* ]]; then
  fail "MIREVA_ARTIFACTS ($artifacts) holds the checkout; it must name a folder of its own, which each run empties"
fi
find "$artifacts/" -mindepth 1 -delete

# Copies whose checkout is gone, each removed by the user, unless a run of it still holds its lock. The user lists
# its records (copy, checkout): what one says is only the user's word, and all it can decide is what the user
# removes of its own.
while IFS=$'\t' read -r other origin; do
  [[ "$other" =~ ^[0-9a-f]{16}$ ]] && [ "$other" != "$key" ] || continue
  [[ "$origin" == /* ]] && [ -d "$origin" ] && continue
  (
    exec {other_lock}>>"$(lock_file "$other")"
    flock -n "$other_lock" || exit 0
    as_user rm -rf -- "$checkouts/$other" "$checkouts/$other.origin" "$checkouts/$other.lock" {other_lock}>&- ||
      echo "as-test-user.sh: could not remove all of the stale copy $checkouts/$other" >&2
    rm -f "$(lock_file "$other")"
  )
done < <(as_user sh -c 'mkdir -p -- "$0" && cd -- "$0" && for record in *.origin; do
           [ ! -f "$record" ] || printf "%s\t%s\n" "${record%.origin}" "$(head -n 1 -- "$record")"; done' "$checkouts")

# The copy: its record written, all but its build folders removed (and the lock an earlier version of this script
# kept in the user's folder), then the tracked files and the installed packages come as root's tar stream, which
# the user unpacks. The modification times come along, so the kept build folders rebuild only what changed.
if ! printf '%s\n' "$PWD" |
  as_user_reading sh -c 'tee -- "$0.origin" >/dev/null && mkdir -p -- "$0" && rm -f -- "$0.lock" &&
                         find "$0" -mindepth 1 -maxdepth 1 ! -name "build*" -exec rm -rf {} +' "$copy"; then
  fail "could not prepare the copy $copy as $user"
fi
packages=()
while IFS= read -r -d '' lockfile; do
  # npm ci installs each lockfile's packages beside it (scripts/install-deps.sh); a linked folder is copied whole.
  [ ! -d "$(dirname "$lockfile")/node_modules" ] || packages+=("$(dirname "$lockfile")/node_modules/.")
done < <(git ls-files -z -- '*package-lock.json')
# --recursion names the folders it applies to, and tar refuses it with none after it (no packages installed).
[ "${#packages[@]}" -eq 0 ] || packages=(--recursion "${packages[@]}")
# A tracked file deleted in the checkout is left out (--ignore-failed-read: root reads every file that is there).
if ! git ls-files -z | tar --null --ignore-failed-read -cf - --no-recursion -T - "${packages[@]}" |
  as_user_reading tar -C "$copy" -xf -; then
  fail "could not copy the checkout's tracked files and packages to $copy (is $PWD a git checkout?)"
fi
# The checks that list the tracked files ask git (scripts/format.sh), and root's .git stays behind: the user makes
# the copy a repository of its own whose index holds what came, the tracked files (the packages are ignored).
if ! as_user sh -c 'cd -- "$0" && rm -rf .git && git init -q && git add -A' "$copy"; then
  fail "could not index the copy $copy as $user"
fi

# The user packs its artifacts folder (a link there is packed as a link, never followed); root unpacks the stream
# into a folder only root can enter (scripts/unpack_artifacts.py: plain files and folders only, root's, with plain
# modes, nothing outside that folder, the size and time bounded) and then moves them into the emptied artifacts
# folder. Returns non-zero when the artifacts could not all be brought back.
bring_back_artifacts() {
  local found
  found="$(as_user sh -c 'if [ -L "$0" ]; then echo link; elif [ -d "$0" ]; then echo folder;
                          elif [ -e "$0" ]; then echo other; else echo none; fi' "$copy/artifacts")" || return 1
  case "$found" in
    none) return 0 ;;
    folder) ;;
    *) echo "as-test-user.sh: the run's artifacts ($copy/artifacts) are not a folder: nothing brought back" >&2
       return 1 ;;
  esac
  local incoming user_command brought=0
  incoming="$(mktemp -d "$artifacts/.incoming.XXXXXX")" || return 1
  # Debian's interpreter, isolated from root's environment: it runs as root. It runs the user's tar from /.
  user_command_with helper_environment tar -C "$copy" -cf - artifacts
  /usr/bin/python3 -I scripts/unpack_artifacts.py "$incoming" "$artifacts_limit" "$artifacts_wait" -- \
    "${user_command[@]}" {lock}>&- || brought=1
  find "$incoming" -mindepth 1 -maxdepth 1 -exec mv -t "$artifacts" -- {} + && rmdir "$incoming" || brought=1
  return "$brought"
}

# The command's status is what this script returns. Artifacts that could not be brought back are reported; they
# change the status only of a run that passed, which would otherwise leave CI without its record unnoticed.
finish() {
  local status=$?
  if ! bring_back_artifacts; then
    if [ "$status" -eq 0 ]; then
      echo "as-test-user.sh: THE COMMAND PASSED, BUT ITS ARTIFACTS COULD NOT ALL BE BROUGHT BACK to $artifacts" \
        "(above: why); failing the run" >&2
      status=1
    else
      echo "as-test-user.sh: the artifacts could not all be brought back to $artifacts (above: why);" \
        "the command's own status, $status, is kept" >&2
    fi
  fi
  exit "$status"
}
trap finish EXIT
echo "== running as $user in $copy"
# Waited for in the background: a signal to this script then stops the user's side at once (a trap runs only after the
# foreground command it waits for has ended).
user_command_with command_environment /bin/sh -c 'cd -- "$0" && exec "$@"' "$copy" "$@"
(trap - INT QUIT && cd / && exec "${users_side[@]}" -- "${user_command[@]}") {lock}>&- &
user_side=$!
status=0
wait "$user_side" || status=$?
user_side=""
exit "$status"
