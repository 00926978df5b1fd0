#!/usr/bin/env bash
# The suppressions file hides the dynamic-type report raised inside a header named shared_ptr_base.h and no
# other: the same wrong-type call written in another header is still reported, and ends the program.
# Usage: suppressions_test.sh fixture-program suppressions-file
set -uo pipefail
fixture="$1" suppressions="$2"
run() { UBSAN_OPTIONS="suppressions=$suppressions" ASAN_OPTIONS=detect_leaks=0 "$fixture" "$1" 2>&1; }
failed=0
output="$(run shared_ptr_base)"
status=$?
if [ "$status" -ne 0 ] || grep -q "runtime error" <<<"$output"; then
  echo "the report in shared_ptr_base.h was not suppressed (status $status):"
  echo "$output"
  failed=1
fi
output="$(run elsewhere)"
status=$?
if [ "$status" -eq 0 ] || ! grep -q "runtime error: member call" <<<"$output"; then
  echo "the report outside shared_ptr_base.h was not made (status $status):"
  echo "$output"
  failed=1
fi
exit "$failed"
