#!/usr/bin/env bash
# Installs everything the project needs on a fresh Debian 12 machine: the Debian packages and the web
# packages from the committed lockfile. Safe to run again: it only adds what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

mapfile -t wanted < <(grep -vE '^\s*(#|$)' scripts/apt-packages.txt)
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
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi

if [ -f web/package-lock.json ]; then
  if [ ! -d web/node_modules ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
    (cd web && npm ci --no-audit --no-fund)
  fi
fi

# The URL oracle of the differential test (Node's parser with the standard's reference implementation).
if [ -f tests/url_oracle/package-lock.json ]; then
  if [ ! -d tests/url_oracle/node_modules ] || [ tests/url_oracle/package-lock.json -nt tests/url_oracle/node_modules/.package-lock.json ]; then
    (cd tests/url_oracle && npm ci --no-audit --no-fund)
  fi
fi
