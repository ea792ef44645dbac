// The polyphase filterbank, one block of 32 samples per iteration: the plain version and the
// one this build chooses.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "audioenc/filterbank.h"

namespace {

using mpeg1::audioenc::FilterBlockFn;

void run(benchmark::State& state, FilterBlockFn filter) {
  mpeg1::audioenc::MatrixingTable* m = mpeg1::audioenc::buildMatrixingTable();
  std::vector<float> history(mpeg1::audioenc::kHistoryLength, 0.0f);
  std::vector<float> in(1152), out(32);
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (float& v : in) v = u(rng);
  std::size_t t = 0;
  for (auto _ : state) {
    filter(*m, history.data(), in.data() + 32 * t, out.data());
    benchmark::DoNotOptimize(out.data());
    t = (t + 1) % 36;
  }
  state.SetItemsProcessed(state.iterations() * 32);
  mpeg1::audioenc::freeMatrixingTable(m);
}

void BM_FilterBlockReference(benchmark::State& s) { run(s, mpeg1::audioenc::filterBlockReference); }
void BM_FilterBlockChosen(benchmark::State& s) { run(s, mpeg1::audioenc::filterBlockKernel()); }

BENCHMARK(BM_FilterBlockReference);
BENCHMARK(BM_FilterBlockChosen);

}  // namespace
