# What the tests that need root share, sourced: a mount namespace and an ordinary account of the test's own, so that it
# leaves the machine as it found it.
#
# enter_own_namespace WHY ARGUMENTS... (the test's own arguments): run by another user, the test is skipped (status
# 77), saying that it needs root and WHY. As root, the test goes on in a mount namespace of its own (it is run again
# there, with the same arguments), whose /tmp is the test's own, empty as on a new machine; it sets scratch to a
# folder there that everyone may read. The mounts the test makes go with the namespace.
#
# make_own_account NAME FOLDER makes an ordinary account of the test's own: /etc/passwd and /etc/group become copies in
# FOLDER/etc, without any account of that name the machine has, and with the test's: a uid and gid that no account or
# group of the machine uses, in the ordinary range, and a home of its own in FOLDER/home. So neither the machine's
# accounts nor a real account of that name (and what its home holds) are touched. It sets account_name, account_uid
# and account_home; set_account UID HOME changes the account's uid and home (its gid stays) and fails the test where
# the name no longer resolves to what was written.

enter_own_namespace() {
  local why="$1"
  shift
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: needs root: $why"
    exit 77
  fi
  # The test's own path marks the run inside, so that a root test that another one runs enters a namespace too.
  if [ "${MIREVA_ROOT_TEST_INSIDE:-}" != "$0" ]; then
    MIREVA_ROOT_TEST_INSIDE="$0" exec unshare --mount --propagation private "$BASH" "$0" "$@"
  fi
  unset MIREVA_ROOT_TEST_INSIDE
  mount -t tmpfs -o mode=1777 tmpfs /tmp
  scratch="$(mktemp -d)"
  chmod 755 "$scratch"
}

# A uid and gid that the machine does not use, from the top of the ordinary range down.
id_free() { [ -z "$(getent passwd "$1")" ] && [ -z "$(getent group "$1")" ]; }

make_own_account() {
  account_name="$1"
  account_etc="$2/etc"
  account_uid=59999
  while ! id_free "$account_uid"; do account_uid=$((account_uid - 1)); done
  mkdir -m 700 "$account_etc"
  local file
  for file in passwd group; do
    grep -v "^$account_name:" "/etc/$file" >"$account_etc/$file"
    chmod 644 "$account_etc/$file"
    mount --bind "$account_etc/$file" "/etc/$file"
  done
  echo "$account_name:x:$account_uid:" >>"$account_etc/group"
  mkdir -p "$2/home"
  account_home="$2/home/$account_name"
  mkdir -m 700 "$account_home"
  chown "$account_uid:$account_uid" "$account_home"
  set_account "$account_uid" "$account_home"
  if [ "$(getent passwd "$account_name" | cut -d: -f3)" != "$account_uid" ]; then
    echo "FAILED: the test's own $account_name is not what the name resolves to (a name service cache?):" \
      "$(getent passwd "$account_name")"
    exit 1
  fi
}

# The copies are written where they lie, never through /etc: a tool that replaces the machine's /etc/passwd meanwhile
# (useradd elsewhere on the machine renames a new file over it) detaches the copy mounted there, and a write to
# /etc/passwd would then change the machine's accounts. The name check below sees the copy gone instead.
set_account() {
  grep -v "^$account_name:" "$account_etc/passwd" >"$account_etc/passwd.new"
  printf '%s:x:%s:%s::%s:/bin/bash\n' "$account_name" "$1" "$account_uid" "$2" >>"$account_etc/passwd.new"
  cat "$account_etc/passwd.new" >"$account_etc/passwd"
  if [ "$(getent passwd "$account_name" | cut -d: -f5-6)" != ":$2" ]; then
    echo "FAILED: the test's own $account_name is not what the name resolves to (its copy of /etc/passwd no longer" \
      "mounted?): $(getent passwd "$account_name")"
    exit 1
  fi
}
