#!/usr/bin/env bash
# CI: builds the fuzz configuration (clang, libFuzzer, ASan and UBSan) and runs every fuzz target
# for a bounded time on its seeds (our encoder's and ffmpeg's, made by the build), the corpus
# kept from earlier runs and the committed crash inputs. Any crash, sanitizer report, leak or
# input slower than a second fails the run; the input is left under build/fuzz/artifacts/.
#   FUZZ_SECONDS   seconds per target (default 60)
#   FUZZ_PARALLEL  targets run at once (default 4)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
parallel=${FUZZ_PARALLEL:-4}
targets=(reader wave demux entry export object audio profile bmp y4m)

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: installing clang"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq clang
fi

cmake --preset fuzz >/dev/null
cmake --build build/fuzz --target fuzz_all

work=build/fuzz
mkdir -p "$work/artifacts" "$work/logs"
seedsOf() {
  case $1 in
    wave | audio) echo "$work/fuzz/seeds/wave" ;;
    export | object) echo "$work/fuzz/seeds/export" ;;
    profile | bmp | y4m) echo "$work/fuzz/seeds/$1" ;;
    *) echo "$work/fuzz/seeds/mpeg" ;;
  esac
}
dictOf() {
  case $1 in
    profile) echo tests/fuzz/profile.dict ;;
    bmp | y4m) echo tests/fuzz/media.dict ;;
    *) echo tests/fuzz/start_codes.dict ;;
  esac
}

run() {
  local t=$1
  local regressions=tests/fuzz/regressions/$t
  mkdir -p "$work/corpus/$t"
  # The committed crash inputs first: each must run through.
  if [ -d "$regressions" ] && ls "$regressions" | grep -q .; then
    "$work/bin/fuzz_$t" -runs=0 "$regressions"/* >"$work/logs/$t-regressions.txt" 2>&1 ||
      { echo "fuzz: $t fails on a committed regression input"; tail -40 "$work/logs/$t-regressions.txt"; return 1; }
  fi
  if "$work/bin/fuzz_$t" -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2560 -max_len=8192 \
      -print_final_stats=1 -dict="$(dictOf "$t")" \
      -artifact_prefix="$work/artifacts/$t-" \
      "$work/corpus/$t" "$(seedsOf "$t")" >"$work/logs/$t.txt" 2>&1; then
    echo "fuzz: $t: $(grep -E '^stat::number_of_executed_units' "$work/logs/$t.txt" | awk '{print $2}') executions in ${seconds} s, no finding"
  else
    echo "fuzz: $t found a fault:"
    grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$work/logs/$t.txt" | head -20
    return 1
  fi
}

status=0
pids=()
for t in "${targets[@]}"; do
  run "$t" & pids+=($!)
  if [ ${#pids[@]} -ge "$parallel" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || status=1; done
exit $status
