// The polyphase analysis filterbank of MPEG-1 audio: each block of 32 input samples becomes one
// time slot of 32 subband samples. The arithmetic is single precision in a fixed order, so every
// build gives the same bits; the SIMD version keeps that order lane by lane.
#pragma once

#include <cstdint>

#include "common/status.h"

namespace mpeg1::audioenc {

inline constexpr int kSubbands = 32;
inline constexpr int kHistoryLength = 512;

// The standard's analysis window, C[0..511].
extern const float kAnalysisWindow[512];

// The matrixing table M[i][k] = cos((2i + 1)(k - 16) pi / 64), held column by column:
// coef[k][i] is M[i][k], so that the 32 subbands of one column lie side by side.
struct MatrixingTable {
  float coef[64][kSubbands];
};

// Allocates and fills the table; none when memory is short (the caller reports 5000).
MatrixingTable* buildMatrixingTable();
void freeMatrixingTable(MatrixingTable* table);

// One block: shifts 32 new samples into `history` (in[0] the earliest; history[0] ends up the
// newest) and writes the 32 subband samples of the slot into `out`.
using FilterBlockFn = void (*)(const MatrixingTable& m, float* history, const float* in,
                               float* out);

// The plain version, written to be read; the others must match it bit for bit.
void filterBlockReference(const MatrixingTable& m, float* history, const float* in, float* out);
#if defined(__SSE2__)
void filterBlockSse2(const MatrixingTable& m, float* history, const float* in, float* out);
#endif

// The fastest version at or below cpu::active(), chosen once.
FilterBlockFn filterBlockKernel();

inline void filterBlock(const MatrixingTable& m, float* history, const float* in, float* out) {
  filterBlockKernel()(m, history, in, out);
}

}  // namespace mpeg1::audioenc
