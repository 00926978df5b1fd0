#!/usr/bin/env bash
# Draws the application icons with ImageMagick: one 1024 px master, scaled down to the bundle sizes.
# ImageMagick 6 cannot write Apple icon files, so icon.icns is assembled here from two PNG members
# ("ic07" 128 px, "ic08" 256 px); only the PNGs are used on Linux.
set -euo pipefail
cd "$(dirname "$0")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

convert -size 1024x1024 xc:none \
  \( -size 1024x1024 gradient:'#6d4aff-#14b8a6' -rotate -45 -gravity center -extent 1024x1024 \) \
  \( -size 1024x1024 xc:none -fill white -draw 'roundrectangle 64,64 960,960 220,220' \) \
  -delete 0 -compose DstIn -composite \
  -compose Over -fill none -stroke white -strokewidth 92 -draw 'stroke-linejoin round stroke-linecap round polyline 270,720 270,320 512,560 754,320 754,720' \
  "$work/master.png"

png() { convert "$work/master.png" -filter Lanczos -resize "$1x$1" -strip -define png:exclude-chunks=date,time "PNG32:$2"; }
png 32 32x32.png
png 128 128x128.png
png 256 128x128@2x.png
png 16 "$work/16.png"
png 48 "$work/48.png"
convert "$work/16.png" 32x32.png "$work/48.png" 128x128@2x.png icon.ico

be32() { printf "\\x$(printf %02x $(( ($1 >> 24) & 255 )))\\x$(printf %02x $(( ($1 >> 16) & 255 )))\\x$(printf %02x $(( ($1 >> 8) & 255 )))\\x$(printf %02x $(( $1 & 255 )))"; }
member() { printf '%s' "$1"; be32 $(( $(stat -c %s "$2") + 8 )); cat "$2"; }
{ member ic07 128x128.png; member ic08 128x128@2x.png; } > "$work/members"
{ printf 'icns'; be32 $(( $(stat -c %s "$work/members") + 8 )); cat "$work/members"; } > icon.icns
