// The encoder's hot kernels behind one table: a plain reference version of each, written to be
// read, and SSE2 and AVX2 versions where they pay, chosen once by the kernel level
// (common/cpu.h). All give the same results: the tests run them side by side on random and
// extreme inputs.
#pragma once

#include <cstdint>

#include "dsp/transform.h"

namespace mpeg1::videoenc {

struct DspKernels {
  // 8 x 8 forward DCT in place, in the encoder's fixed-point arithmetic (natural order out): one
  // of dsp::forwardDctReference and dsp::forwardDctSse2.
  void (*forwardDct)(std::int16_t block[64]);
  // Non-intra quantisation: out[k] = coefficient at zigzag[k] / (2q), rounding toward zero,
  // limited to -255..255. True when any level is non-zero. Coefficients lie within -4096..4096.
  bool (*quantiseNonIntra)(const std::int16_t coefficients[64], std::int16_t out[64], int q);
  // Sum of absolute differences of a 16 x 16 target (stride 16) and an area (given stride).
  // Exact when the sum is at most limit; otherwise some value above limit (the scan stops early).
  std::int32_t (*sad16)(const std::uint8_t* target, const std::uint8_t* area, std::int32_t stride,
                        std::int32_t limit);
  // The same against the rounded average (fixed + area + 1) >> 1; fixed has stride 16.
  std::int32_t (*sad16Average)(const std::uint8_t* target, const std::uint8_t* fixed,
                               const std::uint8_t* area, std::int32_t stride, std::int32_t limit);
  // Scores the areas in order (all of the given stride) against the rounded average of fixed and
  // each area, as sad16Average does, and returns the index of the first area with the lowest score
  // below *best, lowering *best to that score; -1 (and *best unchanged) when none is below it.
  // target and fixed are 16 x 16 (stride 16) and 16-byte aligned.
  int (*bestAverageCandidate)(const std::uint8_t* target, const std::uint8_t* fixed,
                              const std::uint8_t* const areas[], int count, std::int32_t stride,
                              std::int32_t* best);
  // One quarter of the pixels: phase 0 even rows and even columns, 1 even rows and odd columns,
  // 2 odd rows and even columns, 3 odd rows and odd columns. Same limit rule.
  std::int32_t (*sadPhase)(const std::uint8_t* target, const std::uint8_t* area,
                           std::int32_t stride, int phase, std::int32_t limit);
  // The three half-pel planes of a w x h luminance plane (all of stride w): right, down, both.
  void (*halfPelPlanes)(const std::uint8_t* y, std::int32_t w, std::int32_t h, std::uint8_t* right,
                        std::uint8_t* down, std::uint8_t* both);
  // Two rows of 2 x pairs pixels, 3 bytes each (red at byte `red`, 0 or 2, blue at 2 - red,
  // green between), to two luminance rows and one row each of Cb and Cr (full-range BT.601, the
  // chrominance of each 2 x 2 pixels' sums). Reads 6 x pairs bytes of each row and nothing
  // beyond; the outputs do not overlap the inputs.
  void (*rowPairToYCbCr)(const std::uint8_t* top, const std::uint8_t* bottom, std::int32_t pairs,
                         int red, std::uint8_t* y0, std::uint8_t* y1, std::uint8_t* cb,
                         std::uint8_t* cr);
  // Intra quantisation of the coefficient F at zigzag[k] by its divisor e: out[k] = F's sign times
  // the lower of 255 and ((8 |F| + half[k]) reciprocal[k]) >> 32, where half[k] = e / 2 and
  // reciprocal[k] = ceil(2^32 / e), which is (8 |F| + e / 2) / e exactly (see block_coding.cpp);
  // half[k] below 2^16. True when any level is non-zero. The caller gives reciprocal[0] = 0 and
  // writes the DC level itself.
  bool (*quantiseIntra)(const std::int16_t coefficients[64], std::int16_t out[64],
                        const std::uint32_t reciprocal[64], const std::uint32_t half[64]);
  // Bit k set exactly when levels[k] is non-zero: the run-length coder steps from one coded
  // level to the next instead of testing every position.
  std::uint64_t (*nonZeroLevels)(const std::int16_t levels[64]);
  // forwardDct on each of a macroblock's six blocks (AVX2: two at a time).
  void (*forwardDctMacroblock)(std::int16_t* const blocks[6]);
  // The 16 x 16 area whose top left pel is `area` (of the given stride) moved half a pel right
  // (half 1), down (2) or both (3), rounded as a decoder's prediction is, into out (stride 16);
  // half 0 copies it. Reads 16 + (half & 1) columns of 16 + (half >> 1) rows.
  void (*halfPelArea)(const std::uint8_t* area, std::int32_t stride, int half,
                      std::uint8_t out[256]);
  // sad16 against that area as halfPelArea would make it (same limit rule).
  std::int32_t (*sad16Half)(const std::uint8_t* target, const std::uint8_t* area,
                            std::int32_t stride, int half, std::int32_t limit);
  // bestAverageCandidate over areas each moved by its own halves[i] as halfPelArea moves it;
  // target and fixed 16-byte aligned likewise.
  int (*bestAverageHalfCandidate)(const std::uint8_t* target, const std::uint8_t* fixed,
                                  const std::uint8_t* const areas[], const std::uint8_t halves[],
                                  int count, std::int32_t stride, std::int32_t* best);
};

using RowPairToYCbCrFn = void (*)(const std::uint8_t* top, const std::uint8_t* bottom,
                                  std::int32_t pairs, int red, std::uint8_t* y0, std::uint8_t* y1,
                                  std::uint8_t* cb, std::uint8_t* cr);

// Row y of the three half-pel planes (as halfPelPlanes makes them) from column x on, one pel at a
// time: the reference version's work, and the SIMD versions' for the columns their steps leave.
void halfPelRowReference(const std::uint8_t* y, std::int32_t w, std::int32_t h, std::int32_t row,
                         std::int32_t x, std::uint8_t* right, std::uint8_t* down,
                         std::uint8_t* both);

// The reference colour conversion, for versions that convert only some layouts themselves.
void rowPairToYCbCrReference(const std::uint8_t* top, const std::uint8_t* bottom,
                             std::int32_t pairs, int red, std::uint8_t* y0, std::uint8_t* y1,
                             std::uint8_t* cb, std::uint8_t* cr);

// The kernels in use: the fastest version at or below cpu::active(), chosen on first use.
const DspKernels& dsp();
const DspKernels& referenceDsp();
// None when the build or the processor lacks SSE2.
const DspKernels* sse2Dsp();
// The SSE2 table with the AVX2 versions in place of those kernels that have one; none when the
// build or the processor lacks AVX2.
const DspKernels* avx2Dsp();
// Puts the AVX2 versions into *k; false when the build has none. AVX2 code: only avx2Dsp() calls
// it, once it has seen that the processor has AVX2.
bool addAvx2Kernels(DspKernels* k);
// The AVX2 colour conversion as built (colour_avx2.cpp): none where the compiler could not build
// it. Only avx2Dsp() asks for it, once it has seen that the processor has AVX2.
RowPairToYCbCrFn builtRowPairToYCbCrAvx2();

using dsp::kZigzag;

}  // namespace mpeg1::videoenc
