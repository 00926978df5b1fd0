#!/usr/bin/env bash
# Installs everything, builds, registers the URL-scheme handler for this user and starts the application.
# Arguments are passed to the application.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
scripts/install-desktop-entry.sh "$PWD/build/mireva-desktop" || echo "note: the URL-scheme handler was not registered" >&2
exec build/mireva-desktop "$@"
