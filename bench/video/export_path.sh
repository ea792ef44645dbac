#!/bin/sh
# Whole-process time of an export through the plug-in (`mpeg1host export --video-only`, the
# host's Y4M reader, the frames handed over as 24-bit bitmaps, the module's colour conversion)
# beside `m1codec encode-video` on the same Y4M in the same hyperfine run, mode 3 (motion 68),
# as the ratio of the two medians for each size: one thread, then the default thread count
# (one per processor).
#   export_path.sh MPEG1HOST M1CODEC [WORKDIR] [FRAMES]
# Both outputs are removed before every run: the host writes a new file and renames it over the
# old one, which on ext4 forces the new file's data to disk at the rename (some milliseconds),
# while m1codec truncates in place; with no old file neither waits.
set -eu
host=$1
m1codec=$2
work=${3:-${TMPDIR:-/tmp}/m1_export_path_bench}
frames=${4:-200}
mkdir -p "$work"
for threads in 1 0; do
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
runs = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
threads = "one thread" if sys.argv[3] == "1" else "default threads"
print(f"{sys.argv[2]}, {threads}: through the plug-in {runs['plugin']:.3f} s,"
      f" m1codec {runs['m1codec']:.3f} s, ratio {runs['plugin'] / runs['m1codec']:.2f}")
PY
  done
done
