#!/usr/bin/env bash
# The plain run against the encoder alone as programs, the way a user runs them: vodu-convert
# clip.mp4 out.mp4 (and --split 1, one stream) against FFmpeg's command line encoding the
# converter's own output frames, read raw, with the same libx264 settings (crf 23, medium, its
# automatic threads, BT.709 tags) into an mp4 synced to the device. Both programs load the same
# codec libraries, so neither is timed without its start-up.
# The converter's frames are taken exactly from a lossless run (--crf 0 keeps its 4:2:0 planes).
# Clips: FFmpeg's testsrc2 with a sine track as high-quality H.264 (crf 12, veryfast, x264's
# default GOP), 25 frames a second: 30 and 60 s at 1920 x 1080, 10 s at 1280 x 720.
# Rounds alternate floor, plain run and one stream; prints each time, the medians and ratios.
# Usage: bench/program_floor.sh [ROUNDS] [BUILD_DIR]    (3 rounds, build/; about 6 minutes)
set -euo pipefail
rounds=${1:-3}
build=$(cd "${2:-$(dirname "$0")/../build}" && pwd)
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
convert=$build/vodu-convert

seconds() { # runs "$@" quietly; prints its wall seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
floor_encode() { # raw width height output
  ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s "$2x$3" -r 25 -i "$1" -c:v libx264 \
    -preset medium -crf 23 -colorspace bt709 -color_primaries bt709 -color_trc bt709 \
    -color_range tv -an "$4" && sync "$4"
}

echo "$(nproc) processors: $("$convert" --help | grep -o 'Default: [0-9]* parts\? here')"
for clip in 1920x1080:30 1920x1080:60 1280x720:10; do
  size=${clip%:*} length=${clip#*:}
  input=$folder/clip.mp4
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=$size:rate=25:duration=$length" \
    -f lavfi -i "sine=frequency=440:duration=$length" -c:v libx264 -crf 12 -preset veryfast \
    -pix_fmt yuv420p -c:a aac "$input"
  "$convert" --quiet --split 1 --crf 0 "$input" "$folder/lossless.mkv"
  ffmpeg -v error -y -i "$folder/lossless.mkv" -f rawvideo -pix_fmt yuv420p "$folder/frames.yuv"
  mosaic=$(ffprobe -v error -select_streams v -show_entries stream=width,height -of csv=p=0:s=x \
    "$folder/lossless.mkv")
  rm "$folder/lossless.mkv"
  echo
  echo "$length s at $size (a $mosaic mosaic)"
  printf '%-6s %10s %12s %10s %8s %10s\n' round "floor (s)" "default (s)" "one (s)" ratio one/floor
  floors=() plains=() ones=() ratios=() oneratios=()
  for round in $(seq "$rounds"); do
    f=$(seconds floor_encode "$folder/frames.yuv" "${mosaic%x*}" "${mosaic#*x}" "$folder/floor.mp4")
    p=$(seconds "$convert" --quiet "$input" "$folder/plain.mp4")
    o=$(seconds "$convert" --quiet --split 1 "$input" "$folder/one.mp4")
    floors+=("$f") plains+=("$p") ones+=("$o")
    ratios+=("$(echo "$p / $f" | bc -l)") oneratios+=("$(echo "$o / $f" | bc -l)")
    printf '%-6d %10.3f %12.3f %10.3f %8.3f %10.3f\n' "$round" "$f" "$p" "$o" \
      "${ratios[-1]}" "${oneratios[-1]}"
  done
  printf 'median floor %.3f s, default %.3f s, one stream %.3f s; ratio default/floor %.3f, ' \
    "$(median "${floors[@]}")" "$(median "${plains[@]}")" "$(median "${ones[@]}")" \
    "$(median "${ratios[@]}")"
  printf 'one stream/floor %.3f\n' "$(median "${oneratios[@]}")"
  rm -f "$folder"/*.mp4 "$folder/frames.yuv"
done
