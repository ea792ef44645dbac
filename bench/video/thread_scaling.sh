#!/bin/sh
# Whole-process speed of `m1codec encode-video` on 1, 2, 4 and 8 threads for each motion mode,
# and of the export at the default settings (quality 100, motion 100) through m1codec and, when
# MPEG1HOST is given, through the plug-in (`mpeg1host export --video-only`), at 352 x 240 and
# 720 x 480, beside ffmpeg's single-threaded mpeg1video on the same input in the same hyperfine
# run: frames per second, the ratio to ffmpeg and the speed-up over one thread. Checks that every
# count of threads wrote the same stream. FRAMES (96 unless given) frames of testsrc2 at each of
# SIZES ("352x240 720x480" unless given).
#   thread_scaling.sh M1CODEC [WORKDIR] [PREDICTION] [MPEG1HOST] [RUNS] [FRAMES] [SIZES]
set -eu
m1codec=$1
work=${2:-${TMPDIR:-/tmp}/m1_thread_bench}
prediction=${3:-source}
host=${4:-}
runs=${5:-3}
frames=${6:-96}
sizes=${7:-352x240 720x480}
mkdir -p "$work"
echo "processors: $(nproc); load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for size in $sizes; do
  src=$work/src_${size}_$frames.y4m
  if [ ! -f "$src" ]; then
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=$size:rate=24" -frames:v "$frames" \
      -pix_fmt yuv420p "$src"
  fi
  json=$work/threads_${size}_$prediction.json
  # Each command's output is removed before each of its runs (outside the timing): a run that
  # truncates the last run's stream spends milliseconds giving its pages back, no part of the
  # encoding. One --prepare a command, in the commands' order.
  set -- hyperfine -N --warmup 1 --runs "$runs" --export-json "$json" \
    --prepare "rm -f $work/ff.m1v" -n ffmpeg "ffmpeg -nostdin -v error -y -threads 1 -i $src -threads 1 -c:v mpeg1video -bf 2 -g 9 -qscale:v 3 -f mpeg1video $work/ff.m1v"
  for mode in 1 2 3 4 5 6; do
    for threads in 1 2 4 8; do
      set -- "$@" --prepare "rm -f $work/m${mode}t$threads.m1v" -n "m${mode}t$threads" \
        "$m1codec encode-video $src $work/m${mode}t$threads.m1v --level 2 --mode $mode --threads $threads --prediction $prediction"
    done
  done
  for threads in 1 8; do
    set -- "$@" --prepare "rm -f $work/dt$threads.m1v" -n "dt$threads" \
      "$m1codec encode-video $src $work/dt$threads.m1v --quality 100 --motion 100 --threads $threads --prediction $prediction"
    if [ -n "$host" ]; then
      set -- "$@" --prepare "rm -f $work/ht$threads.m1v" -n "ht$threads" \
        "$host export $work/ht$threads.m1v -y --y4m $src --quality 100 --motion 100 --threads $threads --prediction $prediction --video-only"
    fi
  done
  "$@" >/dev/null
  echo "$size, $frames frames, $prediction prediction (medians of $runs); load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
  python3 - "$json" "$frames" <<'PY'
import json, sys
runs = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
frames = int(sys.argv[2])
ff = frames / runs["ffmpeg"]
print(f"  ffmpeg -threads 1: {ff:7.1f} frames/s")
print("  job                    | threads | frames/s | x ffmpeg | x 1 thread")
def row(name, key, counts):
    one = frames / runs[f"{key}t1"]
    for t in counts:
        fps = frames / runs[f"{key}t{t}"]
        print(f"  {name:22} | {t:7} | {fps:8.1f} | {fps / ff:8.2f} | {fps / one:10.2f}")
for mode in range(1, 7):
    row(f"mode {mode}, level 2", f"m{mode}", (1, 2, 4, 8))
row("defaults, m1codec", "d", (1, 8))
if "ht1" in runs:
    row("defaults, plug-in", "h", (1, 8))
PY
  for mode in 1 2 3 4 5 6; do
    for threads in 2 4 8; do
      cmp -s "$work/m${mode}t1.m1v" "$work/m${mode}t$threads.m1v" ||
        echo "  mode $mode: $threads threads wrote another stream than one"
    done
  done
  cmp -s "$work/dt1.m1v" "$work/dt8.m1v" || echo "  defaults: 8 threads wrote another stream than one"
  if [ -n "$host" ]; then
    cmp -s "$work/ht1.m1v" "$work/ht8.m1v" || echo "  plug-in: 8 threads wrote another stream than one"
  fi
done
