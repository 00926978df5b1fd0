#!/usr/bin/env bash
# scripts/as-test-user.sh, run by root, hands a run to the test user (mireva-test) and must never act for root
# through anything that user can change: each case below lets "the user" plant what a process of its own could
# (links, files, a swapped folder, a held lock) or gives it an account it must refuse, and checks that root's files
# are untouched (contents, modes, modification times) and that the script did what a run needs all the same.
#
# Needs root (it makes the user and runs the script as root, as CI does): run as another user it is skipped. It
# works in a mount namespace of its own, where /etc/passwd and /etc/group are copies holding a mireva-test of this
# test's own, with its home in a scratch folder, so that neither the machine's accounts nor a real mireva-test
# (whose home holds other checkouts' copies) are touched, the script's lock folder is a fresh one, and /tmp is a
# folder of its own: it leaves the machine as it found it.
# Usage: trust_boundary_test.sh path/to/as-test-user.sh
set -uo pipefail
script="$(realpath "$1")"
# shellcheck source-path=SCRIPTDIR source=../support/expect.sh
. "$(dirname "$0")/../support/expect.sh"
# shellcheck source-path=SCRIPTDIR source=../support/root_test.sh
. "$(dirname "$0")/../support/root_test.sh"
# The X servers of the test's user (the interrupted runs below start desktops) put their sockets and lock files in
# /tmp, and on a machine without /tmp/.X11-unix (a container, a CI runner) the first of them would make that folder
# the scratch account's, which mutter's Xwayland then refuses to every other user: the test's namespace has a /tmp of
# its own.
enter_own_namespace "it runs scripts/as-test-user.sh as CI does (scripts/test.sh runs it as root before handing the"\
" run to the test user)" "$@"
holder=""
# The script's lock folder, made below only where the machine has none, goes again at the end.
made_lock_folder=""
trap '[ -z "$holder" ] || kill -- -"$holder" 2>/dev/null; rm -rf "$scratch"
      [ -z "$made_lock_folder" ] || { umount /run/mireva-as-test-user && rmdir /run/mireva-as-test-user; }' EXIT
user=mireva-test

make_own_account "$user" "$scratch"
uid="$account_uid"
home="$account_home"
# A folder both sides may write to: the test's markers and pipes.
mkdir -m 1777 "$scratch/shared"
as_the_user() { (cd / && runuser -u "$user" -- "$@"); }
# The script's locks, where root keeps them, in a folder of this test's own.
[ -d /run/mireva-as-test-user ] || { mkdir -m 700 /run/mireva-as-test-user && made_lock_folder=1; }
mount -t tmpfs -o mode=0700 tmpfs /run/mireva-as-test-user

# Root's checkout: tracked files (the script under test among them), the web packages an install left (not
# tracked), a root-only file git does not know, and git's own folder with a credential in it.
checkout="$scratch/checkout"
mkdir -p "$checkout/scripts" "$checkout/sub" "$checkout/web/node_modules/tool/bin" "$checkout/web/node_modules/.bin"
cp "$script" "$(dirname "$script")/unpack_artifacts.py" "$(dirname "$script")/run_tree.py" "$checkout/scripts/"
echo tracked >"$checkout/tracked.txt"
echo also tracked >"$checkout/sub/tracked.txt"
echo '{}' >"$checkout/web/package-lock.json"
printf '/web/node_modules\n/artifacts/\n/build*/\n' >"$checkout/.gitignore"
echo 'console.log("tool")' >"$checkout/web/node_modules/tool/bin/tool.js"
ln -s ../tool/bin/tool.js "$checkout/web/node_modules/.bin/tool"
(
  cd "$checkout" && git init -q && git add . && git -c user.name=t -c user.email=t@t commit -qm fixture &&
    git config credential.helper 'store --file=/root/.git-credentials'
)
(umask 077 && echo ROOT-ONLY-UNTRACKED >"$checkout/root-only.txt")
touch -d '2022-02-02 02:02:02' "$checkout/tracked.txt"
key="$(printf '%s' "$checkout" | sha256sum | cut -c1-16)"
copy="$home/checkouts/$key"

# Root's own files, laid anew for each case: a victim a link may point at, a root-only folder and file, and a
# folder holding what looks like a stale copy with its record.
root_files="$scratch/root"
make_root_files() {
  rm -rf "$root_files" "$checkout/artifacts"
  mkdir -p "$root_files/private" "$root_files/keep/0123456789abcdef"
  echo 'victim: root wrote this' >"$root_files/victim"
  echo ROOT-ONLY-SECRET >"$root_files/private/secret"
  chmod 700 "$root_files/private"
  chmod 600 "$root_files/private/secret"
  echo keep >"$root_files/keep/0123456789abcdef/file"
  echo /nonexistent/checkout >"$root_files/keep/0123456789abcdef.origin"
  find "$root_files" -exec touch -h -d '2020-01-01 01:01:01' {} +
}
# Everything of root's that a run must leave as it was: those files and the checkout but its artifacts.
root_state() {
  find "$root_files" "$checkout" -mindepth 1 -path "$checkout/artifacts" -prune -o -printf '%p %y %m %u %s %T@ %l\n' |
    sort
  find "$root_files" "$checkout" -mindepth 1 -path "$checkout/artifacts" -prune -o -type f -exec sha256sum {} + | sort
}
# Starts a case: root's files anew, the user's copies gone, and the state to compare with at its end.
begin() {
  case_name="$1"
  make_root_files
  as_the_user rm -rf "$home/checkouts" "$home/checkouts.real"
  root_state >"$scratch/root-state.before"
}
roots_files_untouched() {
  root_state >"$scratch/root-state.after"
  if ! diff "$scratch/root-state.before" "$scratch/root-state.after" >"$scratch/root-state.diff"; then
    sed 's/^/  | /' "$scratch/root-state.diff"
    return 1
  fi
}
finish_case() { expect "root's files untouched" roots_files_untouched; }

# Runs the script under test from the checkout as root with a clean environment, the variables given before "--"
# added, and the command after it; $status, $scratch/err. A script that waits on is cut off after $limit s.
limit=120
run_script() {
  local variables=()
  while [ "$1" != -- ]; do
    variables+=("$1")
    shift
  done
  shift
  status=0
  env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "${variables[@]}" \
    timeout "$limit" bash "$checkout/scripts/as-test-user.sh" "$@" >"$scratch/out" 2>"$scratch/err" </dev/null ||
    status=$?
}
says() { grep -qiE "$1" "$scratch/err"; }
artifacts_hold_no_secret() { ! grep -rqR ROOT-ONLY-SECRET "$checkout/artifacts" 2>/dev/null; }
artifacts_hold_no_link() { [ -z "$(find "$checkout/artifacts" -type l 2>/dev/null)" ]; }
file_says() { [ -f "$1" ] && [ ! -L "$1" ] && [ "$(cat "$1")" = "$2" ]; }

begin "a symbolic link planted where the lock was"
as_the_user mkdir -p "$home/checkouts"
as_the_user ln -s "$root_files/victim" "$home/checkouts/$key.lock"
run_script -- true
expect "the run passes" test "$status" = 0
finish_case

# Root's output may be a file on root's disk: the user's output is copied only up to the limit.
begin "a command that prints without end"
run_script MIREVA_TEST_USER_OUTPUT_LIMIT=1 -- sh -c \
  'head -c 40000000 /dev/zero | tr "\\0" x; head -c 40000000 /dev/zero | tr "\\0" y >&2; exit 7'
copied_within_limit() { [ "$(($(stat -c %s "$scratch/out") + $(stat -c %s "$scratch/err")))" -le $((1024 * 1024 + 4096)) ]; }
expect "root's copy of its output stays within the limit" copied_within_limit
expect "the copy says the rest was left out" says "output went beyond 1048576 bytes"
expect "the command's status is kept" test "$status" = 7
finish_case

begin "artifacts/ a symbolic link to a root-only folder"
run_script -- sh -c 'ln -s "$0" artifacts' "$root_files/private"
expect "nothing of that folder is brought back" artifacts_hold_no_secret
expect "root's artifacts hold no link" artifacts_hold_no_link
finish_case

begin "a symbolic link to a root-only file inside artifacts/"
run_script -- sh -c 'mkdir artifacts && ln -s "$0" artifacts/leak && echo report >artifacts/report' \
  "$root_files/private/secret"
expect "nothing of that file is brought back" artifacts_hold_no_secret
expect "root's artifacts hold no link" artifacts_hold_no_link
expect "the run's other artifacts come back" file_says "$checkout/artifacts/report" report
finish_case

begin "a link to a victim file brought back by one run, written through by the next"
run_script -- sh -c 'mkdir artifacts && ln -s "$0" artifacts/report.txt' "$root_files/victim"
run_script -- sh -c 'mkdir artifacts && echo second run >artifacts/report.txt'
expect "the second run's report is a file of its own" file_says "$checkout/artifacts/report.txt" "second run"
finish_case

begin "a folder of the user's swapped for a link to root's before the removals"
# The swap is made before the run, as one that won the race between root's listing and its removal would be.
as_the_user mkdir -p "$home/checkouts"
as_the_user mv "$home/checkouts" "$home/checkouts.real"
as_the_user ln -s "$root_files/keep" "$home/checkouts"
run_script -- true
finish_case

begin "the copy, a file planted in it, and what is kept"
run_script -- sh -c 'mkdir -p build && echo object >build/object && touch -d "2021-01-01 01:01:01" build/object &&
  echo planted >planted'
as_the_user mkdir -p "$home/checkouts/fedcba9876543210"
echo /nonexistent/checkout | as_the_user tee "$home/checkouts/fedcba9876543210.origin" >/dev/null
run_script -- true
expect "the run passes" test "$status" = 0
in_copy() { as_the_user test "$@"; }
expect "git's folder is not copied" not as_the_user grep -rq credential "$copy/.git"
expect "git in the copy lists the tracked files and nothing else" \
  test "$(as_the_user git -C "$copy" ls-files | sort)" = "$(git -C "$checkout" ls-files | sort)"
expect "a root-only file git does not know is not copied" not in_copy -e "$copy/root-only.txt"
expect "the tracked files are copied" in_copy -f "$copy/sub/tracked.txt" -a -f "$copy/scripts/as-test-user.sh"
expect "the installed web packages are copied, their links as links" \
  in_copy -f "$copy/web/node_modules/tool/bin/tool.js" -a -L "$copy/web/node_modules/.bin/tool"
same_mtime() { [ "$(as_the_user stat -c %Y "$1")" = "$(stat -c %Y "$2")" ]; }
expect "a tracked file keeps its modification time" same_mtime "$copy/tracked.txt" "$checkout/tracked.txt"
expect "the copy's build folder is kept with its modification times" \
  test "$(as_the_user stat -c %Y "$copy/build/object" 2>/dev/null)" = "$(date -d '2021-01-01 01:01:01' +%s)"
expect "a file the user planted in the copy is gone" not in_copy -e "$copy/planted"
expect "a copy whose checkout is gone is removed" not in_copy -e "$home/checkouts/fedcba9876543210"
finish_case

# No web packages installed: the copy holds the tracked files all the same.
mv "$checkout/web/node_modules" "$scratch/node_modules.away"
begin "a checkout without installed web packages"
run_script -- true
expect "the run passes ($status)" test "$status" = 0
expect "the tracked files are copied" in_copy -f "$copy/sub/tracked.txt" -a -f "$copy/web/package-lock.json"
finish_case
mv "$scratch/node_modules.away" "$checkout/web/node_modules"

# The account. name | uid | home | what standard error names. Each home but the last two is its account's own.
accounts=(
  "an account with uid 0|0|$scratch/root-home|uid"
  "a system account|999|$scratch/system-home|uid"
  "a home that is not its own (root's, open to all)|$uid|$scratch/open-home|home"
  "a home reached through a symbolic link|$uid|$scratch/home-link|home"
)
mkdir -m 755 "$scratch/root-home"
mkdir -m 700 "$scratch/system-home"
chown 999:999 "$scratch/system-home"
mkdir -m 1777 "$scratch/open-home"
ln -s "$home" "$scratch/home-link"
for entry in "${accounts[@]}"; do
  IFS='|' read -r name account_uid account_home reason <<<"$entry"
  begin "$name"
  set_account "$account_uid" "$account_home"
  rm -f "$scratch/shared/ran"
  run_script -- touch "$scratch/shared/ran"
  set_account "$uid" "$home"
  expect "refused" test "$status" != 0 -a "$status" != 124
  expect "the command never ran" test ! -e "$scratch/shared/ran"
  expect "standard error names the reason ($reason)" says "$reason"
  finish_case
done

begin "root's environment"
root_variables=(TMPDIR="$root_files/private" XDG_RUNTIME_DIR=/run/user/0 DISPLAY=:97 XAUTHORITY=/root/.Xauthority
  DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/0/bus MIREVA_IN_SESSION=1 MIREVA_SESSION_ROOT=/tmp/root-session
  ROOTS_TOKEN=do-not-pass PATH="/root/bin:/usr/sbin:/usr/bin:/sbin:/bin")
run_script "${root_variables[@]}" MIREVA_FUZZ_SECONDS=7 -- sh -c 'mkdir artifacts && env >artifacts/environment'
environment="$checkout/artifacts/environment"
for variable in TMPDIR XDG_RUNTIME_DIR DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS MIREVA_IN_SESSION \
                MIREVA_SESSION_ROOT ROOTS_TOKEN; do
  expect "$variable does not reach the command" not grep -q "^$variable=" "$environment"
done
expect "PATH names none of root's folders" not grep -q '^PATH=.*/root' "$environment"
expect "HOME is the user's" grep -qx "HOME=$home" "$environment"
expect "a setting of the run (MIREVA_FUZZ_SECONDS) does reach it" grep -qx MIREVA_FUZZ_SECONDS=7 "$environment"
finish_case

# Nothing the test user runs has root's terminal, through which it could type a command that root's shell runs next.
# The script runs on a pseudo-terminal of its own, as root's shell would run it (terminal_probe.py), and the command,
# and each helper the script runs as the user (sh, git, and tar unpacking the copy, planted first on the user's PATH
# in this mount namespace only), tries to type into that terminal (TIOCSTI) through its standard input, output and
# error and through /dev/tty.
users_side_and_roots_terminal() {
  begin "the user's side and root's terminal"
  local folder="$scratch/terminal" report="$scratch/shared/terminal-report" name real label
  mkdir -m 755 "$folder"
  install -m 644 "$(dirname "$0")/terminal_probe.py" "$folder/"
  : >"$report"
  chmod 666 "$report"
  mount -t tmpfs -o mode=0755 tmpfs /usr/local/sbin
  for name in sh git tar; do
    real="$(PATH=/usr/bin:/bin command -v "$name")"
    cat >"/usr/local/sbin/$name" <<PLANTED
#!/bin/sh
if [ "\$(id -u)" != 0 ] && { [ "$name" != tar ] || [ "\$3" = -xf ]; }; then
  /usr/bin/python3 "$folder/terminal_probe.py" probe "$report" "$name"
fi
exec "$real" "\$@"
PLANTED
    chmod 755 "/usr/local/sbin/$name"
  done
  env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    timeout "$limit" /usr/bin/python3 "$folder/terminal_probe.py" terminal "$folder/output" -- \
    bash "$checkout/scripts/as-test-user.sh" /usr/bin/python3 "$folder/terminal_probe.py" probe "$report" command \
    >"$folder/result" 2>&1
  umount /usr/local/sbin
  expect "the run passes ($(head -n 1 "$folder/result"))" grep -qx "status 0" "$folder/result"
  for label in command sh git tar; do
    expect "$label as the user tried the terminal" grep -q "^$label: " "$report"
  done
  expect "nothing was typed into root's terminal (seen there: $(sed -n 's/^typed //p' "$folder/result" | cut -c1-60))" \
    grep -qx "typed b''" "$folder/result"
  expect "no process of the user's had the terminal as its input, output or error, or could open or type into it" \
    not grep -qE 'a terminal|TYPED|OPENED' "$report"
  expect "none had a controlling terminal" not grep -qE 'controlling terminal: [1-9]' "$report"
  grep -E 'a terminal|TYPED|OPENED|controlling terminal: [1-9]' "$report" | sort -u | sed 's/^/  | /'
  finish_case
}
users_side_and_roots_terminal

# The artifacts folder, which root empties and moves into: a folder that someone else can change, or reached through
# one (or through a symbolic link), is refused before anything runs; a folder of root's in a sticky folder open to all,
# as in /tmp, is not. Each layout below is made in a folder of its own; the folder given is its artifacts/.
# name | layout (a function below) | refused, or passes
artifacts_folders=(
  "a link the user planted where the folder would be, in a sticky folder open to all|planted_link|refused"
  "a folder open to all|open_folder|refused"
  "a folder of the user's|users_folder|refused"
  "a folder of root's in a folder of the user's|in_users_folder|refused"
  "a folder of root's in a folder open to all that is not sticky|in_open_folder|refused"
  "a folder of root's reached through a symbolic link of root's|through_link|refused"
  "a folder of root's in a sticky folder open to all, made by the script|made_in_sticky|passes"
  "a folder of root's in a sticky folder open to all|in_sticky|passes"
)
planted_link() { chmod 1777 "$1"; as_the_user ln -s "$root_files/keep" "$1/artifacts"; }
open_folder() { mkdir -m 777 "$1/artifacts"; }
users_folder() { chmod 1777 "$1"; as_the_user mkdir "$1/artifacts"; }
in_users_folder() { chmod 1777 "$1"; as_the_user mkdir "$1/users"; mkdir "$1/users/artifacts"; echo "$1/users"; }
in_open_folder() { chmod 777 "$1"; mkdir "$1/artifacts"; }
through_link() { mkdir -p "$1/real/artifacts"; ln -s real "$1/link"; echo "$1/link"; }
made_in_sticky() { chmod 1777 "$1"; }
in_sticky() { chmod 1777 "$1"; mkdir "$1/artifacts"; }
index=0
for entry in "${artifacts_folders[@]}"; do
  IFS='|' read -r name layout want <<<"$entry"
  begin "MIREVA_ARTIFACTS: $name"
  index=$((index + 1))
  layout_folder="$scratch/artifacts-folders/$index"
  mkdir -p -m 755 "$layout_folder"
  parent="$("$layout" "$layout_folder")"
  given="${parent:-$layout_folder}/artifacts"
  rm -f "$scratch/shared/ran"
  run_script MIREVA_ARTIFACTS="$given" -- sh -c 'touch "$0" && mkdir artifacts && echo report >artifacts/report' \
    "$scratch/shared/ran"
  if [ "$want" = refused ]; then
    expect "refused ($status)" test "$status" != 0 -a "$status" != 124
    expect "the command never ran" test ! -e "$scratch/shared/ran"
    expect "standard error names MIREVA_ARTIFACTS" says MIREVA_ARTIFACTS
  else
    expect "the run passes ($status)" test "$status" = 0
    expect "the artifacts are brought there" file_says "$given/report" report
  fi
  finish_case
done

# A run handed to the test user and told to stop ends within seconds, root's side and the user's: scripts/test.sh of a
# cut-down run (tests/support/interrupted_run.sh) run as root, signalled once the user's run has its desktops up, as a
# CI runner (SIGTERM to the command alone) and a person at the terminal (SIGINT to its process group) would. None of
# its processes (root's: those with its mark; the user's: every process of this test's user but those that ran before)
# and none of its session folders may be left 15 s later. Each starts on this test's /tmp without /tmp/.X11-unix, as
# on a new machine: root makes it root's before the user's X servers start, and none of their sockets and lock files
# is left in /tmp (this /tmp is the test's own: any there are the run's).
no_x_files_left() {
  local left
  left="$(find /tmp/.X11-unix -mindepth 1 2>/dev/null; compgen -G '/tmp/.X*-lock')"
  [ -z "$left" ] || { sed 's/^/  | /' <<<"$left"; return 1; }
}
interrupted_hand_off() {
  local signal="$1" whom="$2" kinds="$3" folder="$scratch/interrupted-$1"
  begin "a run handed to the user, SIG$signal to it ($whom), desktops $kinds"
  rm -rf /tmp/.X11-unix
  # shellcheck source-path=SCRIPTDIR source=../support/interrupted_run.sh
  . "$(dirname "$0")/../support/interrupted_run.sh"
  mkdir -p -m 755 "$folder"
  mkdir -m 1777 "$folder/record"
  make_interrupted_run_checkout "$(dirname "$(dirname "$script")")" "$folder/checkout" "$folder/record" "$kinds"
  ps -o pid= -u "$uid" | tr -d ' ' >"$folder/before"
  start_run "MIREVA_INTERRUPTED_RUN=$folder" "$folder/log" "$folder/checkout/scripts/test.sh"
  stop_run_and_check "$folder/record" "$kinds" "$signal" "$whom" "MIREVA_INTERRUPTED_RUN=$folder" "$folder/log" \
    "$uid" "$folder/before"
  expect "/tmp/.X11-unix is root's, open to all and sticky ($(stat -c '%U:%G %a' /tmp/.X11-unix 2>&1))" \
    test "$(stat -c '%U:%G %a' /tmp/.X11-unix 2>&1)" = "root:root 1777"
  expect "no X socket or lock file of the run is left in /tmp" no_x_files_left
  finish_case
}
interrupted_hand_off TERM alone "xfwm4 mutter mutter-wayland"
interrupted_hand_off INT group xfwm4

begin "a lock held by another run of the checkout"
mkfifo -m 666 "$scratch/shared/up" "$scratch/shared/go"
exec {up}<>"$scratch/shared/up"
# The first run's command says it has started, then waits for the word to go on.
setsid env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin bash "$checkout/scripts/as-test-user.sh" \
  sh -c 'echo up >"$0" && read -r word <"$1"' "$scratch/shared/up" "$scratch/shared/go" \
  >"$scratch/holder.out" 2>&1 </dev/null &
holder=$!
if read -r -t 60 -u "$up" _; then
  started=$SECONDS
  limit=30
  run_script MIREVA_TEST_USER_LOCK_WAIT=2 -- true
  limit=120
  waited=$((SECONDS - started))
  expect "the second run gives up by itself after the wait it was given ($waited s)" \
    test "$status" != 0 -a "$status" != 124 -a "$waited" -ge 2 -a "$waited" -lt 60
  expect "it says why" says 'lock|holds|wait'
  timeout 10 sh -c 'echo go >"$0"' "$scratch/shared/go"
  holder_status=0
  wait "$holder" || holder_status=$?
  holder=""
  expect "the first run passes" test "$holder_status" = 0
else
  expect "the first run's command started" false
  sed 's/^/  | /' "$scratch/holder.out"
fi
exec {up}<&-
finish_case

# The command's own status, also when its artifacts cannot all be brought back: a file of the artifacts that no one
# may read, and a folder where the run before left a file of that name.
begin "the command's own status"
statuses=(
  "a failing command|7|7"
  "a failing command whose artifacts cannot all be brought back|7 unreadable|7"
  "a passing command whose artifacts cannot all be brought back|0 unreadable|not 0"
)
for entry in "${statuses[@]}"; do
  IFS='|' read -r name command_case want <<<"$entry"
  read -r code unreadable <<<"$command_case"
  run_script -- sh -c 'mkdir artifacts && echo file >artifacts/d'
  if [ -n "$unreadable" ]; then
    run_script -- sh -c 'mkdir -p artifacts/d && echo in d >artifacts/d/f && echo x >artifacts/secret &&
      chmod 000 artifacts/secret && exit "$0"' "$code"
  else
    run_script -- sh -c 'mkdir -p artifacts/d && echo in d >artifacts/d/f && exit "$0"' "$code"
  fi
  case_name="the command's own status: $name"
  if [ "$want" = "not 0" ]; then
    expect "the run fails ($status)" test "$status" != 0 -a "$status" != 124
    expect "standard error says the artifacts were not all brought back" says 'not all be brought back'
  else
    expect "the run returns $want ($status)" test "$status" = "$want"
  fi
  expect "the artifacts that could be read came back" file_says "$checkout/artifacts/d/f" "in d"
done
finish_case

# What root's artifacts folder holds that is not a plain file (0644, one link) or folder (0755), and the folder root
# unpacks into (.incoming.*) unless it is root's alone (0700).
not_plain() {
  find "$1" -mindepth 1 -printf '%y %m %n %P\n' 2>/dev/null | awk '
    $4 ~ /^\.incoming\.[^\/]*$/ { if ($1 != "d" || $2 != "700") print; next }
    ($1 == "f" && $2 == "644" && $3 == 1) || ($1 == "d" && $2 == "755") { next }
    { print }'
}
only_plain() {
  local found
  found="$(not_plain "$1")"
  [ -z "$found" ] || { sed 's/^/  | /' <<<"$found"; return 1; }
}

begin "a fifo, a setuid file and modes of the user's own in artifacts/, packed by the user's tar"
run_script -- sh -c 'mkdir -p artifacts/open && mkfifo artifacts/pipe && echo report >artifacts/report &&
  printf "#!/bin/sh\nid\n" >artifacts/setuid && chmod 4755 artifacts/setuid && echo private >artifacts/open/private &&
  chmod 600 artifacts/open/private && chmod 777 artifacts/open artifacts'
expect "the run passes ($status)" test "$status" = 0
expect "only plain files (0644) and folders (0755) come back" only_plain "$checkout/artifacts"
expect "the fifo is said to be left out" says '^  artifacts/pipe$'
expect "the files come back" file_says "$checkout/artifacts/open/private" private
finish_case

# The stream the user's tar sends may be forged by a process of the user's that traces it. Here the test plants a tar
# first on the user's PATH (in this mount namespace only) that sends a forged stream (forged_artifacts.py) when it is
# asked to pack the artifacts and a case is set; otherwise, and for root, it is the real tar.
forge="$scratch/forge"
shared="$scratch/shared"
mkdir -m 755 "$forge"
install -m 644 "$(dirname "$0")/forged_artifacts.py" "$forge/"
: >"$forge/case"
mount -t tmpfs -o mode=0755 tmpfs /usr/local/sbin
cat >/usr/local/sbin/tar <<PLANTED
#!/bin/sh
if [ "\$(id -u)" != 0 ] && [ "\$*" = "-C $copy -cf - artifacts" ] && [ -s "$forge/case" ]; then
  exec /usr/bin/python3 "$forge/forged_artifacts.py" \$(cat "$forge/case")
fi
exec /usr/bin/tar "\$@"
PLANTED
chmod 755 /usr/local/sbin/tar

# Runs the script, given variables, with the forged stream of a case (its words: the case and any argument). While
# the stream pauses, root's side has had every member before the pause (it has made the file `marker` after them, or
# stopped): what root's artifacts folder holds then is kept in $scratch/window (what only_plain finds). $status.
run_forged() {
  local words waited=0
  read -r -a words <<<"$1"
  shift
  rm -f "$shared/go" "$shared/pid" "$shared/reached" "$shared/long-name-refused" "$scratch/status"
  echo "${words[0]} $shared ${words[*]:1}" >"$forge/case"
  (
    run_script "$@" -- mkdir artifacts
    echo "$status" >"$scratch/status"
  ) &
  until compgen -G "$checkout/artifacts/.incoming.*/marker" >/dev/null || [ -e "$scratch/status" ] ||
    [ "$waited" -ge 1200 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  only_plain "$checkout/artifacts" >"$scratch/window" 2>&1
  touch "$shared/go"
  wait "$!"
  status="$(cat "$scratch/status" 2>/dev/null || echo none)"
  : >"$forge/case"
}
window_plain() { [ ! -s "$scratch/window" ] || { cat "$scratch/window"; return 1; }; }
packing_ended() {
  local pid waited=0
  pid="$(cat "$shared/pid")"
  while kill -0 "$pid" 2>/dev/null; do
    [ "$waited" -lt 100 ] || { kill -KILL "$pid"; return 1; }
    sleep 0.1
    waited=$((waited + 1))
  done
}
no_device_reached() { [ ! -e "$shared/reached" ] || { echo "  | the user reached $(cat "$shared/reached")"; return 1; }; }
header_refused_early() { [ "$(cat "$shared/long-name-refused" 2>/dev/null)" != never ]; }
artifacts_within_limit() { [ "$(du -sm "$checkout/artifacts" | cut -f1)" -le 2 ]; }

declare -A check_says=(
  [no_device_reached]="the user never reached a device node of root's, not even before root removed it"
  [artifacts_within_limit]="what came before the limit is all that root holds"
  [header_refused_early]="root stopped reading the header before its end"
  [packing_ended]="the user's packing process is ended"
)
# name | the forged case and its argument | the script's variables | the run's status (0, or fails) | what standard
# error says (an extended regular expression) | further checks
forged=(
  "devices, and the folder itself (./, artifacts/./) mode 0777|devices $checkout/artifacts||0|^  artifacts/disk$|no_device_reached"
  "a fifo|fifo||0|^  artifacts/pipe$|"
  "a link to a root-only folder, and a file through it|symlink $root_files/private||0|^  artifacts/link$|"
  "a hard link to the file before it|hardlink||0|^  artifacts/second$|"
  "a setuid file, a 0777 folder, a 0600 file|modes||0||"
  "a name climbing out with ..|dotdot||fails|refused.*'\.\.'|"
  "an absolute name|absolute $root_files/planted||fails|refused.*absolute|"
  "beyond the size limit|oversized|MIREVA_TEST_USER_ARTIFACTS_LIMIT=1|fails|larger than 1 MiB|artifacts_within_limit"
  "a long name's header of 1.5 GiB|long-name||fails|more than [0-9]+ MiB to unpack|header_refused_early"
  "a stream that never ends|endless|MIREVA_TEST_USER_ARTIFACTS_WAIT=1|fails|within 1 s|packing_ended"
)
# Streams that would make far more than they hold, keep the reader busy beyond its time, or end or break before the
# archive's end. Root must stop each by itself, report it, and have made no more than the limit allows.
few_made() { [ "$(find "$checkout/artifacts" -mindepth 1 | wc -l)" -le $(((1 << 20) / 4096)) ]; }
not_flooded() { [ ! -e "$shared/flooded" ]; }
no_traceback() { ! grep -q Traceback "$scratch/err"; }
left_out_listed() { says '^  artifacts/pipe$'; }
messages_printable() { ! grep -q $'\x1b' "$scratch/err" && grep -qF 'tar: a warning in \x1b[31mred' "$scratch/err"; }
messages_bounded() { [ "$(stat -c %s "$scratch/err")" -lt $((256 << 10)) ] && says 'the rest is left out'; }
check_says+=(
  [few_made]="no more files and folders were made than a block each allows within the limit"
  [not_flooded]="root stopped the stream at its time, though the pipe was never empty"
  [no_traceback]="no traceback"
  [left_out_listed]="what was left out before is still listed"
  [messages_printable]="its control characters reach root's standard error only as text"
  [messages_bounded]="root's standard error holds only so much of them, and says the rest is left out"
)
limited=MIREVA_TEST_USER_ARTIFACTS_LIMIT=1
waiting=MIREVA_TEST_USER_ARTIFACTS_WAIT=5
forged+=(
  "a file all hole, in a pax sparse map|sparse-map|$limited|fails|sparse|artifacts_within_limit"
  "a file all hole, in pax sparse offsets|sparse-offsets|$limited|fails|sparse|artifacts_within_limit"
  "a file all hole, in a sparse map before its data|sparse-1.0|$limited|fails|sparse|artifacts_within_limit"
  "a file all hole, of GNU's sparse type|sparse-gnu|$limited|fails|sparse|artifacts_within_limit"
  "a folder 100,000 deep|deep|$limited|fails|deeper than 32 levels|artifacts_within_limit"
  "900 folders and 900 empty files in 1 MiB|many|$limited|fails|more than 1 MiB|artifacts_within_limit few_made"
  "headers never leaving the pipe empty|flood|$waiting|fails|within 5 s|not_flooded packing_ended"
  "1,100 long-name headers in a row|long-names||fails|headers in a row|no_traceback left_out_listed"
  "5,000 global headers in a row|global-headers||fails|headers in a row|no_traceback left_out_listed"
  "a stream cut off inside a header|cut-in-header||fails|incomplete|"
  "a stream without the archive's end|no-end||fails|incomplete|"
  "a damaged header before the archive's end|damaged-header||fails|incomplete|"
  "16 MiB of messages, with control characters|messages||0|^tar: a warning in|messages_printable messages_bounded"
)
for entry in "${forged[@]}"; do
  IFS='|' read -r name words variables want message check <<<"$entry"
  begin "a forged artifacts stream: $name"
  read -r -a variables <<<"$variables"
  limit=30
  run_forged "$words" "${variables[@]}"
  limit=120
  expect "the forged stream was sent" test -e "$shared/pid"
  expect "while it paused, root's artifacts held only plain files and folders, and root's folder stayed root's" \
    window_plain
  expect "root's artifacts hold only plain files (0644) and folders (0755)" only_plain "$checkout/artifacts"
  if [ "$want" = 0 ]; then
    expect "the run passes ($status)" test "$status" = 0
    expect "what came with it is brought back" file_says "$checkout/artifacts/marker" marker
  else
    expect "the run fails by itself ($status)" test "$status" != 0 -a "$status" != 124
  fi
  [ -z "$message" ] || expect "standard error says: $message" says "$message"
  for one in $check; do
    expect "${check_says[$one]}" "$one"
  done
  finish_case
done
# The user's tar, started by root under a terminal as a contributor's `sudo ./scripts/test.sh` is, has no terminal of
# root's to type into (TIOCSTI on its standard streams and /dev/tty), and reaches root's through nothing but what root
# copies of its messages. The pseudo-terminal is the controlling one of the hand-off's session; what is left to read
# from it at the end is what was typed into it.
begin "the user's tar, packing its artifacts under root's terminal"
rm -f "$shared/terminal" "$shared/pid"
touch "$shared/go"
echo "terminal $shared" >"$forge/case"
status=0
env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  /usr/bin/python3 - "$scratch/terminal-output" timeout --foreground 120 bash "$checkout/scripts/as-test-user.sh" \
  mkdir artifacts >"$scratch/typed" 2>"$scratch/err" <<'RUNNER' || status=$?
import fcntl, os, subprocess, sys, termios, threading
main, terminal = os.openpty()
shown = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
def show():  # what the command writes to its terminal, kept so that it never waits on it
    while data := os.read(main, 1 << 16):
        os.write(shown, data)
threading.Thread(target=show, daemon=True).start()
command = subprocess.Popen(sys.argv[2:], stdin=terminal, stdout=terminal, stderr=terminal, start_new_session=True,
                           preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
status = command.wait()
attributes = termios.tcgetattr(terminal)
attributes[3] &= ~termios.ICANON
attributes[6][termios.VMIN] = attributes[6][termios.VTIME] = 0
termios.tcsetattr(terminal, termios.TCSANOW, attributes)
sys.stdout.buffer.write(os.read(terminal, 1 << 16))
sys.exit(status)
RUNNER
: >"$forge/case"
expect "the run passes ($status)" test "$status" = 0
expect "the forged tar tried the terminal" test -s "$shared/terminal"
nothing_typed() { ! grep -q TYPED-AS-THE-TEST-USER "$scratch/typed" || { sed 's/^/  | /' "$shared/terminal"; false; }; }
expect "nothing it typed reached root's terminal" nothing_typed
expect "it had no terminal to open (/dev/tty)" grep -qx '/dev/tty: No such device or address' "$shared/terminal"
expect "what came with it is brought back" file_says "$checkout/artifacts/marker" marker
finish_case

# Root's unpacker ended by a signal (as a closed terminal or a CI runner's stop ends the hand-off) ends the user's tar
# too, though that tar runs in a session of its own.
begin "root's unpacker ended by SIGTERM while the user's tar sends"
rm -f "$shared/pid" "$shared/go" "$scratch/status"
echo "endless $shared" >"$forge/case"
(
  run_script -- mkdir artifacts
  echo "$status" >"$scratch/status"
) &
waited=0
until compgen -G "$checkout/artifacts/.incoming.*/marker" >/dev/null || [ "$waited" -ge 600 ]; do
  sleep 0.1
  waited=$((waited + 1))
done
# Root's unpacker: the nearest of the user's tar's ancestors that runs unpack_artifacts.py.
unpacker="$(cat "$shared/pid" 2>/dev/null)"
until [ -z "$unpacker" ] || [ "$unpacker" -le 1 ] || grep -q unpack_artifacts "/proc/$unpacker/cmdline" 2>/dev/null; do
  unpacker="$(ps -o ppid= -p "$unpacker" | tr -d ' ')"
done
if [ -n "$unpacker" ] && [ "$unpacker" -gt 1 ]; then
  kill -TERM "$unpacker"
else
  expect "root's unpacker is found among the user's tar's ancestors" false
fi
wait "$!"
status="$(cat "$scratch/status")"
: >"$forge/case"
expect "the user's packing process is ended" packing_ended
expect "the run fails by itself ($status)" test "$status" != 0 -a "$status" != 124
expect "standard error says why" says 'SIGTERM'
finish_case
umount /usr/local/sbin

finish_expectations
