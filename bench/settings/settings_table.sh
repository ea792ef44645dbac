#!/usr/bin/env bash
# What each quality level and motion mode does: size, speed and luma PSNR of a 240-frame 352x240
# clip exported through the plug-in (video only), decoded by ffmpeg and compared with the source.
# usage: bench/settings/settings_table.sh BUILD_BIN_DIR [WORK_DIR]
set -euo pipefail
bin=${1:?build bin directory}
work=${2:-$(mktemp -d)}
mkdir -p "$work"
src="$work/source.y4m"
[ -f "$src" ] || ffmpeg -v error -y -f lavfi -i testsrc2=size=352x240:rate=24 -frames 240 -pix_fmt yuv420p "$src"

measure() {  # quality motion label
  local out="$work/q$1m$2.mpg" m1v="$work/q$1m$2.m1v" start end psnr bytes
  start=$(date +%s.%N)
  "$bin/mpeg1host" export "$out" --y4m "$src" --video-only --quality "$1" --motion "$2" >/dev/null
  end=$(date +%s.%N)
  bytes=$(stat -c %s "$m1v")
  # Decoded picture for picture (ffmpeg would otherwise repeat one to fill its frame rate).
  ffmpeg -v error -y -i "$m1v" -fps_mode passthrough -f yuv4mpegpipe "$work/decoded.y4m"
  psnr=$(ffmpeg -i "$work/decoded.y4m" -i "$src" -lavfi "[0:v]setpts=N[a];[1:v]setpts=N[b];[a][b]psnr" \
         -f null - 2>&1 | sed -n 's/.*PSNR y:\([0-9.]*\).*/\1/p')
  printf "| %s | %d | %.0f | %.1f | %s |\n" "$3" "$bytes" "$(echo "$bytes*8/10/1000" | bc -l)" \
    "$(echo "240/($end-$start)" | bc -l)" "$psnr"
}

echo "Quality levels (motion 50, mode 3):"
echo "| level (quality) | bytes | kbit/s | frames/s | luma PSNR dB |"
echo "|---|---|---|---|---|"
for q in 100 88 75 63 50 38 25 13; do
  level=$(( 8 - (q - 1) * 8 / 100 ))
  measure "$q" 50 "$level ($q)"
done
echo
echo "Motion modes (quality 88, level 2):"
echo "| mode (motion) | bytes | kbit/s | frames/s | luma PSNR dB |"
echo "|---|---|---|---|---|"
for m in 1 18 35 51 68 100; do
  mode=$(( 1 + (m - 1) * 6 / 100 ))
  measure 88 "$m" "$mode ($m)"
done
