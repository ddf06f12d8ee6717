#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need, when any is missing.
# With --run only those that building and running the programs need (make run).
set -euo pipefail
# fonts-dejavu-core: the default GUI font the window's texts are sized for.
# libdeflate-dev, pkg-config: the fast PNG encoder's compressor, and how CMake finds it.
# FFmpeg's libraries (found through pkg-config too): footage in and out (media/). Debian's
# libavcodec59 carries the libx264, libvpx (VP9) and libopus encoders.
# libcairo2-dev: the building plan's PDF (plan/).
packages=(cmake g++ make python3 qt6-base-dev fonts-dejavu-core libpng-dev zlib1g-dev
  libdeflate-dev pkg-config libavformat-dev libavcodec-dev libavfilter-dev libswscale-dev
  libswresample-dev libavutil-dev libcairo2-dev)
if [ "${1:-}" != "--run" ]; then
  # clang, libclang-rt-14-dev: the sanitizer test build and the fuzz target.
  # dpkg-dev, file, lintian: the Debian package and its check (dpkg-shlibdeps finds the
  # libraries the programs need; CPack asks file which installed files are programs).
  # desktop-file-utils, appstream, groff-base: the checks of the desktop entry, the metainfo
  # and the manual pages; poppler-utils: the building plan read back (pdfinfo, pdftotext);
  # xvfb, x11-utils: the player's window on an X server, as a desktop sees it (also for
  # bench/first_window.sh); clang-format: the layout check (make format-check); strace: what the
  # converter opens, watched by footage_reach_test; slurm-wlm, munge: the single-node Slurm that
  # runs the shipped batch script in its test; parallel: GNU parallel, which runs the shipped
  # parallel script in its test.
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev dpkg-dev file
    lintian desktop-file-utils appstream groff-base poppler-utils xvfb x11-utils clang-format
    strace slurm-wlm munge parallel)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
# apt's hundreds of lines go to a log, shown only when the installation fails.
log="${TMPDIR:-/tmp}/vodu-install-deps.log"
echo "Installing: ${missing[*]} (details: $log)"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
if ! { $sudo apt-get update -q &&
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"; } >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  exit 1
fi
