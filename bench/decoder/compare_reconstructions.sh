#!/bin/sh
# Whole-process speed of the import decoder's two reconstructions side by side, in the same run:
# `m1codec decode --reconstruction standard` against the fast default, on a 352 x 240 IPB system
# stream and on a 352 x 288 sub-pixel pan with Layer II audio (decoded to a WAVE file as well).
#   compare_reconstructions.sh M1CODEC [WORKDIR] [PICTURES]
set -eu
m1codec=$1
work=${2:-${TMPDIR:-/tmp}/m1_reconstruction_bench}
pictures=${3:-600}
mkdir -p "$work"
ipb=$work/ipb_352x240_$pictures.mpg
if [ ! -f "$ipb" ]; then
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=352x240:rate=30" -frames:v "$pictures" \
    -c:v mpeg1video -bf 2 -g 15 -b:v 1500k -f mpeg "$ipb"
fi
pan=$work/pan_352x288_$pictures.mpg
if [ ! -f "$pan" ]; then
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=704x576:rate=25,rotate=a='0.002*n',scale=352:288" \
    -f lavfi -i "sine=frequency=440:sample_rate=44100" -frames:v "$pictures" -shortest \
    -c:v mpeg1video -threads 1 -bf 2 -g 12 -q:v 3 -c:a mp2 -b:a 192k -f mpeg "$pan"
fi
for stream in "$ipb" "$pan"; do
  json=$work/hyperfine.json
  hyperfine -N --warmup 1 --runs 9 --export-json "$json" \
    -n fast "$m1codec decode $stream --wav $work/fast.wav" \
    -n standard "$m1codec decode $stream --wav $work/standard.wav --reconstruction standard" \
    >/dev/null
  python3 - "$json" "$pictures" "$(basename "$stream")" <<'PY'
import json, sys
runs = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
n = int(sys.argv[2])
print(sys.argv[3])
for name in ("fast", "standard"):
    pps = n / runs[name]
    print(f"  {name:9s} {pps:8.1f} pictures/s  {runs['fast'] / runs[name]:5.2f} x fast")
PY
done
