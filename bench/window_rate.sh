#!/usr/bin/env bash
# Plays a folder of photographic-like frames in the real player on a private Xvfb display, with
# "Save" off, at a rate set in the window, and takes a screenshot once the run has ended: the
# "Frames:" label on it shows the rate achieved.
# Usage: bench/window_rate.sh WIDTH HEIGHT [COUNT] [RATE] [BUILD_DIR]   (100 frames, 25 fps,
# build/); prints the screenshot's name. Needs xvfb, xdotool and ImageMagick's import.
set -euo pipefail
width=$1 height=$2 count=${3:-100} rate=${4:-25}
build=$(cd "${5:-$(dirname "$0")/../build}" && pwd)
folder=$(mktemp -d)
"$build/bench/write_photographic_frames" "$folder" "$width" "$height" "$count"
display=:$((200 + RANDOM % 500))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp &
xvfb=$!
trap 'kill "$player" "$xvfb" 2>/dev/null; rm -rf "$folder"' EXIT
sleep 1
export DISPLAY=$display
(cd "$folder" && exec "$build/vodu-movie") &
player=$!
window=""
for _ in $(seq 100); do
  window=$(xdotool search --name '^VODU - Movie$' 2>/dev/null | head -1) && [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "the window never appeared" >&2; exit 1; }
sleep 0.5
# The rate: typed into RateSpin's field (left 10, top 140, 70 x 20); then "Play" (10, 40).
xdotool mousemove --window "$window" 45 150 click --repeat 3 1
xdotool key --window "$window" ctrl+a type --window "$window" "$rate"
xdotool mousemove --window "$window" 50 50 click 1
# The run: every frame's period and its probe, drain and the like; then a second for the label.
sleep "$(echo "$count / $rate * 1.5 + 2" | bc -l)"
shot=$(mktemp --suffix=.png)
import -window root "$shot"
echo "$shot"
