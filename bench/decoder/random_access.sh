#!/bin/sh
# Random access on a long system stream (32,767 pictures of 352 x 240 in groups of 12 with open
# groups, and audio; made once by ffmpeg): the reader-level figures of random_access_bench, then
# whole `mpeg1host import` runs beside each other with hyperfine (picture 1 against picture
# 32,000; 100 pictures forwards, backwards and in random order).
#   random_access.sh BENCH_BINARY MPEG1HOST [WORKDIR]
set -eu
bench=$1
host=$2
work=${3:-${TMPDIR:-/tmp}/m1_random_access}
mkdir -p "$work"
stream=$work/long_352x240_32767.mpg
if [ ! -f "$stream" ]; then
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=352x240:rate=25" -f lavfi -i "sine=f=440:r=44100" \
    -frames:v 32767 -t 1310.68 -c:v mpeg1video -bf 2 -g 12 -b:v 1000k -c:a mp2 -ac 2 -b:a 128k \
    -f mpeg "$stream"
fi
M1_RANDOM_ACCESS_STREAM=$stream "$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
random=$(python3 -c 'import random; random.seed(18); print(",".join(str(random.randint(1, 32767)) for _ in range(100)))')
hyperfine -N --warmup 1 --runs 9 \
  -n "picture 1" "$host import $stream --picture 1 --y4m -" \
  -n "picture 32000" "$host import $stream --picture 32000 --y4m -" \
  -n "100 forwards" "$host import $stream --pictures 20001-20100 --y4m -" \
  -n "100 backwards" "$host import $stream --pictures 20100-20001 --y4m -" \
  -n "100 at random" "$host import $stream --picture $random --y4m -" \
  --output=null
