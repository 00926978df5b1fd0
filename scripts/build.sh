#!/usr/bin/env bash
# Builds the web interface and then the application (the web build is embedded into the executable).
# Usage: scripts/build.sh [build-dir] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build}"
shift || true

# MIREVA_WEB_BUILD=0 embeds the web build already made instead of making another.
if [ -f web/package.json ] && [ "${MIREVA_WEB_BUILD:-1}" != 0 ]; then
  (cd web && npm run --silent build)
fi
# A new build folder uses Ninja where it is installed: it starts a target's compilations before the libraries
# they will link against are finished, which keeps every core busy. A folder keeps the generator it was made with.
generator=()
if [ ! -f "$build_dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then
  generator=(-G Ninja)
fi
cmake -S . -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE="${MIREVA_BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
# MIREVA_CONFIGURE_ONLY=1 stops here: the build folder's commands and tests exist, nothing is compiled yet.
[ "${MIREVA_CONFIGURE_ONLY:-0}" != 1 ] || exit 0
# MIREVA_BUILD_TARGETS (space-separated) builds only those targets and what they need.
# shellcheck disable=SC2086
cmake --build "$build_dir" -j"$(nproc)" ${MIREVA_BUILD_TARGETS:+--target $MIREVA_BUILD_TARGETS}
