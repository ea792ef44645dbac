// Random access on a long system stream, at the reader: the open, one far picture (with the
// index and, once, decoding from the file's start as reads without it do), 100 pictures in file
// order, backwards one by one, and in random order, each from a fresh open (the open itself is
// timed by BM_Open alone). Iterations are fixed: each one's untimed open reads the whole file. The stream is M1_RANDOM_ACCESS_STREAM (made by
// random_access.sh: 32,767 pictures of 352 x 240, groups of 12, with audio).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "decoder/reader.h"
#include "decoder/reader_index.h"

using namespace mpeg1::decoder;

namespace {

const char* streamPath() {
  const char* path = std::getenv("M1_RANDOM_ACCESS_STREAM");
  return path ? path : "random_access.mpg";
}

struct Reader {
  MpegReader reader{};
  bool open() {
    reader = MpegReader{};
    ReaderFileInfo info{};
    return readerOpen(&reader, streamPath(), &info) != 0;
  }
  void close() {
    readerEndStream(&reader, 0);
    readerEndStream(&reader, 1);
    readerClose(&reader);
  }
  bool read(std::int32_t n) {
    ReaderData data{};
    if (!readerRead(&reader, 0, n, &data)) return false;
    readerFreeData(&reader, 0, &data);
    return true;
  }
};

// Times the reads of `order` from a fresh open; `fromStart` leaves the index out, as reads
// without it decode from the file's start.
void timeReads(benchmark::State& state, const std::vector<std::int32_t>& order, bool fromStart = false) {
  Reader r;
  std::int64_t decoded = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!r.open()) {
      state.SkipWithError("cannot open the stream (set M1_RANDOM_ACCESS_STREAM)");
      return;
    }
    if (fromStart && r.reader.index) r.reader.index->pictureCount = 0;
    state.ResumeTiming();
    for (std::int32_t n : order)
      if (!r.read(n)) state.SkipWithError("a read failed");
    state.PauseTiming();
    if (r.reader.index) decoded += r.reader.index->decodedPictures;
    r.close();
    state.ResumeTiming();
  }
  state.counters["decoded/iteration"] =
      benchmark::Counter(static_cast<double>(decoded), benchmark::Counter::kAvgIterations);
}

std::vector<std::int32_t> range(std::int32_t first, std::int32_t last) {
  std::vector<std::int32_t> out;
  for (std::int32_t n = first; first <= last ? n <= last : n >= last; n += first <= last ? 1 : -1)
    out.push_back(n);
  return out;
}

void BM_Open(benchmark::State& state) {
  Reader r;
  for (auto _ : state) {
    if (!r.open()) {
      state.SkipWithError("cannot open the stream (set M1_RANDOM_ACCESS_STREAM)");
      return;
    }
    r.close();
  }
}

void BM_FirstPicture(benchmark::State& state) { timeReads(state, {0}); }
void BM_Picture32000(benchmark::State& state) { timeReads(state, {31999}); }
void BM_Picture32000FromStart(benchmark::State& state) { timeReads(state, {31999}, true); }
void BM_Sequential100(benchmark::State& state) { timeReads(state, range(20000, 20099)); }
void BM_BackwardScrub100(benchmark::State& state) { timeReads(state, range(20099, 20000)); }
void BM_Random100(benchmark::State& state) {
  std::mt19937 random(18);
  std::vector<std::int32_t> order;
  for (int i = 0; i < 100; ++i) order.push_back(static_cast<std::int32_t>(random() % 32767));
  timeReads(state, order);
}

}  // namespace

BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FirstPicture)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Picture32000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Picture32000FromStart)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Sequential100)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BackwardScrub100)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Random100)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();
