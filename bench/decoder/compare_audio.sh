#!/bin/sh
# Layer II decoding beside mpg123 in one run (hyperfine, interleaved medians): 600 s of stereo at
# 44.1 and 48 kHz, 192 and 384 kbit/s, from twolame and from our own encoder, decoded to a WAVE
# file by `m1codec decode --wav` in both reconstructions against `mpg123 -w` (also a WAVE file)
# and `mpg123 -s` (raw samples to a pipe); then the decoder's peak memory (GNU time) for 60 s and
# 600 s of sound, which must not grow with the length.
#   compare_audio.sh M1CODEC [WORKDIR]
# Ratios are our time / mpg123's: below 1 is faster than mpg123.
set -eu
m1codec=$1
work=${2:-${TMPDIR:-/tmp}/m1_audio_bench}
mkdir -p "$work"
for tool in ffmpeg twolame mpg123 hyperfine; do
  command -v "$tool" >/dev/null 2>&1 || { echo "compare_audio.sh: $tool is needed" >&2; exit 1; }
done
# Pink noise under two tones, the right channel a scaled copy with a slow hum: every subband busy.
make_source() {
  [ -f "$work/src_$1_$2.wav" ] || ffmpeg -v error -y \
    -f lavfi -i "anoisesrc=color=pink:sample_rate=$1:amplitude=0.3:duration=$2" \
    -f lavfi -i "sine=frequency=440:sample_rate=$1:duration=$2" \
    -f lavfi -i "sine=frequency=3150:sample_rate=$1:duration=$2" \
    -filter_complex "[0][1][2]amix=inputs=3:normalize=0,aformat=channel_layouts=stereo,aeval='val(0)|val(0)*0.7+0.1*sin(2*PI*t*60)'" \
    -c:a pcm_s16le "$work/src_$1_$2.wav"
}
streams=""
for rate in 44100 48000; do
  make_source $rate 600
  for kbps in 192 384; do
    tl=$work/twolame_${rate}_$kbps.mp2
    [ -f "$tl" ] || twolame --quiet -b $kbps "$work/src_${rate}_600.wav" "$tl"
    ours=$work/m1codec_${rate}_$kbps.mp2
    # Levels 4..6 give 96 kbit/s a channel, 1..3 192.
    level=1; [ $kbps = 192 ] && level=4
    [ -f "$ours" ] || "$m1codec" encode-audio "$work/src_${rate}_600.wav" "$ours" --level $level >/dev/null
    streams="$streams $tl $ours"
  done
done
for stream in $streams; do
  for mode in fast standard; do
    json=$work/run.json
    hyperfine -N --warmup 1 --runs 5 --export-json "$json" \
      -n ours "$m1codec decode $stream --wav $work/ours.wav --reconstruction $mode" \
      -n wave "mpg123 -q -w $work/theirs.wav $stream" \
      -n raw "sh -c 'exec mpg123 -q -s $stream >/dev/null'" >/dev/null
    python3 - "$json" "$(basename "$stream" .mp2)" "$mode" <<'PY'
import json, sys
runs = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
def cpu(name):  # mean user + system seconds
    return runs[name]["user"] + runs[name]["system"]
print(f"{sys.argv[2]:20s} {sys.argv[3]:8s} wall {runs['ours']['median'] / runs['wave']['median']:5.2f} x mpg123 -w,"
      f" {runs['ours']['median'] / runs['raw']['median']:5.2f} x mpg123 -s;"
      f" cpu {cpu('ours') / cpu('wave'):5.2f} x mpg123 -w")
PY
  done
done
for seconds in 60 600; do
  make_source 44100 $seconds
  sound=$work/twolame_44100_192_$seconds.mp2
  [ -f "$sound" ] || twolame --quiet -b 192 "$work/src_44100_$seconds.wav" "$sound"
  /usr/bin/time -f "m1codec decode --wav, $seconds s of sound: peak %M KiB" \
    "$m1codec" decode "$sound" --wav "$work/peak_$seconds.wav" 2>&1 | tail -1
  /usr/bin/time -f "mpg123 -w, $seconds s of sound: peak %M KiB" \
    mpg123 -q -w "$work/peak_theirs_$seconds.wav" "$sound" 2>&1 | tail -1
done
