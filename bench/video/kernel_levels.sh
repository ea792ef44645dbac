#!/bin/sh
# Whole-process speed of `m1codec encode-video` at each kernel level (MPEG1_KERNELS=sse2 against
# avx2; the reference level too with ALL=1) for every motion mode at 352 x 240 and 720 x 480, on
# one thread, in one hyperfine run per size; prints each mode's time ratio to SSE2, and checks
# that every level wrote the same stream.
#   kernel_levels.sh M1CODEC [WORKDIR]
set -eu
m1codec=$1
work=${2:-${TMPDIR:-/tmp}/m1_kernel_levels_bench}
mkdir -p "$work"
levels="sse2 avx2"
[ "${ALL:-0}" = 1 ] && levels="reference $levels"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for size in 352x240:480 720x480:144; do
  dims=${size%%:*}
  frames=${size##*:}
  src=$work/src_${dims}_$frames.y4m
  if [ ! -f "$src" ]; then
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=$dims:rate=24" -frames:v "$frames" \
      -pix_fmt yuv420p "$src"
  fi
  json=$work/levels_$dims.json
  set -- hyperfine -N --warmup 1 --runs 5 --export-json "$json"
  for mode in 1 2 3 4 5 6; do
    for level in $levels; do
      set -- "$@" -n "$level $mode" \
        "env MPEG1_KERNELS=$level $m1codec encode-video $src $work/$level$mode.m1v --level 2 --mode $mode --threads 1"
    done
  done
  "$@" >/dev/null
  python3 - "$json" "$dims" "$levels" <<'PY'
import json, sys
runs = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
levels = sys.argv[3].split()
for mode in range(1, 7):
    base = runs[f"sse2 {mode}"]
    cells = "  ".join(f"{l} {runs[f'{l} {mode}']:6.3f} s ({runs[f'{l} {mode}'] / base:4.2f})" for l in levels)
    print(f"{sys.argv[2]} mode {mode}:  {cells}")
PY
  for mode in 1 2 3 4 5 6; do
    for level in $levels; do
      cmp -s "$work/sse2$mode.m1v" "$work/$level$mode.m1v" ||
        echo "mode $mode: the $level stream differs from the sse2 one"
    done
  done
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
