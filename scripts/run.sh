#!/usr/bin/env bash
# Installs what running needs, builds the application alone (no tests, no benchmarks) into build-app/,
# registers the URL-scheme handler for this user and starts the application. Arguments are passed to the
# application.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build-app -DMIREVA_BUILD_TESTS=OFF -DMIREVA_BUILD_BENCH=OFF
scripts/install-desktop-entry.sh "$PWD/build-app/mireva-desktop" || echo "note: the URL-scheme handler was not registered" >&2
exec build-app/mireva-desktop "$@"
