// The Layer II decoder's synthesis, one slot of one channel per iteration, in each kernel version
// this build and processor have: the fast and the standard reconstruction (the standard one with
// its rounding to samples, as the decoder calls them).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "decoder/audio_decoder.h"

namespace {

using mpeg1::decoder::AudioKernels;

// Subband values as a loud stream gives them: the scaling's range, every band busy.
struct Slots {
  std::int32_t fast[36][32];
  double exact[36][32];
  Slots() {
    std::mt19937 rng(1);
    std::uniform_int_distribution<std::int32_t> u(-30000, 30000);
    for (auto& slot : fast)
      for (std::int32_t& v : slot) v = u(rng);
    for (int s = 0; s < 36; ++s)
      for (int k = 0; k < 32; ++k) exact[s][k] = fast[s][k] / 65536.0;
  }
};
const Slots kSlots;

void fast(benchmark::State& state, const AudioKernels* k) {
  if (!k) return state.SkipWithError("not in this build or processor");
  mpeg1::decoder::SynthesisHistory h{};
  std::int32_t out[32];
  int t = 0;
  for (auto _ : state) {
    k->synthesize(h, kSlots.fast[t], out);
    benchmark::DoNotOptimize(out);
    t = t == 35 ? 0 : t + 1;
  }
  state.SetItemsProcessed(state.iterations());
}

void standard(benchmark::State& state, const AudioKernels* k) {
  if (!k) return state.SkipWithError("not in this build or processor");
  mpeg1::decoder::ExactSynthesisHistory h{};
  std::int32_t out[32];
  int t = 0;
  for (auto _ : state) {
    k->synthesizeExactSamples(h, kSlots.exact[t], out);
    benchmark::DoNotOptimize(out);
    t = t == 35 ? 0 : t + 1;
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(fast, plain, &mpeg1::decoder::referenceAudioKernels());
BENCHMARK_CAPTURE(fast, sse2, mpeg1::decoder::sse2AudioKernels());
BENCHMARK_CAPTURE(fast, avx2, mpeg1::decoder::avx2AudioKernels());
BENCHMARK_CAPTURE(standard, plain, &mpeg1::decoder::referenceAudioKernels());
BENCHMARK_CAPTURE(standard, sse2, mpeg1::decoder::sse2AudioKernels());
BENCHMARK_CAPTURE(standard, avx2, mpeg1::decoder::avx2AudioKernels());

}  // namespace
