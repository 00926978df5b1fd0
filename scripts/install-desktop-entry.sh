#!/usr/bin/env bash
# Registers the application for this user as the handler of its URL scheme, so that sign-in redirects and
# connect links opened anywhere on the desktop reach it. Safe to run again.
# Usage: scripts/install-desktop-entry.sh /absolute/path/to/mireva-desktop
set -euo pipefail
exe="${1:?path to the mireva-desktop executable}"
case "$exe" in /*) ;; *) exe="$PWD/$exe" ;; esac
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$apps"
entry="$apps/com.halvoranlabs.mireva.desktop.desktop"
# A plain path is written as it is (xdg-open's own generic launcher does not understand quoting); any other
# path goes in double quotes with \, ", ` and $ escaped, as desktop entries quote.
case "$exe" in
  *[!A-Za-z0-9_./+-]*) quoted="\"$(printf '%s' "$exe" | sed -e 's/[\\"`$]/\\&/g')\"" ;;
  *) quoted="$exe" ;;
esac
cat > "$entry.tmp" <<ENTRY
[Desktop Entry]
Type=Application
Name=Mireva
Comment=Mireva workspace desktop
Exec=$quoted %u
Terminal=false
Categories=Network;Office;
MimeType=x-scheme-handler/com.halvoranlabs.mireva.desktop;
StartupWMClass=com.halvoranlabs.mireva.desktop
ENTRY
mv "$entry.tmp" "$entry"
command -v update-desktop-database >/dev/null && update-desktop-database "$apps" >/dev/null 2>&1 || true
if command -v xdg-mime >/dev/null; then
  xdg-mime default com.halvoranlabs.mireva.desktop.desktop x-scheme-handler/com.halvoranlabs.mireva.desktop
fi
