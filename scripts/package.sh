#!/usr/bin/env bash
# Makes the installable application folder from a release build, signs it with the given Ed25519 key,
# and writes the update archive and its manifest beside it. No key is kept in the repository: pass one
# (make one with `openssl genpkey -algorithm ed25519 -out release.pem`).
# Usage: scripts/package.sh --key PRIVATE.pem --out DIR [--build build] [--version X.Y.Z] [--host HOST]
#        [--executable FILE]   (another build of the executable, e.g. a test build; default BUILD/mireva-desktop)
set -euo pipefail
cd "$(dirname "$0")/.."

build=build key="" out="" version="" executable="" host="${MIREVA_UPDATE_HOST:-updates.mireva.invalid}"
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --key) key="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --version) version="$2"; shift 2 ;;
    --host) host="$2"; shift 2 ;;
    --executable) executable="$2"; shift 2 ;;
    *) echo "package.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$key" ] && [ -n "$out" ] || { echo "usage: scripts/package.sh --key PRIVATE.pem --out DIR [--build DIR] [--version X.Y.Z] [--host HOST]" >&2; exit 2; }
[ -n "$version" ] || version="$(sed -n 's/^  "version": "\([0-9.]*\)".*/\1/p' config/app.json)"
[ -n "$executable" ] || executable="$build/mireva-desktop"
[ -x "$executable" ] || { echo "package.sh: $executable is not built" >&2; exit 1; }
sign="$build/tools/update_sign/mireva-sign"
[ -x "$sign" ] || { echo "package.sh: $sign is not built" >&2; exit 1; }

platform=linux-x86_64
mkdir -p "$out"
stage="$(mktemp -d "$out/.package-XXXXXX")"
trap 'rm -rf "$stage"' EXIT
app="$stage/mireva-desktop"
mkdir -p "$app/bin" "$app/share/applications" "$app/share/icons/hicolor/128x128/apps"
install -m 0755 "$executable" "$app/bin/mireva-desktop"
install -m 0644 config/icons/128x128.png "$app/share/icons/hicolor/128x128/apps/mireva-desktop.png"
cat > "$app/share/applications/com.halvoranlabs.mireva.desktop.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Mireva
Exec=mireva-desktop
Icon=mireva-desktop
Categories=Network;
DESKTOP
printf '{"identifier":"com.halvoranlabs.mireva.desktop","version":"%s"}\n' "$version" > "$app/app.json"
"$sign" sign --key "$key" --version "$version" "$app"

archive="mireva-desktop.app.tar.gz"
rm -rf "$out/mireva-desktop"
mv "$app" "$out/mireva-desktop"
tar -C "$out" --owner=0 --group=0 --numeric-owner -czf "$out/$archive" mireva-desktop
printf '{"version":"%s","platforms":{"%s":{"url":"https://%s/apps/desktop/%s/%s/%s"}}}\n' \
  "$version" "$platform" "$host" "$platform" "$version" "$archive" > "$out/latest.json"
echo "packaged $version: $out/mireva-desktop, $out/$archive, $out/latest.json"
