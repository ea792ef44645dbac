#!/bin/sh
# The import's jobs beside their peers in one run (hyperfine, interleaved medians):
#   pictures decoded to 24-bit RGB by `m1codec decode` (the import reader alone; also with
#   --threads 2, the conversion thread) against
#   `ffmpeg -threads 1 ... -pix_fmt bgr24 -f null -` and `mpeg2dec -o nullrgb32`, at 352 x 240,
#   720 x 480 and 1280 x 720 (IBBP, groups of 15, 300 pictures), and at 1280 x 720 the same
#   pictures with noise added and at `-qscale:v 2` (more coefficients a block);
#   Layer II decoded to a WAVE file against `mpg123 -s`, and the decoder's peak memory for
#   60 s and 600 s of sound (it must not grow with the length).
#   compare_import.sh M1CODEC [WORKDIR]
# Ratios are our time / the peer's time: below 1 is faster than the peer.
set -eu
m1codec=$1
work=${2:-${TMPDIR:-/tmp}/m1_import_bench}
mkdir -p "$work"
have() { command -v "$1" >/dev/null 2>&1; }
for name in 352x240 720x480 1280x720 1280x720-noise 1280x720-q2; do
  # The heavier streams with a mux rate their packets fit.
  size=${name%%-*} filter=null q=3 mux=
  case $name in *-noise) filter="noise=alls=8:allf=t" mux="-muxrate 200M" ;; *-q2) q=2 mux="-muxrate 200M" ;; esac
  stream=$work/ipb_$name.mpg
  [ -f "$stream" ] || ffmpeg -v error -y -f lavfi -i "testsrc2=size=$size:rate=30" -vf "$filter" \
    -frames:v 300 -c:v mpeg1video -bf 2 -g 15 -qscale:v $q $mux -f mpeg "$stream"
  [ -f "$work/ipb_$name.m1v" ] || ffmpeg -v error -y -i "$stream" -c:v copy -f mpeg1video "$work/ipb_$name.m1v"
  json=$work/video_$name.json
  set -- hyperfine -N --warmup 1 --runs 7 --export-json "$json" \
    -n m1codec "$m1codec decode $stream --threads 1" \
    -n m1codec2 "$m1codec decode $stream --threads 2" \
    -n ffmpeg "ffmpeg -nostdin -v error -threads 1 -i $stream -pix_fmt bgr24 -f null -"
  if have mpeg2dec; then set -- "$@" -n mpeg2dec "mpeg2dec -o nullrgb32 $work/ipb_$name.m1v"; fi
  "$@" >/dev/null
  python3 - "$json" "$name" <<'PY'
import json, sys
runs = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
line = f"{sys.argv[2]:15s} m1codec {300 / runs['m1codec']:7.1f} pictures/s"
for peer in ("ffmpeg", "mpeg2dec"):
    if peer in runs:
        line += f"  {runs['m1codec'] / runs[peer]:5.2f} x {peer}'s time"
line += f"; conversion thread {runs['m1codec2'] / runs['m1codec']:5.2f} x one thread's"
print(line)
PY
done
for seconds in 60 600; do
  sound=$work/tone_$seconds.mp2
  [ -f "$sound" ] || ffmpeg -v error -y -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$seconds" \
    -ac 2 -c:a mp2 -b:a 192k "$sound"
  /usr/bin/time -f "m1codec decode --wav, $seconds s of sound: peak %M KiB" \
    "$m1codec" decode "$sound" --wav "$work/tone_$seconds.wav" 2>&1 | tail -1
done
if have mpg123; then
  json=$work/audio.json
  hyperfine -N --warmup 1 --runs 7 --export-json "$json" \
    -n m1codec "$m1codec decode $work/tone_600.mp2 --wav $work/ours.wav" \
    -n mpg123 "mpg123 -q -w $work/theirs.wav $work/tone_600.mp2" >/dev/null
  python3 - "$json" <<'PY'
import json, sys
runs = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
print(f"Layer II, 600 s: {runs['m1codec'] / runs['mpg123']:5.2f} x mpg123's time")
PY
fi
