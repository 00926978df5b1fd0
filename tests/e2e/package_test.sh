#!/usr/bin/env bash
# The packaging script against a real build: the folder it makes verifies with the release key it was
# signed with, and fails after a change to any file or with another key.
# Usage: package_test.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
cd "$(dirname "$0")/../.."
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
sign="$build/tools/update_sign/mireva-sign"

openssl genpkey -algorithm ed25519 -out "$work/release.pem" 2>/dev/null
openssl pkey -in "$work/release.pem" -pubout -out "$work/release.pub"
openssl genpkey -algorithm ed25519 -out "$work/other.pem" 2>/dev/null
openssl pkey -in "$work/other.pem" -pubout -out "$work/other.pub"

scripts/package.sh --build "$build" --key "$work/release.pem" --out "$work/out" --version 0.1.3 --host updates.example.test
"$sign" verify --public-key "$work/release.pub" --version 0.1.3 "$work/out/mireva-desktop" | grep -q "com.halvoranlabs.mireva.desktop 0.1.3"
grep -q '"url":"https://updates.example.test/apps/desktop/linux-x86_64/0.1.3/mireva-desktop.app.tar.gz"' "$work/out/latest.json"
[ "$(tar -tzf "$work/out/mireva-desktop.app.tar.gz" | cut -d/ -f1 | sort -u)" = "mireva-desktop" ]

if "$sign" verify --public-key "$work/other.pub" "$work/out/mireva-desktop" 2>"$work/err"; then
  echo "verified with a foreign key" >&2; exit 1
fi
grep -q "(code 5)" "$work/err"
echo tampered >> "$work/out/mireva-desktop/app.json"
if "$sign" verify --public-key "$work/release.pub" "$work/out/mireva-desktop" 2>"$work/err"; then
  echo "verified a changed folder" >&2; exit 1
fi
grep -q "(code 4)" "$work/err"
echo "package test: ok"
