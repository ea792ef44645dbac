#!/bin/sh
# Whole-process time of an export through the plug-in (`mpeg1host export --video-only`, the
# host's Y4M reader, the frames handed over as 24-bit bitmaps, the module's colour conversion)
# beside `m1codec encode-video` on the same Y4M in the same hyperfine run, mode 3 (motion 68),
# one thread, as the ratio of the two medians for each size.
#   export_path.sh MPEG1HOST M1CODEC [WORKDIR] [FRAMES]
set -eu
host=$1
m1codec=$2
work=${3:-${TMPDIR:-/tmp}/m1_export_path_bench}
frames=${4:-200}
mkdir -p "$work"
for size in 352x240 720x480 1280x720; do
  src=$work/src_${size}_$frames.y4m
  if [ ! -f "$src" ]; then
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v "$frames" \
      -pix_fmt yuv420p "$src"
  fi
  json=$work/hyperfine_$size.json
  hyperfine -N --warmup 1 --runs 7 --export-json "$json" \
    -n plugin "$host export $work/plugin.m1v -y --y4m $src --quality 88 --motion 68 --threads 1 --video-only" \
    -n m1codec "$m1codec encode-video $src $work/m1codec.m1v --quality 88 --motion 68 --threads 1" \
    >/dev/null
  python3 - "$json" "$size" <<'PY'
import json, sys
runs = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
print(f"{sys.argv[2]}: through the plug-in {runs['plugin']:.3f} s, m1codec {runs['m1codec']:.3f} s,"
      f" ratio {runs['plugin'] / runs['m1codec']:.2f}")
PY
done
