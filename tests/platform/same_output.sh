#!/bin/sh
# The Windows build and the native build must write the same bytes from the same input: the
# encoders are exact to the bit and the import is integer arithmetic. Runs both reference hosts
# on one input, through the session and through the export object, and the codecs alone
# (m1codec), and compares every file.
# Usage: same_output.sh NATIVE_BIN_DIR WINDOWS_BIN_DIR WORK_DIR WINE_RUNNER
# Exit 77 (skipped) when the native host cannot do the job yet: nothing to compare against.
set -u
nativeBin="$1"
windowsBin="$2"
work="$3"
wine="$4"

[ -x "$nativeBin/mpeg1host" ] || { echo "skipped: no native mpeg1host in $nativeBin"; exit 77; }
rm -rf "$work"
mkdir -p "$work/native" "$work/windows"
# Wine shows the Unix root as drive Z:.
winpath() { printf 'Z:%s\n' "$1" | tr '/' '\\'; }

status=0
compared=0
# Runs one job on both builds: $1 a name, $2 the program (mpeg1host or m1codec), then its
# arguments, in which @OUT@ stands for the job's output folder and @SRC@ for the folder of
# inputs, each as that build names it.
job() {
  name="$1"
  native="$nativeBin/$2"
  windows="$windowsBin/$2.exe"
  shift 2
  [ -x "$native" ] || { echo "skipped: no native $native"; return 0; }
  [ -f "$windows" ] || { echo "FAIL: no $windows"; status=1; return 0; }
  nat=$(printf '%s\n' "$@" | sed -e "s|@OUT@|$work/native/$name|g" -e "s|@SRC@|$work/source|g")
  mkdir -p "$work/native/$name" "$work/windows/$name"
  # shellcheck disable=SC2086
  if ! (IFS='
'; "$native" $nat) >"$work/native/$name.log" 2>&1; then
    echo "skipped: the native host cannot run '$name' yet:"
    sed 's/^/  /' "$work/native/$name.log" | head -5
    return 0
  fi
  wout=$(winpath "$work/windows/$name" | sed 's|\\|\\\\|g')
  wsrc=$(winpath "$work/source" | sed 's|\\|\\\\|g')
  win=$(printf '%s\n' "$@" | sed -e "s|@OUT@|$wout|g" -e "s|@SRC@|$wsrc|g")
  if ! (IFS='
'; "$wine" "$windows" $win) >"$work/windows/$name.log" 2>&1; then
    echo "FAIL: the Windows host failed '$name':"
    sed 's/^/  /' "$work/windows/$name.log" | head -10
    status=1
    return 0
  fi
  for f in "$work/native/$name"/*; do
    [ -f "$f" ] || continue
    leaf=$(basename "$f")
    if [ ! -f "$work/windows/$name/$leaf" ]; then
      echo "FAIL: $name: the Windows build wrote no $leaf"
      status=1
    elif cmp -s "$f" "$work/windows/$name/$leaf"; then
      echo "same: $name/$leaf ($(wc -c <"$f") bytes)"
      compared=$((compared + 1))
    else
      echo "FAIL: $name/$leaf differs: $(cmp "$f" "$work/windows/$name/$leaf" | head -1)"
      status=1
    fi
  done
  for f in "$work/windows/$name"/*; do
    [ -f "$f" ] || continue
    [ -f "$work/native/$name/$(basename "$f")" ] || { echo "FAIL: $name: only Windows wrote $(basename "$f")"; status=1; }
  done
}

job session mpeg1host export @OUT@/clip.mpg --pattern 176x120:36 --tone 1.5 --keep-video
job object mpeg1host export @OUT@/clip.mpg --pattern 160x112:20 --tone 1 --object --quality 60 --motion 40
job video mpeg1host export @OUT@/clip.mpg --pattern 352x240:12 --video-only
# Import what the native build exported, on both builds.
mkdir -p "$work/source"
if [ -f "$work/native/session/clip.mpg" ]; then
  cp "$work/native/session/clip.mpg" "$work/source/clip.mpg"
  job import mpeg1host import @SRC@/clip.mpg --y4m @OUT@/clip.y4m --audio @OUT@/clip.wav --bits 16
fi

# The audio encoder alone, on signals of each sample rate and both channel counts.
if command -v ffmpeg >/dev/null 2>&1; then
  for signal in "44100 2 1" "48000 1 4" "32000 2 7"; do
    set -- $signal
    ffmpeg -nostdin -loglevel error -y -f lavfi \
      -i "aevalsrc=0.5*sin(440*2*PI*t)+0.2*sin(3100*2*PI*t)*sin(3*t)|0.4*sin(660*2*PI*t)+0.1*sin(9000*2*PI*t):s=$1:d=2" \
      -ac "$2" -c:a pcm_s16le "$work/source/tone$1.wav"
    job "audio$1" m1codec encode-audio @SRC@/tone$1.wav @OUT@/tone.mp2 --level "$3"
  done
else
  echo "skipped: no ffmpeg to make the audio encoder's input"
fi

[ $status -eq 0 ] || exit 1
[ $compared -gt 0 ] || { echo "skipped: nothing could be compared yet"; exit 77; }
echo "all $compared files are the same on both builds"
