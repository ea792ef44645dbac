#!/bin/sh
# Seed inputs for the fuzz targets: small files made by our own encoder (the seed maker, which
# links the module) and, when it is installed, by ffmpeg.  usage: make_seeds.sh OUT_DIR SEED_MAKER
set -u
out=$1
maker=$2
mkdir -p "$out/mpeg" "$out/wave" "$out/bmp" "$out/y4m" "$out/profile" "$out/export"
q=-loglevel
"$maker" "$out" >/dev/null || echo "make_seeds: our encoder made no seeds" >&2

if command -v ffmpeg >/dev/null 2>&1; then
  ff() { ffmpeg -nostdin -hide_banner $q error -y "$@" >/dev/null 2>&1 || echo "make_seeds: ffmpeg failed for ${*##* }" >&2; }
  ff -f lavfi -i testsrc=size=32x32:rate=25 -t 0.32 -c:v mpeg1video -bf 2 -g 6 -f mpeg1video "$out/mpeg/ff-bframes.m1v"
  ff -f lavfi -i testsrc=size=48x32:rate=30 -t 0.2 -c:v mpeg1video -bf 0 -g 3 -q:v 20 -f mpeg1video "$out/mpeg/ff-ponly.m1v"
  ff -f lavfi -i testsrc=size=16x16:rate=24 -t 0.25 -c:v mpeg1video -intra_matrix 8,16,19,22,26,27,29,34,16,16,22,24,27,29,34,37,19,22,26,27,29,34,34,38,22,22,26,27,29,34,37,40,22,26,27,29,32,35,40,48,26,27,29,32,35,40,48,58,26,27,29,34,38,46,56,69,27,29,35,38,46,56,69,83 -f mpeg1video "$out/mpeg/ff-matrix.m1v"
  ff -f lavfi -i sine=frequency=440:sample_rate=44100 -t 0.2 -ac 2 -c:a mp2 -b:a 128k -f mp2 "$out/mpeg/ff-stereo44.mp2"
  ff -f lavfi -i sine=frequency=1000:sample_rate=48000 -t 0.2 -ac 1 -c:a mp2 -b:a 64k -f mp2 "$out/mpeg/ff-mono48.mp2"
  ff -f lavfi -i sine=frequency=300:sample_rate=32000 -t 0.2 -ac 2 -c:a mp2 -b:a 32k -f mp2 "$out/mpeg/ff-low32.mp2"
  ff -f lavfi -i testsrc=size=32x32:rate=25 -f lavfi -i sine=sample_rate=44100 -t 0.4 -c:v mpeg1video -bf 1 -g 4 -c:a mp2 -b:a 64k -f mpeg "$out/mpeg/ff-system.mpg"
  ff -f lavfi -i testsrc=size=32x32:rate=25 -t 0.3 -c:v mpeg1video -f mpeg "$out/mpeg/ff-system-video.mpg"
  ff -f lavfi -i sine=sample_rate=48000 -t 0.3 -c:a mp2 -b:a 96k -f mpeg "$out/mpeg/ff-system-audio.mpg"
  for entry in "44100 2 pcm_s16le s16-44-2" "48000 1 pcm_s16le s16-48-1" "32000 2 pcm_u8 u8-32-2" "44100 1 pcm_u8 u8-44-1" "22050 1 pcm_s16le s16-22-1" "44100 2 pcm_s24le s24-44-2"; do
    set -- $entry
    ff -f lavfi -i sine=frequency=500:sample_rate=$1 -t 0.06 -ac $2 -c:a $3 -f wav "$out/wave/ff-$4.wav"
  done
  ff -f lavfi -i sine=sample_rate=44100 -t 0.03 -ac 2 -c:a pcm_s16le -rf64 auto -write_bext 1 -f wav "$out/wave/ff-bext.wav"
  for entry in "bgr24 24" "pal8 8" "rgb4_byte 4" "monob 1" "bgr8 8b" "rgb555le 16"; do
    set -- $entry
    ff -f lavfi -i testsrc=size=13x7 -frames:v 1 -pix_fmt $1 -c:v bmp -f image2 "$out/bmp/ff-$2.bmp"
  done
  ff -f lavfi -i testsrc=size=17x9:rate=25 -frames:v 2 -pix_fmt yuv420p -f yuv4mpegpipe "$out/y4m/ff-420.y4m"
  ff -f lavfi -i testsrc=size=8x8:rate=30 -frames:v 1 -pix_fmt yuv420p -strict -1 -f yuv4mpegpipe "$out/y4m/ff-8.y4m"
fi

# A minimal PCM file by hand, so that the WAVE target has a seed without ffmpeg.
printf 'RIFF\054\000\000\000WAVEfmt \020\000\000\000\001\000\001\000\104\254\000\000\210\130\001\000\002\000\020\000data\010\000\000\000\000\000\377\177\000\200\001\000' > "$out/wave/hand-mono16.wav"
# Hand-made seeds for the readers of text and the host's side of an export.
printf 'YUV4MPEG2 W2 H2 F25:1 Ip A1:1 C420jpeg\nFRAME\n\020\040\060\100\200\300' > "$out/y4m/hand-2x2.y4m"
printf '[MPEG-1 Export]\nWithAudio=1\nKeepVideoStream=1\nMakeSystemStream=0\nQuality=40\nMotionMode=20\n' > "$out/profile/hand-all.ini"
printf '; host profile\r\n[Other]\r\nQuality=7\r\n[mpeg-1 export]\r\n  quality = -3 \r\nMotionMode=999999999999\r\n[MPEG-1 Import]\r\nSampleBits=8\r\n' > "$out/profile/hand-odd.ini"
printf '\000\020\010\030\005\002\200\150\150\001\002\003\004\005\006\007' > "$out/export/hand-24.bin"
printf '\003\010\010\010\003\002\200\050\050\005\377\000\377\000' > "$out/export/hand-object-8.bin"
ls "$out/mpeg" | grep -q . || { echo "make_seeds: no MPEG seeds were made" >&2; exit 1; }
exit 0
