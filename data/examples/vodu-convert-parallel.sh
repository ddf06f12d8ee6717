#!/bin/sh
# Converts one long video on a few machines over ssh with GNU parallel: each part is converted
# on whichever machine is free, with the input sent there and the part brought back, and the
# parts are joined here with the input's sound added once.
#
#   sh vodu-convert-parallel.sh INPUT OUTPUT [PARTS [OPTION]...]
#
# MACHINES lists the machines as GNU parallel's --sshlogin takes them, each with the parts it
# runs at once ("1/alpha,1/beta,:" where ":" is this machine); vodu-convert must be installed
# on each. The input's name must be a plain file name in the current folder (GNU parallel sends
# it into the same place relative to the remote home folder). OPTIONs go to every part.
set -eu
if [ $# -lt 2 ]; then
  echo "usage: sh vodu-convert-parallel.sh INPUT OUTPUT [PARTS [OPTION]...]" >&2
  exit 2
fi
input=$1 output=$2 parts=${3:-8}
[ $# -ge 3 ] && shift 3 || shift $#
# The parts' video is the movie's, copied by the join: VP9 for WebM, H.264 for the others.
case $output in
*.[wW][eE][bB][mM]) part=webm ;;
*) part=mkv ;;
esac
seq 0 $((parts - 1)) |
  parallel --sshlogin "${MACHINES:-:}" --transferfile "$input" \
    --return "part-{}-of-$parts.$part" --cleanup --halt now,fail=1 \
    vodu-convert --quiet --part "{}/$parts" "$input" "part-{}-of-$parts.$part" "$@"
vodu-convert --join part-*-of-"$parts.$part" --sound-from "$input" "$output"
