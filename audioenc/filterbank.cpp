#include "audioenc/filterbank.h"

#include <cmath>
#include <cstring>

#include "common/memory.h"

namespace mpeg1::audioenc {

MatrixingTable* buildMatrixingTable() {
  auto* table = static_cast<MatrixingTable*>(memAlloc(sizeof(MatrixingTable)));
  if (!table) return nullptr;
  const double pi = 3.14159265358979323846;
  for (int i = 0; i < kSubbands; ++i)
    for (int k = 0; k < 64; ++k)
      table->coef[k][i] = static_cast<float>(std::cos((2 * i + 1) * (k - 16) * pi / 64.0));
  return table;
}

void freeMatrixingTable(MatrixingTable* table) { memFree(table); }

void filterBlockReference(const MatrixingTable& m, float* history, const float* in, float* out) {
  float* x = history;
  // The newest 32 samples go in front, latest first; the oldest 32 fall off the end.
  std::memmove(x + 32, x, (kHistoryLength - 32) * sizeof(float));
  for (int k = 0; k < 32; ++k) x[31 - k] = in[k];

  float z[kHistoryLength];
  for (int i = 0; i < kHistoryLength; ++i) z[i] = x[i] * kAnalysisWindow[i];

  // The eight windowed terms of each partial sum are added in double and rounded once.
  float y[64];
  for (int i = 0; i < 64; ++i) {
    double sum = z[i];
    for (int j = 1; j < 8; ++j) sum += z[i + 64 * j];
    y[i] = static_cast<float>(sum);
  }

  // The matrixing sums in single precision, term by term from column 0 to 63.
  for (int i = 0; i < kSubbands; ++i) {
    float s = 0.0f;
    for (int k = 0; k < 64; ++k) s += m.coef[k][i] * y[k];
    out[i] = s;
  }
}

FilterBlockFn filterBlockKernel() {
#if defined(__SSE2__)
  static const FilterBlockFn chosen = filterBlockSse2;
#else
  static const FilterBlockFn chosen = filterBlockReference;
#endif
  return chosen;
}

}  // namespace mpeg1::audioenc
