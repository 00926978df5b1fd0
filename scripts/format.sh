#!/usr/bin/env bash
# Applies the project's formatters in place: clang-format (.clang-format) to the C++ sources and headers
# of src/, tests/, bench/, tools/ and MirevaNotch/, and ESLint's fixes (web/eslint.config.js) to web/.
# Run it on a clean tree and commit the result on its own. `--check` changes nothing and fails when a file
# is not formatted.
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-apply}"

mapfile -t cpp_files < <(git ls-files -- 'src/*.cpp' 'src/*.hpp' 'src/*.h' 'tests/*.cpp' 'tests/*.hpp' \
    'bench/*.cpp' 'bench/*.hpp' 'tools/*.cpp' 'tools/*.hpp' 'MirevaNotch/*.cpp' 'MirevaNotch/*.hpp' \
    'MirevaNotch/*.h' 'MirevaNotch/*.c')
if [ "$mode" = "--check" ]; then
  clang-format --dry-run --Werror "${cpp_files[@]}"
  (cd web && npx --no-install eslint .)
else
  clang-format -i "${cpp_files[@]}"
  (cd web && npx --no-install eslint --fix .)
fi
