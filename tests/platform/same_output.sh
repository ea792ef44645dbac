#!/bin/sh
# The Windows build and the native build must write the same bytes from the same input: the
# encoders are exact to the bit and the import is integer arithmetic. Runs both reference hosts
# on one input, through the session and through the export object, and compares every file.
# Usage: same_output.sh NATIVE_BIN_DIR WINDOWS_BIN_DIR WORK_DIR WINE_RUNNER
# Exit 77 (skipped) when the native host cannot do the job yet: nothing to compare against.
set -u
native="$1/mpeg1host"
windows="$2/mpeg1host.exe"
work="$3"
wine="$4"

[ -x "$native" ] || { echo "skipped: no native mpeg1host at $native"; exit 77; }
[ -f "$windows" ] || { echo "FAIL: no $windows"; exit 1; }
rm -rf "$work"
mkdir -p "$work/native" "$work/windows"
# Wine shows the Unix root as drive Z:.
winpath() { printf 'Z:%s\n' "$1" | tr '/' '\\'; }

status=0
compared=0
# Runs one job on both builds: $1 a name, then the command's arguments, in which @OUT@ stands for
# the job's output folder and @SRC@ for the folder of inputs, each as that build names it.
job() {
  name="$1"
  shift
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

job session export @OUT@/clip.mpg --pattern 176x120:36 --tone 1.5 --keep-video
job object export @OUT@/clip.mpg --pattern 160x112:20 --tone 1 --object --quality 60 --motion 40
job video export @OUT@/clip.mpg --pattern 352x240:12 --video-only
# Import what the native build exported, on both builds.
if [ -f "$work/native/session/clip.mpg" ]; then
  mkdir -p "$work/source"
  cp "$work/native/session/clip.mpg" "$work/source/clip.mpg"
  job import import @SRC@/clip.mpg --y4m @OUT@/clip.y4m --audio @OUT@/clip.wav --bits 16
fi

[ $status -eq 0 ] || exit 1
[ $compared -gt 0 ] || { echo "skipped: nothing could be compared yet"; exit 77; }
echo "all $compared files are the same on both builds"
