#!/bin/sh
# Whole-process time of an export through the plug-in (`mpeg1host export --video-only`, the
# host's Y4M reader, the frames handed over as 24-bit bitmaps, the module's colour conversion)
# beside `m1codec encode-video` on the same Y4M in the same hyperfine run, mode 3 (motion 68),
# as the ratio of the two medians for each size: one thread, then the default thread count
# (one per processor), or the counts in M1_THREADS ("1 0" unless set; 0 is the default count).
# The cpu time (user + system, hyperfine's means) is given beside the wall time: on a shared
# machine it is the steadier of the two.
#   [M1_THREADS="1 4 8 0"] export_path.sh MPEG1HOST M1CODEC [WORKDIR] [FRAMES]
# Both outputs are removed before every run: the host writes a new file and renames it over the
# old one, which on ext4 forces the new file's data to disk at the rename (some milliseconds),
# while m1codec truncates in place; with no old file neither waits.
set -eu
host=$1
m1codec=$2
work=${3:-${TMPDIR:-/tmp}/m1_export_path_bench}
frames=${4:-200}
mkdir -p "$work"
for threads in ${M1_THREADS:-1 0}; do
  for size in 352x240 720x480 1280x720; do
    src=$work/src_${size}_$frames.y4m
    if [ ! -f "$src" ]; then
      ffmpeg -v error -y -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v "$frames" \
        -pix_fmt yuv420p "$src"
    fi
    json=$work/hyperfine_${size}_$threads.json
    hyperfine -N --warmup 1 --runs 7 --export-json "$json" \
      --prepare "rm -f $work/plugin.m1v $work/m1codec.m1v" \
      -n plugin "$host export $work/plugin.m1v -y --y4m $src --quality 88 --motion 68 --threads $threads --video-only" \
      -n m1codec "$m1codec encode-video $src $work/m1codec.m1v --quality 88 --motion 68 --threads $threads" \
      >/dev/null
    python3 - "$json" "$size" "$threads" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
runs = {r["command"]: r["median"] for r in results}
cpu = {r["command"]: r["user"] + r["system"] for r in results}
threads = {"1": "one thread", "0": "default threads"}.get(sys.argv[3], sys.argv[3] + " threads")
print(f"{sys.argv[2]}, {threads}: through the plug-in {runs['plugin']:.3f} s,"
      f" m1codec {runs['m1codec']:.3f} s, ratio {runs['plugin'] / runs['m1codec']:.2f}"
      f" (cpu {cpu['plugin'] / cpu['m1codec']:.2f})")
PY
  done
done
