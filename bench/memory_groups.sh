#!/usr/bin/env bash
# vodu-convert inside memory control groups of 256 MiB to 2 GiB (v1 or v2, as the machine has;
# needs root and ffmpeg): for 1080p and 4K test patterns to .mp4, .webm, .gif, PNG frames and
# --fast frames, the exit status, the group's peak and the kernel's kills. A run finishes within
# the limit or is refused up front (status 2, "not enough memory ..."); status 137 is a kill.
#
# Usage: bench/memory_groups.sh [VODU_CONVERT]   (default build/vodu-convert)
set -euo pipefail
convert=$(realpath "${1:-build/vodu-convert}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

own=$(grep -m1 -E '^[0-9]+:([^:]*,)?memory(,[^:]*)?:' /proc/self/cgroup | cut -d: -f3 || true)
if [ -n "$own" ] && [ -d /sys/fs/cgroup/memory ]; then
  base=/sys/fs/cgroup/memory$own v2=0
else
  own=$(grep -m1 '^0::' /proc/self/cgroup | cut -d: -f3)
  unified=/sys/fs/cgroup
  [ -d /sys/fs/cgroup/unified ] && unified=/sys/fs/cgroup/unified
  base=$unified$own v2=1
fi

ffmpeg -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 2 -c:v libx264 \
  -pix_fmt yuv420p "$work/hd.mp4"
ffmpeg -loglevel error -f lavfi -i testsrc2=size=3840x2160:rate=25 -t 1 -c:v libx264 \
  -pix_fmt yuv420p "$work/uhd.mp4"

for input in hd.mp4 uhd.mp4; do
  for output in out.mp4 out.webm out.gif frames/ fast; do
    for mib in 256 384 512 768 1024 1536 2048; do
      rm -rf "$work/out" && mkdir "$work/out"
      args=("$work/$input" "$work/out/$output")
      [ "$output" = fast ] && args=(--fast "$work/$input" "$work/out/frames/")
      group=$base/vodu-memory-groups-$$
      mkdir "$group"
      if [ $v2 = 1 ]; then
        echo $((mib << 20)) >"$group/memory.max"
        echo 0 >"$group/memory.swap.max" 2>/dev/null || true
      else
        echo $((mib << 20)) >"$group/memory.limit_in_bytes"
        echo $((mib << 20)) >"$group/memory.memsw.limit_in_bytes" 2>/dev/null || true
      fi
      status=0
      (echo $BASHPID >"$group/cgroup.procs" && exec "$convert" -q "${args[@]}") \
        >/dev/null 2>"$work/err" || status=$?
      if [ $v2 = 1 ]; then
        peak=$(($(cat "$group/memory.peak") >> 20))
        kills=$(awk '$1 == "oom_kill" {print $2}' "$group/memory.events")
      else
        peak=$(($(cat "$group/memory.max_usage_in_bytes") >> 20))
        kills=$(awk '$1 == "oom_kill" {print $2}' "$group/memory.oom_control")
      fi
      rmdir "$group"
      echo "$input -> $output in $mib MiB: status $status, peak $peak MiB, kills $kills" \
        "$(head -c 100 "$work/err")"
    done
  done
done
