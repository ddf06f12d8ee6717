#!/usr/bin/env bash
# The memory the video encoders take, as media/encoder_memory.cpp counts it: FFmpeg's command
# line encodes its testsrc2 pattern to nothing with the converter's settings, inside a memory
# control group of its own (v1 or v2, as the machine has; needs root), and the group's peak is
# printed, less what the command takes without encoding.
#
# Usage: bench/encoder_memory.sh [SIZE...]   (default 1920x1072 960x544)
set -euo pipefail
sizes=("${@:-1920x1072 960x544}")
read -r -a sizes <<<"${sizes[*]}"

own=$(grep -m1 -E '^[0-9]+:([^:]*,)?memory(,[^:]*)?:' /proc/self/cgroup | cut -d: -f3 || true)
if [ -n "$own" ] && [ -d /sys/fs/cgroup/memory ]; then
  base=/sys/fs/cgroup/memory$own peak=memory.max_usage_in_bytes
else
  own=$(grep -m1 '^0::' /proc/self/cgroup | cut -d: -f3)
  unified=/sys/fs/cgroup
  [ -d /sys/fs/cgroup/unified ] && unified=/sys/fs/cgroup/unified
  base=$unified$own peak=memory.peak
fi

# peak_mib COMMAND...: the group's peak in MiB while COMMAND runs in it.
peak_mib() {
  local group=$base/vodu-encoder-memory-$$
  mkdir "$group"
  (echo $BASHPID >"$group/cgroup.procs" && exec "$@") >/dev/null 2>&1
  echo $(($(cat "$group/$peak") >> 20))
  rmdir "$group"
}

for size in "${sizes[@]}"; do
  pattern=(ffmpeg -nostdin -f lavfi -i "testsrc2=size=$size:rate=25")
  idle=$(peak_mib "${pattern[@]}" -frames:v 100 -f null -)
  for preset in ultrafast superfast veryfast faster fast medium slow slower veryslow placebo; do
    for threads in 1 2 4 8 16; do
      mib=$(peak_mib "${pattern[@]}" -frames:v 100 -c:v libx264 -preset "$preset" \
        -threads "$threads" -f null -)
      echo "$size libx264 $preset threads $threads: $((mib - idle)) MiB"
    done
  done
  for threads in 1 4 16; do
    mib=$(peak_mib "${pattern[@]}" -frames:v 40 -c:v libvpx-vp9 -crf 29 -b:v 0 -deadline good \
      -cpu-used 2 -row-mt 1 -tile-columns 2 -threads "$threads" -f null -)
    echo "$size libvpx-vp9 threads $threads: $((mib - idle)) MiB"
  done
done
