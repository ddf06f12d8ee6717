#!/bin/sh
# Converts one long video on a Slurm cluster: a job array converts its exact frame ranges, one
# part per task (SLURM_ARRAY_TASK_ID is the part's number), and a join job that waits for the
# whole array (afterok) joins the parts into the movie, with the input's sound added once.
#
# Submit it from a machine that runs sbatch, in a folder every node sees (the input is read
# and the parts are written there):
#
#   sh vodu-convert.sbatch INPUT OUTPUT [PARTS [OPTION]...]
#
# PARTS (8 when not given) is the number of array tasks; OPTIONs go to every part's
# vodu-convert (--bricks, --crf, --preset), the same for all. The parts go into OUTPUT.parts/
# as part-I-of-PARTS.mkv (H.264; .webm, VP9, for a .webm OUTPUT), with each task's log; once the
# movie is joined they can be removed.
# Give each task the cores one encoder uses well (the --cpus-per-task below), or a node of its
# own (--exclusive).
#SBATCH --job-name=vodu-convert
#SBATCH --cpus-per-task=4
set -eu

if [ $# -lt 2 ]; then
  echo "usage: sh vodu-convert.sbatch INPUT OUTPUT [PARTS [OPTION]...]" >&2
  exit 2
fi
# The parts' video is the movie's, copied by the join: VP9 for WebM, H.264 for the others.
case $2 in
*.[wW][eE][bB][mM]) part=webm ;;
*) part=mkv ;;
esac

# The jobs it submits say which they are in VODU_STEP: a shell inside a Slurm job (salloc, an
# interactive srun) has SLURM_JOB_ID set too, and submits from there.
case ${VODU_STEP:-} in
part)
  # One task of the array: part SLURM_ARRAY_TASK_ID of VODU_PARTS.
  input=$1 output=$2
  shift 2
  exec vodu-convert --quiet --part "$SLURM_ARRAY_TASK_ID/$VODU_PARTS" "$input" \
    "$output.parts/part-$SLURM_ARRAY_TASK_ID-of-$VODU_PARTS.$part" "$@"
  ;;
join)
  # The join, once every part is made; it refuses parts that are missing or do not fit.
  exec vodu-convert --join "$2.parts"/part-*-of-"$VODU_PARTS.$part" --sound-from "$1" "$2"
  ;;
esac

# Submitting, on the machine the user runs it on.
input=$1 output=$2 parts=${3:-8}
[ $# -ge 3 ] && shift 3 || shift $#
mkdir -p "$output.parts"
array=$(sbatch --parsable --array="0-$((parts - 1))" \
  --export="ALL,VODU_PARTS=$parts,VODU_STEP=part" \
  --output="$output.parts/part-%a-of-$parts.log" "$0" "$input" "$output" "$@")
join=$(sbatch --parsable --dependency="afterok:${array%%;*}" --kill-on-invalid-dep=yes \
  --export="ALL,VODU_PARTS=$parts,VODU_STEP=join" --output="$output.parts/join.log" \
  --job-name=vodu-convert-join "$0" "$input" "$output")
echo "parts: job $array; join: job $join"
