#!/usr/bin/env bash
# Applies the project's formatters in place: clang-format (.clang-format) to the C++ sources and headers
# of src/, tests/, bench/, tools/ and MirevaNotch/, and ESLint's fixes (web/eslint.config.js) to web/.
# Run it on a clean tree and commit the result on its own. `--check` changes nothing and fails when a file
# is not formatted or ESLint reports a problem (the source-rules stage of scripts/test.sh runs it: seconds).
# `--check-names` fails when clang-tidy finds an identifier that breaks the naming rules of .clang-tidy
# (renames are never applied here: they are deliberate commits). That pass reads every C++ translation unit
# and takes several CPU-minutes per core, so CI leaves it out; MIREVA_TIDY_JOBS sets its parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-apply}"

# The C++ files git tracks, in cpp_files. Without a file clang-format would read standard input and pass, so a
# listing that fails or finds none fails here.
list_cpp_files() {
  local listing
  if ! listing="$(git ls-files -- 'src/*.cpp' 'src/*.hpp' 'src/*.h' 'tests/*.cpp' 'tests/*.hpp' \
      'bench/*.cpp' 'bench/*.hpp' 'tools/*.cpp' 'tools/*.hpp' 'MirevaNotch/*.cpp' 'MirevaNotch/*.hpp' \
      'MirevaNotch/*.h' 'MirevaNotch/*.c')"; then
    echo "format.sh: git could not list the C++ files (above: why)" >&2
    exit 1
  fi
  if [ -z "$listing" ]; then
    echo "format.sh: git lists no C++ file under src/, tests/, bench/, tools/ or MirevaNotch/: nothing to format" >&2
    exit 1
  fi
  mapfile -t cpp_files <<<"$listing"
}
if [ "$mode" = "--check" ]; then
  list_cpp_files
  clang-format --dry-run --Werror "${cpp_files[@]}"
  (cd web && npx --no-install eslint .)
elif [ "$mode" = "--check-names" ]; then
  # A configure-only build tree gives clang-tidy the compile commands.
  cmake -S . -B build-tidy -DMIREVA_BUILD_TESTS=ON -DMIREVA_BUILD_BENCH=ON >/dev/null
  mapfile -t tus < <(python3 -c 'import json; print("\n".join(sorted({e["file"] for e in json.load(open("build-tidy/compile_commands.json")) if "/build-tidy/" not in e["file"]})))')
  # clang 14 does not see asio's coroutine support through GCC 12's headers without the two defines; compiler
  # warnings are the compiler's business, not this check's.
  run-clang-tidy -p build-tidy -quiet -j "${MIREVA_TIDY_JOBS:-$(nproc)}" \
    -extra-arg=-DASIO_HAS_CO_AWAIT=1 -extra-arg=-DASIO_HAS_STD_COROUTINE=1 -extra-arg=-Wno-everything "${tus[@]}"
else
  list_cpp_files
  clang-format -i "${cpp_files[@]}"
  (cd web && npx --no-install eslint --fix .)
fi
