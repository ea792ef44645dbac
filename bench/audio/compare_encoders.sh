#!/bin/sh
# Whole-process encoding of 60 s of 44.1 kHz stereo at 384 kbit/s: m1codec encode-audio (level 1)
# beside ffmpeg's mp2 encoder and twolame, in the same run and on the same input. Each encoder
# runs RUNS times; the best time counts. Prints seconds and each peer's time over ours (above 1:
# we are faster).
#   compare_encoders.sh PATH/TO/m1codec WORKDIR [RUNS]
set -eu
m1codec=$1
work=$2
runs=${3:-5}
mkdir -p "$work"
wav=$work/music60.wav
if [ ! -f "$wav" ]; then
  # Something with content in every subband: two tones, a sweep and pink-ish noise.
  ffmpeg -nostdin -v error -y \
    -f lavfi -i "sine=frequency=220:sample_rate=44100:duration=60" \
    -f lavfi -i "sine=frequency=3520:sample_rate=44100:duration=60" \
    -f lavfi -i "anoisesrc=color=pink:sample_rate=44100:duration=60:amplitude=0.2" \
    -filter_complex "[0][1][2]amix=inputs=3,aformat=channel_layouts=stereo" \
    -c:a pcm_s16le "$wav"
fi

now() { date +%s.%N; }
best() {  # best elapsed seconds of RUNS runs of the command
  b=
  i=0
  while [ $i -lt "$runs" ]; do
    t0=$(now)
    "$@" >/dev/null 2>&1
    t1=$(now)
    t=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
    i=$((i + 1))
  done
  echo "$b"
}

ours=$(best "$m1codec" encode-audio "$wav" "$work/ours.mp2" --level 1)
have_ffmpeg=0; command -v ffmpeg >/dev/null 2>&1 && have_ffmpeg=1
have_twolame=0; command -v twolame >/dev/null 2>&1 && have_twolame=1
printf 'm1codec encode-audio --level 1   %8.3f s\n' "$ours"
if [ $have_ffmpeg = 1 ]; then
  ff=$(best ffmpeg -nostdin -v error -y -threads 1 -i "$wav" -c:a mp2 -b:a 384k "$work/ffmpeg.mp2")
  printf 'ffmpeg -c:a mp2 -b:a 384k         %8.3f s   ratio ffmpeg/ours %.2f\n' "$ff" \
    "$(echo "$ff / $ours" | bc -l)"
fi
if [ $have_twolame = 1 ]; then
  tl=$(best twolame --quiet -b 384 -m s "$wav" "$work/twolame.mp2")
  printf 'twolame -b 384 -m s               %8.3f s   ratio twolame/ours %.2f\n' "$tl" \
    "$(echo "$tl / $ours" | bc -l)"
fi
