#!/usr/bin/env bash
# Prints, once a ctest run has failed, what each failing test said about its failure: the lines of its output
# that report a failed check or a sanitizer's finding, with the few lines that follow each, or its last lines
# where it reported none (a test ended by ctest's time limit). ctest prints a failing test's whole output where
# the test ends, among hundreds of others; a log read from its end (as CI's is) then shows only which tests
# failed, not why.
# Usage: scripts/print-test-failures.sh BUILD_DIR
set -euo pipefail
build="$1"
failed="$build/Testing/Temporary/LastTestsFailed.log"
log="$build/Testing/Temporary/LastTest.log"
[ -f "$failed" ] && [ -f "$log" ] || exit 0
echo "== why the failing tests failed (their whole output: $log)"
# LastTestsFailed.log holds "NUMBER:NAME" lines; a test's output in LastTest.log runs from the "Output:" line
# after its "N/M Test: NAME" line to "<end of output>".
while IFS= read -r line; do
  name="${line#*:}"
  echo "-- $name"
  awk -v name="$name" '
    /^[0-9]+\/[0-9]+ Test: / { found = substr($0, index($0, " Test: ") + 7) == name; next }
    found && /^Output:$/ { inside = 1; next }
    inside && /^<end of output>/ {
      # A test that said nothing of its failure (ended by the time limit, or crashed): its last lines.
      if (!printed) for (i = (seen > 20 ? seen - 20 : 0); i < seen; i++) print tail[i % 20]
      found = inside = 0
      next
    }
    inside { tail[seen++ % 20] = $0 }
    inside && /(Failure$|^Expected|Which is:|Actual:|Value of:|did not end in time|terminate called|Sanitizer|runtime error|^\[  FAILED  \])/ { after = 4 }
    inside && after > 0 { print; after--; if (++printed >= 80) { print "   ..."; exit } }
  ' "$log"
done <"$failed"
