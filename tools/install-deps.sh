#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need, when any is missing.
set -euo pipefail
# fonts-dejavu-core: the default GUI font the window's texts are sized for.
# clang, libclang-rt-14-dev: the sanitizer test build and the fuzz target.
# libdeflate-dev, pkg-config: the fast PNG encoder's compressor, and how CMake finds it.
# FFmpeg's libraries (found through pkg-config too): footage in and out (media/). Debian's
# libavcodec59 carries the libx264, libvpx (VP9) and libopus encoders.
packages=(cmake g++ make python3 qt6-base-dev fonts-dejavu-core libpng-dev zlib1g-dev libgtest-dev
  libgmock-dev libbenchmark-dev clang libclang-rt-14-dev libdeflate-dev pkg-config libavformat-dev
  libavcodec-dev libavfilter-dev libswscale-dev libswresample-dev libavutil-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
