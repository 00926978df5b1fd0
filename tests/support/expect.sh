# What the shell tests share, sourced: `expect WHAT COMMAND...` runs the command and prints "ok: CASE: WHAT" when it
# succeeds, else "FAILED: CASE: WHAT" and counts the failure in $failures; CASE is $case_name. `not COMMAND...`
# succeeds when the command fails. A test ends with `finish_expectations`: the count, and its status.
failures=0
case_name=""
expect() {
  local what="$1"
  shift
  if "$@"; then
    echo "ok: $case_name: $what"
  else
    echo "FAILED: $case_name: $what"
    failures=$((failures + 1))
  fi
}
not() { ! "$@"; }
finish_expectations() {
  echo "$failures failed"
  [ "$failures" = 0 ]
}
