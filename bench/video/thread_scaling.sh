#!/bin/sh
# Whole-process speed of `m1codec encode-video` on 1, 2, 4 and 8 threads for each motion mode,
# at 352 x 240 and 720 x 480, beside ffmpeg's single-threaded mpeg1video on the same input in the
# same hyperfine run: frames per second, the ratio to ffmpeg and the speed-up over one thread.
# Checks that every count of threads wrote the same stream.
#   thread_scaling.sh M1CODEC [WORKDIR] [PREDICTION]
set -eu
m1codec=$1
work=${2:-${TMPDIR:-/tmp}/m1_thread_bench}
prediction=${3:-source}
mkdir -p "$work"
echo "processors: $(nproc); load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for size in 352x240 720x480; do
  frames=96
  [ "$size" = 720x480 ] && frames=48
  src=$work/src_${size}_$frames.y4m
  if [ ! -f "$src" ]; then
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=$size:rate=24" -frames:v "$frames" \
      -pix_fmt yuv420p "$src"
  fi
  json=$work/threads_$size.json
  set -- hyperfine -N --warmup 1 --runs 3 --export-json "$json" \
    -n ffmpeg "ffmpeg -nostdin -v error -y -threads 1 -i $src -c:v mpeg1video -bf 2 -g 9 -qscale:v 3 -f mpeg1video $work/ff.m1v"
  for mode in 1 2 3 4 5 6; do
    for threads in 1 2 4 8; do
      set -- "$@" -n "m${mode}t$threads" \
        "$m1codec encode-video $src $work/m${mode}t$threads.m1v --level 2 --mode $mode --threads $threads --prediction $prediction"
    done
  done
  "$@" >/dev/null
  echo "$size, $frames frames, $prediction prediction (medians of 3):"
  python3 - "$json" "$frames" <<'PY'
import json, sys
runs = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
frames = int(sys.argv[2])
ff = frames / runs["ffmpeg"]
print(f"  ffmpeg -threads 1: {ff:7.1f} frames/s")
print("  mode | threads | frames/s | x ffmpeg | x 1 thread")
for mode in range(1, 7):
    one = frames / runs[f"m{mode}t1"]
    for t in (1, 2, 4, 8):
        fps = frames / runs[f"m{mode}t{t}"]
        print(f"  {mode:4} | {t:7} | {fps:8.1f} | {fps / ff:8.2f} | {fps / one:10.2f}")
PY
  for mode in 1 2 3 4 5 6; do
    for threads in 2 4 8; do
      cmp -s "$work/m${mode}t1.m1v" "$work/m${mode}t$threads.m1v" ||
        echo "  mode $mode: $threads threads wrote another stream than one"
    done
  done
done
