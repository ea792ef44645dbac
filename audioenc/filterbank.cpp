#include "audioenc/filterbank.h"

#include <cstring>

#include "common/cpu.h"
#include "common/memory.h"

namespace mpeg1::audioenc {

namespace {

// cos(m pi / 64) for m = 0..32, rounded to single precision. The table is built from these by
// symmetry rather than by the maths library, whose last bits differ between platforms: every
// build must filter with the same coefficients to write the same stream. Where the cosine is
// zero, the entry is exactly zero.
constexpr float kQuarterCosine[33] = {
1.000000000e+00f,
    9.987954497e-01f,
    9.951847196e-01f,
    9.891765118e-01f,
    9.807852507e-01f,
    9.700312614e-01f,
    9.569403529e-01f,
    9.415440559e-01f,
    9.238795042e-01f,
    9.039893150e-01f,
    8.819212914e-01f,
    8.577286005e-01f,
    8.314695954e-01f,
    8.032075167e-01f,
    7.730104327e-01f,
    7.409511209e-01f,
    7.071067691e-01f,
    6.715589762e-01f,
    6.343932748e-01f,
    5.956993103e-01f,
    5.555702448e-01f,
    5.141027570e-01f,
    4.713967443e-01f,
    4.275550842e-01f,
    3.826834261e-01f,
    3.368898630e-01f,
    2.902846634e-01f,
    2.429801822e-01f,
    1.950903237e-01f,
    1.467304677e-01f,
    9.801714122e-02f,
    4.906767607e-02f,
    0.0f};

float cosineOfMultiple(int m) {  // cos(m pi / 64)
  m %= 128;
  if (m < 0) m += 128;
  float sign = 1.0f;
  if (m > 64) m = 128 - m;  // cos(2 pi - x) = cos(x)
  if (m > 32) {             // cos(pi - x) = -cos(x)
    m = 64 - m;
    sign = -1.0f;
  }
  return sign * kQuarterCosine[m];
}

}  // namespace

MatrixingTable* buildMatrixingTable() {
  auto* table = static_cast<MatrixingTable*>(memAlloc(sizeof(MatrixingTable)));
  if (!table) return nullptr;
  for (int i = 0; i < kSubbands; ++i)
    for (int k = 0; k < 64; ++k) table->coef[k][i] = cosineOfMultiple((2 * i + 1) * (k - 16));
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
  static const FilterBlockFn chosen = cpu::choose<FilterBlockFn>(filterBlockReference, filterBlockSse2);
#else
  static const FilterBlockFn chosen = filterBlockReference;
#endif
  return chosen;
}

}  // namespace mpeg1::audioenc
