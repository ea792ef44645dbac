#!/usr/bin/env bash
# What each quality level and motion mode does, with either prediction: size, speed and luma
# PSNR of a 240-frame 352x240 clip exported through the plug-in (video only), decoded by ffmpeg
# and compared with the source picture for picture.
# usage: bench/settings/settings_table.sh BUILD_BIN_DIR [WORK_DIR]
set -euo pipefail
bin=${1:?build bin directory}
work=${2:-$(mktemp -d)}
mkdir -p "$work"
src="$work/source.y4m"
[ -f "$src" ] || ffmpeg -v error -y -f lavfi -i testsrc2=size=352x240:rate=24 -frames 240 -pix_fmt yuv420p "$src"

measure() {  # quality motion prediction: prints "bytes | kbit/s | frames/s | PSNR"
  local out="$work/q$1m$2$3.mpg" m1v="$work/q$1m$2$3.m1v" start end psnr bytes
  start=$(date +%s.%N)
  "$bin/mpeg1host" export -y "$out" --y4m "$src" --video-only --quality "$1" --motion "$2" \
    --prediction "$3" >/dev/null
  end=$(date +%s.%N)
  bytes=$(stat -c %s "$m1v")
  # Decoded picture for picture (ffmpeg would otherwise repeat one to fill its frame rate).
  ffmpeg -v error -y -i "$m1v" -fps_mode passthrough -f yuv4mpegpipe "$work/decoded.y4m"
  psnr=$(ffmpeg -i "$work/decoded.y4m" -i "$src" -lavfi "[0:v]setpts=N[a];[1:v]setpts=N[b];[a][b]psnr" \
         -f null - 2>&1 | sed -n 's/.*PSNR y:\([0-9.]*\).*/\1/p')
  printf "%s | %.0f | %.0f | %.1f dB" "$(echo "$bytes" | sed ':a;s/\B[0-9]\{3\}\>/,&/;ta')" \
    "$(echo "$bytes*8/10/1000" | bc -l)" "$(echo "240/($end-$start)" | bc -l)" "$psnr"
}

row() {  # quality motion label
  printf "| %s | %s | %s |\n" "$3" "$(measure "$1" "$2" source)" "$(measure "$1" "$2" reconstructed)"
}

header='| bytes | kbit/s | frames/s | luma PSNR | bytes | kbit/s | frames/s | luma PSNR |'
rule='|---|---|---|---|---|---|---|---|---|'
echo "Quality levels (motion 100, mode 5); source prediction, then reconstructed:"
echo "| level (quality) $header"
echo "$rule"
for q in 100 88 75 63 50 38 25 13; do
  level=$(( 8 - (q - 1) * 8 / 100 ))
  row "$q" 100 "$level ($q)"
done
echo
echo "Motion modes (quality 88, level 2); source prediction, then reconstructed:"
echo "| mode (motion) $header"
echo "$rule"
modes=(1 2 4 6 3 5)  # the mode of each sixth of the motion scale
for m in 1 18 35 51 68 100; do
  row 88 "$m" "${modes[$(( (m - 1) * 6 / 100 ))]} ($m)"
done
