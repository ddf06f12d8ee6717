#!/usr/bin/env python3
"""Mutated footage against vodu-convert and FFmpeg's own command line.

Makes short clips in several containers and codecs with the ffmpeg program, damages copies of
them (bytes flipped, runs zeroed, the file cut short), converts each to .mp4 and .gif with
vodu-convert and with ffmpeg, and lists the inputs that vodu-convert refuses (exit 2) although
ffmpeg converts them without an error. A run that ends on a signal or takes longer than the time
limit is listed too.

    tools/mutated_clips.py build/vodu-convert WORKDIR [--per-clip N] [--seed S]
"""
import argparse
import os
import random
import subprocess
import sys

CLIPS = [  # name, ffmpeg output options
    ("h264.mp4", ["-c:v", "libx264", "-bf", "2", "-c:a", "aac"]),
    ("h264.mkv", ["-c:v", "libx264", "-c:a", "libopus"]),
    ("h264.mov", ["-c:v", "libx264", "-c:a", "aac"]),
    ("vp9.webm", ["-c:v", "libvpx-vp9", "-deadline", "realtime", "-c:a", "libopus"]),
    ("vp8.webm", ["-c:v", "libvpx", "-c:a", "libvorbis"]),
    ("mpeg4.avi", ["-c:v", "mpeg4", "-c:a", "mp3"]),
    ("mpeg2.ts", ["-c:v", "mpeg2video", "-c:a", "mp2"]),
    ("flv.flv", ["-c:v", "flv", "-c:a", "aac"]),
    ("theora.ogv", ["-c:v", "libtheora", "-c:a", "libvorbis"]),
    ("mjpeg.avi", ["-c:v", "mjpeg", "-an"]),
    ("ffv1.mkv", ["-c:v", "ffv1", "-c:a", "flac"]),
    ("anim.gif", ["-an"]),
    ("h263.3gp", ["-s", "176x144", "-c:v", "h263", "-c:a", "aac", "-ar", "8000", "-ac", "1"]),
]


def make_clip(path, options):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=160x120:rate=15:duration=2", "-f", "lavfi", "-i",
                    "sine=frequency=440:duration=2", "-shortest", *options, path], check=True)


def mutate(data, rng):
    data = bytearray(data)
    kind = rng.choice(["flip", "zero", "cut", "flip"])
    if kind == "flip":
        for _ in range(rng.randint(1, 12)):
            data[rng.randrange(len(data))] ^= 1 << rng.randrange(8)
    elif kind == "zero":
        at = rng.randrange(len(data))
        data[at:at + rng.randint(4, 256)] = bytes(min(len(data) - at, 256))
    else:
        data = data[:rng.randint(len(data) // 3, len(data) - 1)]
    return bytes(data), kind


def run(command, timeout):
    try:
        return subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              timeout=timeout).returncode
    except subprocess.TimeoutExpired:
        return "timeout"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("converter")
    parser.add_argument("workdir")
    parser.add_argument("--per-clip", type=int, default=20)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--timeout", type=float, default=60)
    args = parser.parse_args()
    os.makedirs(args.workdir, exist_ok=True)
    rng = random.Random(args.seed)
    findings = 0
    total = 0
    for name, options in CLIPS:
        clip = os.path.join(args.workdir, name)
        make_clip(clip, options)
        original = open(clip, "rb").read()
        for k in range(args.per_clip):
            data, kind = mutate(original, rng)
            stem, ext = os.path.splitext(name)
            damaged = os.path.join(args.workdir, f"{stem}-{k}{ext}")
            with open(damaged, "wb") as f:
                f.write(data)
            for out_ext in (".mp4", ".gif"):
                total += 1
                ours = run([args.converter, "-q", damaged, damaged + ".vodu" + out_ext],
                           args.timeout)
                theirs = run(["ffmpeg", "-loglevel", "error", "-y", "-i", damaged,
                              damaged + ".ffmpeg" + out_ext], args.timeout)
                bad = ours == "timeout" or (isinstance(ours, int) and ours < 0) or \
                    (ours == 2 and theirs == 0)
                if bad:
                    findings += 1
                    print(f"{damaged} -> {out_ext} ({kind}): vodu-convert {ours}, ffmpeg {theirs}")
                for leftover in (damaged + ".vodu" + out_ext, damaged + ".ffmpeg" + out_ext):
                    if os.path.exists(leftover):
                        os.remove(leftover)
    print(f"{findings} of {total} conversions refused where ffmpeg converts, ended by a signal "
          f"or timed out")
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
