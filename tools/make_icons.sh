#!/usr/bin/env bash
# Renders data/vodu-movie.svg into the PNG sizes of the hicolor icon theme, data/icons/NxN/,
# for desktops and menus that do not draw SVG icons. Rerun after changing the SVG and commit
# the PNG files; the build installs them as they are. Needs rsvg-convert (librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/.."
for size in 16 22 24 32 48 64 128 256; do
  mkdir -p "data/icons/${size}x${size}"
  rsvg-convert --width "$size" --height "$size" --keep-aspect-ratio \
    --output "data/icons/${size}x${size}/vodu-movie.png" data/vodu-movie.svg
done
