#!/usr/bin/env bash
# The machine's shared folders after the test command's root stage, on a /tmp as a new machine has it: empty, without
# /tmp/.X11-unix (a container, a CI runner, a chroot, where no tmpfiles rule made one at boot).
#   - The hand-off test (trust_boundary_test.sh, which scripts/test.sh runs through this one) leaves that /tmp as it
#     found it: its scratch account's X servers neither make /tmp/.X11-unix theirs nor leave sockets or lock files.
#   - A Wayland desktop (mutter with Xwayland) of the test user starts after it.
#   - Where /tmp/.X11-unix belongs to another user, scripts/with-session.sh (as the test user) and scripts/test.sh (as
#     root) say so, with the folder, its owner and the fix, run nothing and take nothing over; where it is missing,
#     test.sh as root makes it root's, open to all and sticky, before anything of the run starts.
#
# Needs root, as the hand-off test does: run as another user it is skipped. It works in a mount namespace of its own
# with that /tmp and with a test user of its own (tests/support/root_test.sh), so it leaves the machine as it was.
# Usage: new_machine_test.sh SOURCE_DIR
set -uo pipefail
source_dir="$(realpath "$1")"
# shellcheck source-path=SCRIPTDIR source=../support/expect.sh
. "$(dirname "$0")/../support/expect.sh"
# shellcheck source-path=SCRIPTDIR source=../support/root_test.sh
. "$(dirname "$0")/../support/root_test.sh"
# shellcheck source-path=SCRIPTDIR source=../support/interrupted_run.sh
. "$(dirname "$0")/../support/interrupted_run.sh"
enter_own_namespace "it runs the hand-off test, and scripts/test.sh as CI does" "$@"
trap 'rm -rf "$scratch"' EXIT
make_own_account mireva-test "$scratch"
mkdir -m 1777 "$scratch/shared"

# What /tmp holds but the test's own folder, each entry with its owner and mode, and the hand-off's lock folder in /run
# where there is one.
shared_folders_now() {
  find /tmp -mindepth 1 \( -path "$scratch" -prune \) -o -printf '%p %u:%g %m\n' | sort
  find /run/mireva-as-test-user -maxdepth 0 -printf '%p %u:%g %m\n' 2>/dev/null
}
shared_folders_as_before() {
  shared_folders_now >"$scratch/tmp.after"
  diff "$scratch/tmp.before" "$scratch/tmp.after" >"$scratch/tmp.diff" && return
  sed 's/^/  | /' "$scratch/tmp.diff"
  return 1
}

case_name="the hand-off test on a new machine's /tmp"
shared_folders_now >"$scratch/tmp.before"
status=0
bash "$source_dir/tests/test_user_script/trust_boundary_test.sh" "$source_dir/scripts/as-test-user.sh" || status=$?
expect "the hand-off test passes ($status)" test "$status" = 0
expect "/tmp holds what it held before (neither /tmp/.X11-unix nor an X socket or lock file), /run too" shared_folders_as_before

# The test user's side of a session: with-session.sh and what it runs, where the test user can read them.
mkdir -m 755 "$scratch/scripts"
install -m 755 "$source_dir/scripts/with-session.sh" "$source_dir/scripts/run_tree.py" \
  "$source_dir/scripts/x11-socket-folder.sh" "$scratch/scripts/"
# Runs a session of the test user's, with a clean environment and the variables given; $status, $scratch/err.
as_test_user_in_session() {
  status=0
  (cd / && env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "HOME=$account_home" "$@" \
    runuser -u "$account_name" -- timeout 240 bash "$scratch/scripts/with-session.sh" \
    sh -c 'touch "$0/ran"' "$scratch/shared") >"$scratch/out" 2>"$scratch/err" </dev/null || status=$?
}
says() { grep -qF -- "$1" "$scratch/err"; }
owner_of_x11() { stat -c '%u:%g %a' /tmp/.X11-unix 2>&1; }

case_name="a Wayland desktop of the test user after the hand-off test"
rm -f "$scratch/shared/ran"
as_test_user_in_session MIREVA_TEST_DESKTOP=mutter-wayland
expect "it starts and runs its command ($status)" test "$status" = 0 -a -e "$scratch/shared/ran"
[ "$status" = 0 ] || sed 's/^/  | /' "$scratch/err"

case_name="/tmp/.X11-unix of another user"
foreign=59990
while ! id_free "$foreign"; do foreign=$((foreign - 1)); done
rm -rf /tmp/.X11-unix
install -d -m 1777 -o "$foreign" -g "$foreign" /tmp/.X11-unix
rm -f "$scratch/shared/ran"
as_test_user_in_session
expect "with-session.sh as the test user stops ($status)" test "$status" != 0 -a "$status" != 124
expect "its command never ran" test ! -e "$scratch/shared/ran"
expect "it names the folder and its owner" says "with-session.sh: /tmp/.X11-unix belongs to an account this machine does not name (uid $foreign)"
expect "it says how to mend it" says "sudo chown root:root /tmp/.X11-unix && sudo chmod 1777 /tmp/.X11-unix"
expect "the folder is still that user's" test "$(owner_of_x11)" = "$foreign:$foreign 1777"

# scripts/test.sh as root, over a cut-down checkout whose hand-off test and hand-off only note what /tmp/.X11-unix was
# when they started; the hand-off also leaves the files named in the file "leave" to the test user in /tmp, as a test
# of the user's run could.
checkout="$scratch/checkout"
make_interrupted_run_checkout "$source_dir" "$checkout" "$scratch/shared" xfwm4
for step in tests/test_user_script/new_machine_test.sh scripts/as-test-user.sh; do
  printf '#!/bin/sh\nstat -c "%%U:%%G %%a" /tmp/.X11-unix >"%s/%s"\n' "$scratch/shared" "$(basename "$step")" \
    >"$checkout/$step"
done
printf 'for name in $(cat "%s/leave" 2>/dev/null); do install -m 600 -o %s /dev/null "/tmp/$name"; done\n' \
  "$scratch/shared" "$account_uid" >>"$checkout/scripts/as-test-user.sh"
root_test_run() {
  rm -f "$scratch/shared/new_machine_test.sh" "$scratch/shared/as-test-user.sh"
  status=0
  (cd / && env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    timeout 120 "$checkout/scripts/test.sh") >"$scratch/out" 2>"$scratch/err" </dev/null || status=$?
}
root_test_run
expect "test.sh as root stops ($status)" test "$status" != 0 -a "$status" != 124
expect "before the hand-off test and the hand-off" \
  test ! -e "$scratch/shared/new_machine_test.sh" -a ! -e "$scratch/shared/as-test-user.sh"
expect "it names the folder and its owner" says "test.sh: /tmp/.X11-unix belongs to an account this machine does not name (uid $foreign)"
expect "the folder is still that user's" test "$(owner_of_x11)" = "$foreign:$foreign 1777"

case_name="no /tmp/.X11-unix"
rm -rf /tmp/.X11-unix
root_test_run
expect "test.sh as root passes ($status)" test "$status" = 0
[ "$status" = 0 ] || sed 's/^/  | /' "$scratch/err"
expect "the hand-off test started with /tmp/.X11-unix root's, open to all and sticky" \
  grep -qx "root:root 1777" "$scratch/shared/new_machine_test.sh"

case_name="a file the test user's run leaves in /tmp"
install -m 600 -o "$account_uid" /dev/null /tmp/there-before-the-run
echo left-by-the-run >"$scratch/shared/leave"
root_test_run
rm -f "$scratch/shared/leave" /tmp/there-before-the-run /tmp/left-by-the-run
expect "test.sh as root fails ($status)" test "$status" != 0 -a "$status" != 124
expect "it names the file" says "  /tmp/left-by-the-run"
expect "and nothing that was there before" not says "there-before-the-run"
finish_expectations
