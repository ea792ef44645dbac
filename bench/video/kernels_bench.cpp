// The motion search's kernels, the intra quantiser, the forward transform and the colour
// conversion at each level this machine runs (reference, SSE2, AVX2), on a textured picture and
// the same picture moved and noisier, the SADs scored as a search scores them: the candidates
// around each macroblock against the best so far, so that the early exits happen as often as
// they do in an encode. Each level's kernels are timed over the same calls.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "common/cpu.h"
#include "videoenc/dsp.h"

namespace {

using mpeg1::cpu::Level;
using mpeg1::videoenc::DspKernels;

constexpr int kWidth = 720, kHeight = 480, kMargin = 32;

const DspKernels* table(Level level) {
  switch (level) {
    case Level::reference: return &mpeg1::videoenc::referenceDsp();
    case Level::sse2: return mpeg1::videoenc::sse2Dsp();
    case Level::avx2: return mpeg1::videoenc::avx2Dsp();
  }
  return nullptr;
}

// A reference picture with gradients, edges and grain, and the picture to code: the same scene
// two pels down and three to the right, with its own grain.
struct Scene {
  std::vector<std::uint8_t> reference, current;
  std::vector<std::uint8_t> right, down, both;  // half-pel planes of the reference
  Scene() : reference(kWidth * kHeight), current(kWidth * kHeight) {
    std::mt19937 rng(7);
    const auto scene = [](int y, int x) {
      int v = (x * 3 + y * 2) / 8 + ((x / 40 + y / 30) & 1) * 60 + ((x * x + y * 7) % 97) / 4;
      return v;
    };
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const int r = scene(y, x) + static_cast<int>(rng() % 9);
        const int c = scene(y - 2, x - 3) + static_cast<int>(rng() % 13);
        reference[y * kWidth + x] = static_cast<std::uint8_t>(r & 255);
        current[y * kWidth + x] = static_cast<std::uint8_t>(c & 255);
      }
    right.resize(reference.size());
    down.resize(reference.size());
    both.resize(reference.size());
    mpeg1::videoenc::referenceDsp().halfPelPlanes(reference.data(), kWidth, kHeight, right.data(),
                                                  down.data(), both.data());
  }
};

const Scene& scene() {
  static const Scene s;
  return s;
}

// The 16 x 16 target of macroblock (my, mx), copied to stride 16 as the encoder keeps it.
void targetOf(const Scene& s, int y0, int x0, std::uint8_t out[256]) {
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) out[y * 16 + x] = s.current[(y0 + y) * kWidth + x0 + x];
}

template <typename Body>
void overMacroblocks(benchmark::State& state, Body body) {
  const DspKernels* k = table(static_cast<Level>(state.range(0)));
  if (!k) {
    state.SkipWithError("this level does not run here");
    return;
  }
  const Scene& s = scene();
  alignas(32) std::uint8_t target[256];
  std::int64_t calls = 0;
  for (auto _ : state) {
    for (int y0 = kMargin; y0 + 16 + kMargin <= kHeight; y0 += 16)
      for (int x0 = kMargin; x0 + 16 + kMargin <= kWidth; x0 += 16) {
        targetOf(s, y0, x0, target);
        calls += body(*k, s, target, y0, x0);
      }
  }
  state.SetItemsProcessed(calls);
}

// An exhaustive search of +-8 pels in whole pels, the best so far as the limit.
void BM_Sad16(benchmark::State& state) {
  overMacroblocks(state, [](const DspKernels& k, const Scene& s, const std::uint8_t* t, int y0,
                            int x0) {
    std::int32_t best = 0x7FFFFFFF;
    for (int v = -8; v < 8; ++v)
      for (int h = -8; h < 8; ++h) {
        const std::int32_t sad =
            k.sad16(t, s.reference.data() + (y0 + v) * kWidth + x0 + h, kWidth, best);
        if (sad < best) best = sad;
      }
    benchmark::DoNotOptimize(best);
    return 256;
  });
}

// The phased search: one quarter of the pels, every second vector of +-16.
void BM_SadPhase(benchmark::State& state) {
  overMacroblocks(state, [](const DspKernels& k, const Scene& s, const std::uint8_t* t, int y0,
                            int x0) {
    int calls = 0;
    for (int phase = 0; phase < 4; ++phase) {
      std::int32_t best = 0x7FFFFFFF;
      for (int v = -16 + (phase >> 1); v < 16; v += 2)
        for (int h = -16 + (phase & 1); h < 16; h += 2, ++calls) {
          const std::int32_t sad = k.sadPhase(t, s.reference.data() + (y0 + v) * kWidth + x0 + h,
                                              kWidth, phase, best);
          if (sad < best) best = sad;
        }
      benchmark::DoNotOptimize(best);
    }
    return calls;
  });
}

// The joint search's inner step: a logarithmic search of the backward vector against the
// average with a fixed forward prediction, for several forward vectors, nine candidates a step.
void BM_BestAverageCandidate(benchmark::State& state) {
  overMacroblocks(state, [](const DspKernels& k, const Scene& s, const std::uint8_t* t, int y0,
                            int x0) {
    alignas(32) std::uint8_t fixed[256];
    int calls = 0;
    for (int fv = -2; fv <= 2; fv += 2)
      for (int fh = -3; fh <= 3; fh += 3) {
        const std::uint8_t* f = s.right.data() + (y0 + fv) * kWidth + x0 + fh;
        for (int y = 0; y < 16; ++y)
          for (int x = 0; x < 16; ++x) fixed[y * 16 + x] = f[y * kWidth + x];
        std::int32_t best = 0x7FFFFFFF;
        int cv = 0, ch = 0;
        for (int step = 8; step >= 1; step /= 2, ++calls) {
          const std::uint8_t* areas[9];
          int n = 0;
          for (int i = -1; i <= 1; ++i)
            for (int j = -1; j <= 1; ++j)
              areas[n++] = s.both.data() + (y0 + cv + i * step) * kWidth + x0 + ch + j * step;
          const int w = k.bestAverageCandidate(t, fixed, areas, n, kWidth, &best);
          if (w >= 0) {
            cv += (w / 3 - 1) * step;
            ch += (w % 3 - 1) * step;
          }
        }
        benchmark::DoNotOptimize(best);
      }
    return calls;
  });
}

// The last step of a half-pel logarithmic search: the eight half-pel neighbours of each
// macroblock's whole-pel centre, the best so far as the limit, their pels made from the whole
// pels as they are scored (the workers' way), and the same read from the planes (one thread's).
template <bool kFromPlanes>
void halfPelStep(benchmark::State& state) {
  overMacroblocks(state, [](const DspKernels& k, const Scene& s, const std::uint8_t* t, int y0,
                            int x0) {
    std::int32_t best = 0x7FFFFFFF;
    for (int v = -1; v <= 1; ++v)
      for (int h = -1; h <= 1; ++h) {
        if (v == 0 && h == 0) continue;
        const int half = (v & 1) * 2 + (h & 1);
        const std::intptr_t at = static_cast<std::intptr_t>(y0 + (v >> 1)) * kWidth + x0 + (h >> 1);
        std::int32_t sad;
        if (kFromPlanes) {
          const std::uint8_t* plane = half == 1   ? s.right.data()
                                      : half == 2 ? s.down.data()
                                                  : s.both.data();
          sad = k.sad16(t, plane + at, kWidth, best);
        } else {
          sad = k.sad16Half(t, s.reference.data() + at, kWidth, half, best);
        }
        if (sad < best) best = sad;
      }
    benchmark::DoNotOptimize(best);
    return 8;
  });
}
void BM_Sad16HalfMade(benchmark::State& state) { halfPelStep<false>(state); }
void BM_Sad16HalfFromPlanes(benchmark::State& state) { halfPelStep<true>(state); }

// The refined search's step with half-pel candidates: nine areas a step around a centre that
// moves by odd steps (5, 3, 1), against the average with a fixed prediction, made as scored.
void BM_BestAverageHalfCandidate(benchmark::State& state) {
  overMacroblocks(state, [](const DspKernels& k, const Scene& s, const std::uint8_t* t, int y0,
                            int x0) {
    alignas(32) std::uint8_t fixed[256];
    const std::uint8_t* f = s.reference.data() + (y0 + 1) * kWidth + x0 - 1;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) fixed[y * 16 + x] = f[y * kWidth + x];
    std::int32_t best = 0x7FFFFFFF;
    int cv = 0, ch = 0, calls = 0;
    for (const int step : {5, 3, 1}) {
      const std::uint8_t* areas[9];
      std::uint8_t halves[9];
      int n = 0;
      for (int i = -1; i <= 1; ++i)
        for (int j = -1; j <= 1; ++j, ++n) {
          const int v = cv + i * step, h = ch + j * step;  // half-pels
          halves[n] = static_cast<std::uint8_t>((v & 1) * 2 + (h & 1));
          areas[n] = s.reference.data() + static_cast<std::intptr_t>(y0 + (v >> 1)) * kWidth + x0 +
                     (h >> 1);
        }
      const int w = k.bestAverageHalfCandidate(t, fixed, areas, halves, n, kWidth, &best);
      if (w >= 0) {
        cv += (w / 3 - 1) * step;
        ch += (w % 3 - 1) * step;
      }
      calls += n;
    }
    benchmark::DoNotOptimize(best);
    return calls;
  });
}

void BM_HalfPelPlanes(benchmark::State& state) {
  const DspKernels* k = table(static_cast<Level>(state.range(0)));
  if (!k) {
    state.SkipWithError("this level does not run here");
    return;
  }
  const Scene& s = scene();
  std::vector<std::uint8_t> r(s.reference.size()), d(r.size()), b(r.size());
  for (auto _ : state) {
    k->halfPelPlanes(s.reference.data(), kWidth, kHeight, r.data(), d.data(), b.data());
    benchmark::DoNotOptimize(b.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// Intra quantisation at scale 8 of the transformed blocks of the picture.
void BM_QuantiseIntra(benchmark::State& state) {
  const DspKernels* k = table(static_cast<Level>(state.range(0)));
  if (!k) {
    state.SkipWithError("this level does not run here");
    return;
  }
  const Scene& s = scene();
  std::vector<std::int16_t> blocks;
  for (int y0 = 0; y0 + 8 <= kHeight; y0 += 8)
    for (int x0 = 0; x0 + 8 <= kWidth; x0 += 8) {
      std::int16_t b[64];
      for (int i = 0; i < 64; ++i) b[i] = s.current[(y0 + i / 8) * kWidth + x0 + i % 8];
      mpeg1::videoenc::referenceDsp().forwardDct(b);
      blocks.insert(blocks.end(), b, b + 64);
    }
  std::uint32_t reciprocal[64] = {}, half[64] = {};
  for (int i = 1; i < 64; ++i) {
    const std::uint32_t e = 8u * static_cast<std::uint32_t>(16 + i);  // weights of the same size
    reciprocal[i] = static_cast<std::uint32_t>(((std::uint64_t{1} << 32) + e - 1) / e);
    half[i] = e / 2;
  }
  std::int16_t out[64];
  for (auto _ : state) {
    for (std::size_t i = 0; i < blocks.size(); i += 64) {
      benchmark::DoNotOptimize(k->quantiseIntra(blocks.data() + i, out, reciprocal, half));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(blocks.size() / 64));
}

// The forward transform of every 8 x 8 block of the picture (pels), each copied in first as the
// encoder loads its blocks.
void BM_ForwardDct(benchmark::State& state) {
  const DspKernels* k = table(static_cast<Level>(state.range(0)));
  if (!k) {
    state.SkipWithError("this level does not run here");
    return;
  }
  const Scene& s = scene();
  std::vector<std::int16_t> pels, work;
  for (int y0 = 0; y0 + 8 <= kHeight; y0 += 8)
    for (int x0 = 0; x0 + 8 <= kWidth; x0 += 8)
      for (int i = 0; i < 64; ++i) pels.push_back(s.current[(y0 + i / 8) * kWidth + x0 + i % 8]);
  work.resize(pels.size());
  for (auto _ : state) {
    work = pels;
    // Six blocks at a time, as the encoder transforms a macroblock's.
    for (std::size_t i = 0; i + 6 * 64 <= work.size(); i += 6 * 64) {
      std::int16_t* const blocks[6] = {&work[i],       &work[i + 64],  &work[i + 128],
                                       &work[i + 192], &work[i + 256], &work[i + 320]};
      k->forwardDctMacroblock(blocks);
    }
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pels.size() / 64));
}

// A 24-bit frame (blue, green, red) of the scene's pels, grain in each channel, converted row pair
// by row pair to its Y, Cb and Cr planes, as the module converts a host's bitmap.
void BM_RowPairToYCbCr(benchmark::State& state) {
  const DspKernels* k = table(static_cast<Level>(state.range(0)));
  if (!k) {
    state.SkipWithError("this level does not run here");
    return;
  }
  const Scene& s = scene();
  std::vector<std::uint8_t> bgr(3 * s.current.size());
  for (std::size_t i = 0; i < s.current.size(); ++i)
    for (int c = 0; c < 3; ++c)
      bgr[3 * i + c] = static_cast<std::uint8_t>(s.current[i] + 40 * c + s.reference[i] % (7 + c));
  std::vector<std::uint8_t> y(s.current.size()), cb(y.size() / 4), cr(y.size() / 4);
  const std::size_t stride = 3 * kWidth;
  for (auto _ : state) {
    for (int r = 0; r < kHeight; r += 2)
      k->rowPairToYCbCr(&bgr[r * stride], &bgr[(r + 1) * stride], kWidth / 2, 2, &y[r * kWidth],
                        &y[(r + 1) * kWidth], &cb[r / 2 * (kWidth / 2)], &cr[r / 2 * (kWidth / 2)]);
    benchmark::DoNotOptimize(y.data());
    benchmark::DoNotOptimize(cr.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(y.size()));
}

void levels(benchmark::internal::Benchmark* b) {
  b->ArgName("level");
  for (Level l : {Level::reference, Level::sse2, Level::avx2}) {
    if (l <= mpeg1::cpu::detected()) b->Arg(static_cast<int>(l));
  }
}

BENCHMARK(BM_Sad16)->Apply(levels);
BENCHMARK(BM_SadPhase)->Apply(levels);
BENCHMARK(BM_BestAverageCandidate)->Apply(levels);
BENCHMARK(BM_HalfPelPlanes)->Apply(levels);
BENCHMARK(BM_Sad16HalfMade)->Apply(levels);
BENCHMARK(BM_Sad16HalfFromPlanes)->Apply(levels);
BENCHMARK(BM_BestAverageHalfCandidate)->Apply(levels);
BENCHMARK(BM_QuantiseIntra)->Apply(levels);
BENCHMARK(BM_ForwardDct)->Apply(levels);
BENCHMARK(BM_RowPairToYCbCr)->Apply(levels);

}  // namespace
