#!/bin/sh
# Whole-process speed of `m1codec encode-video` for each motion mode, on one thread, beside ffmpeg's mpeg1video
# on the same input in the same run, as frames per second and as ratios to ffmpeg; then the peak
# memory of a 2,400-frame encode. With a second m1codec (an earlier build), its modes run in the
# same hyperfine run, and the speed-up of each mode is printed too.
#   compare_with_ffmpeg.sh M1CODEC [WORKDIR] [FRAMES] [EARLIER_M1CODEC]
set -eu
m1codec=$1
work=${2:-${TMPDIR:-/tmp}/m1_video_bench}
frames=${3:-240}
earlier=${4:-}
mkdir -p "$work"
src=$work/src_352x240_$frames.y4m
if [ ! -f "$src" ]; then
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=352x240:rate=24" -frames:v "$frames" \
    -pix_fmt yuv420p "$src"
fi
json=$work/hyperfine.json
set -- hyperfine -N --warmup 1 --runs 5 --export-json "$json" \
  -n ffmpeg "ffmpeg -nostdin -v error -y -threads 1 -i $src -threads 1 -c:v mpeg1video -bf 2 -g 12 -qscale:v 3 -f mpeg1video $work/ff.m1v"
for mode in 1 2 3 4 5 6; do
  set -- "$@" -n "mode$mode" "$m1codec encode-video $src $work/m$mode.m1v --level 2 --mode $mode --threads 1"
  if [ -n "$earlier" ]; then
    set -- "$@" -n "earlier$mode" "$earlier encode-video $src $work/e$mode.m1v --level 2 --mode $mode"
  fi
done
"$@" >/dev/null
python3 - "$json" "$frames" <<'PY'
import json, sys
runs = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
frames = int(sys.argv[2])
ff = frames / runs["ffmpeg"]
print(f"ffmpeg mpeg1video: {ff:8.1f} frames/s (medians)")
for mode in range(1, 7):
    fps = frames / runs[f"mode{mode}"]
    line = f"m1codec mode {mode}:  {fps:8.1f} frames/s  {fps / ff:5.2f} x ffmpeg"
    if f"earlier{mode}" in runs:
        before = frames / runs[f"earlier{mode}"]
        line += f"   earlier {before:8.1f} frames/s  {before / ff:5.2f} x   speed-up {fps / before:5.2f}"
    print(line)
PY
if [ -n "$earlier" ]; then
  for mode in 1 2 3 4 5 6; do
    cmp -s "$work/m$mode.m1v" "$work/e$mode.m1v" || echo "mode $mode: the two builds' streams differ"
  done
fi
# Peak memory of a 2,400-frame export, read from a pipe so the input needs no disk.
ffmpeg -v error -f lavfi -i "testsrc2=size=352x240:rate=24" -frames:v 2400 -pix_fmt yuv420p \
  -f yuv4mpegpipe - | /usr/bin/time -f "peak memory of a 2400-frame encode: %M KiB" \
  "$m1codec" encode-video /dev/stdin "$work/long.m1v" --level 2 --mode 3 >/dev/null
