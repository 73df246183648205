#!/usr/bin/env bash
# Draws the program's icon (a page with three lines on a blue tile) at 16, 32 and 48 pixels with
# ImageMagick and writes them into app/win32/sparrowbinder.ico. The .ico is committed; this
# script only remakes it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tile='#1f4e8c'
frames=()
for s in 16 32 48; do
  convert -size "${s}x${s}" xc:none \
    -fill "$tile" -draw "roundrectangle 0,0 $((s - 1)),$((s - 1)) $((s / 6)),$((s / 6))" \
    -fill white -draw "rectangle $((s / 4)),$((s * 3 / 16)) $((s * 3 / 4)),$((s * 13 / 16))" \
    -fill "$tile" -draw "rectangle $((s * 5 / 16)),$((s * 5 / 16)) $((s * 11 / 16)),$((s * 6 / 16))" \
    -draw "rectangle $((s * 5 / 16)),$((s * 8 / 16)) $((s * 11 / 16)),$((s * 9 / 16))" \
    -draw "rectangle $((s * 5 / 16)),$((s * 11 / 16)) $((s * 9 / 16)),$((s * 12 / 16))" \
    "png32:$work/icon$s.png"
  frames+=("$work/icon$s.png")
done
convert "${frames[@]}" "$here/sparrowbinder.ico"
