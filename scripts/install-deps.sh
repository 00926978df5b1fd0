#!/usr/bin/env bash
# Installs what the project needs on a fresh Debian 12 machine: the Debian packages and the web packages
# from the committed lockfile. Without arguments only what building and running the application needs;
# with --tests also what the tests, benchmarks and fuzzing add. Recommended packages are never pulled in
# (WebKitGTK's would add a desktop portal and hundreds of packages nothing here uses). Safe to run again:
# it only adds what is missing.
# Usage: scripts/install-deps.sh [--tests]
set -euo pipefail
cd "$(dirname "$0")/.."

lists=(scripts/apt-packages.txt)
with_tests=0
case "${1:-}" in
  --tests) with_tests=1; lists+=(scripts/apt-packages-test.txt) ;;
  "") ;;
  *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
esac

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

mapfile -t wanted < <(cat "${lists[@]}" | grep -vE '^\s*(#|$)')
# node and npm may already come from elsewhere (the machine image); do not fight them.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  mapfile -t wanted < <(printf '%s\n' "${wanted[@]}" | grep -vxE 'nodejs|npm')
fi
missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# npm ci empties node_modules first, through a symbolic link too: a folder linked from another checkout
# is that checkout's to update, never this one's.
if [ -f web/package-lock.json ] && [ ! -L web/node_modules ]; then
  if [ ! -d web/node_modules ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
    (cd web && npm ci --no-audit --no-fund)
  fi
fi

# The URL oracle of the differential test (Node's parser with the standard's reference implementation).
if [ "$with_tests" = 1 ] && [ -f tests/url_oracle/package-lock.json ] && [ ! -L tests/url_oracle/node_modules ]; then
  if [ ! -d tests/url_oracle/node_modules ] || [ tests/url_oracle/package-lock.json -nt tests/url_oracle/node_modules/.package-lock.json ]; then
    (cd tests/url_oracle && npm ci --no-audit --no-fund)
  fi
fi
