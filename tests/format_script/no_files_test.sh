#!/usr/bin/env bash
# scripts/format.sh --check fails when it would check no C++ file: clang-format given none reads standard input
# and passes. Each case runs a copy of the script in a scratch checkout where git lists nothing, with standard
# input empty (as in CI) and a stand-in npx (ESLint is not what is checked here).
set -uo pipefail
format="$1"
# shellcheck source-path=SCRIPTDIR source=../support/expect.sh
. "$(dirname "$0")/../support/expect.sh"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/bin"
printf '#!/bin/sh\nexit 0\n' >"$scratch/bin/npx"
chmod +x "$scratch/bin/npx"

# name | how the scratch checkout is made
cases=(
  "not a git checkout (git ls-files fails)|true"
  "a checkout without C++ files|git init -q && echo notes >README.md && git add README.md"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r case_name setup <<<"$entry"
  checkout="$scratch/$(printf '%s' "$case_name" | tr -c 'a-z' '-')"
  mkdir -p "$checkout/scripts" "$checkout/web"
  cp "$format" "$checkout/scripts/format.sh"
  (cd "$checkout" && eval "$setup") || { echo "FAILED: $case_name: the scratch checkout could not be made"; exit 1; }
  status=0
  # git looks for no checkout above the scratch folder.
  PATH="$scratch/bin:$PATH" GIT_CEILING_DIRECTORIES="$scratch" timeout 60 bash "$checkout/scripts/format.sh" --check \
    </dev/null >"$scratch/out" 2>&1 || status=$?
  expect "the check fails by itself ($status)" test "$status" != 0 -a "$status" != 124
  expect "it says why" grep -q '^format.sh: ' "$scratch/out"
  sed 's/^/  | /' "$scratch/out"
done
finish_expectations
