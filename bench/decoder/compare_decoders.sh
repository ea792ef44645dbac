#!/bin/sh
# Whole-process speed of `m1codec decode` on a 352 x 240 IPB system stream beside
# `ffmpeg -threads 1 ... -pix_fmt bgr24 -f null -` (the same work: decoding and conversion to
# 24-bit pixels) and `mpeg2dec -o null`, in the same run: pictures per second and ratios.
#   compare_decoders.sh M1CODEC [WORKDIR] [PICTURES]
set -eu
m1codec=$1
work=${2:-${TMPDIR:-/tmp}/m1_decoder_bench}
pictures=${3:-1200}
mkdir -p "$work"
stream=$work/ipb_352x240_$pictures.mpg
if [ ! -f "$stream" ]; then
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=352x240:rate=30" -frames:v "$pictures" \
    -c:v mpeg1video -bf 2 -g 15 -b:v 1500k -f mpeg "$stream"
fi
elementary=$work/ipb_352x240_$pictures.m1v
if [ ! -f "$elementary" ]; then
  ffmpeg -v error -y -i "$stream" -c:v copy -f mpeg1video "$elementary"
fi
json=$work/hyperfine.json
set -- hyperfine -N --warmup 1 --runs 7 --export-json "$json" \
  -n ffmpeg "ffmpeg -nostdin -v error -threads 1 -i $stream -pix_fmt bgr24 -f null -" \
  -n m1codec "$m1codec decode $stream"
if command -v mpeg2dec >/dev/null 2>&1; then
  set -- "$@" -n mpeg2dec "mpeg2dec -o null $elementary"
fi
"$@" >/dev/null
python3 - "$json" "$pictures" <<'PY'
import json, sys
runs = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
n = int(sys.argv[2])
ff = n / runs["ffmpeg"]
for name in ("ffmpeg", "m1codec", "mpeg2dec"):
    if name in runs:
        pps = n / runs[name]
        print(f"{name:9s} {pps:9.1f} pictures/s  {pps / ff:5.2f} x ffmpeg")
PY
/usr/bin/time -f "peak memory of m1codec decode: %M KiB" "$m1codec" decode "$stream" 2>&1 | tail -1
