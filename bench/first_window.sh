#!/usr/bin/env bash
# Measures what a new user waits for: the seconds from `make run` in a fresh build folder until
# the player's window is on the screen, and the lines `make run` prints on the way.
# Usage: bench/first_window.sh [SOURCE_DIR] [BUILD_DIR]   (defaults: this tree, a new temporary
# folder). Runs on a private Xvfb display; needs xvfb and x11-utils (xwininfo).
set -euo pipefail
source_dir=$(cd "${1:-$(dirname "$0")/..}" && pwd)
build_dir=${2:-$(mktemp -d)/build}
[ -e "$build_dir" ] && { echo "$build_dir exists; give a fresh build folder" >&2; exit 2; }
log=$(mktemp)
display=:$((200 + RANDOM % 500))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp &
xvfb=$!
sleep 1
start=$(date +%s.%N)
DISPLAY=$display setsid make -C "$source_dir" run BUILD="$build_dir" JOBS="${JOBS:-6}" >"$log" 2>&1 &
run=$!
seconds=""
while kill -0 "$run" 2>/dev/null; do
  if DISPLAY=$display xwininfo -root -tree 2>/dev/null | grep -q '"VODU - Movie"'; then
    seconds=$(echo "$(date +%s.%N) - $start" | bc)
    break
  fi
  sleep 0.1
done
kill -- -"$run" 2>/dev/null || true
wait "$run" 2>/dev/null || true
kill "$xvfb"
wait "$xvfb" 2>/dev/null || true
if [ -z "$seconds" ]; then
  echo "the window never appeared; make run printed:" >&2
  tail -20 "$log" >&2
  exit 1
fi
printf 'first window after %.1f s; make run printed %d lines (log: %s)\n' "$seconds" \
  "$(wc -l <"$log")" "$log"
