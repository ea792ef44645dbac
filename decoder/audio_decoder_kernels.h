// The Layer II decoder's hot kernels: the polyphase synthesis of both reconstructions and the
// conversion of its output to samples. Each has a plain version, written to be read, and SSE2 and
// AVX2 versions that give the same bits; the table in use is chosen once.
//
// Why vector lanes can give the very same values:
// - Fast reconstruction: every value the synthesis forms is a whole number. The matrix's
//   coefficients (multiples of 4, taken in quarters) are at most 2^13 and a folded input at most
//   2^32, so each of the 16 products of a row is below 2^45 and their sum below 2^49; the window's
//   coefficients are below 2^17 and the history's values 32-bit, so each of the 16 products of an
//   output is below 2^48 and their sum below 2^52. Doubles hold every whole number below 2^53
//   exactly, so products and sums in doubles are the 64-bit integer ones, in any order, and the
//   shifts are exact floors of a division by a power of two.
// - Standard reconstruction: each lane performs the plain version's operations on one output in
//   the plain version's order, without fused multiply-adds, so each double rounds the same way.
//
// This header declares only: the AVX2 versions include it.
#pragma once

#include <cstdint>

namespace mpeg1::decoder {

// The synthesis state of one output channel: the last 16 vectors of 64 matrixed values as a ring,
// newest first from `offset`. The fast reconstruction keeps whole numbers (32-bit values), the
// standard one values in full scale 1.0.
struct SynthesisHistory {
  double v[1024];
  std::int32_t offset;  // a multiple of 64
};
struct ExactSynthesisHistory {
  double v[1024];
  std::int32_t offset;
};

// The coefficients in the order the kernels read them. The matrix rows the folds need are two
// blocks of 16: rows 0..15 and rows 33..48 (the others are copies or negations), laid out
// [block][column k][row within the block], so that consecutive rows are consecutive lanes.
struct SynthesisTables {
  double matrix[2][16][16];       // fast: the integer coefficients divided by 4
  // The fast matrix split by row parity for the AVX2 kernel, divided by 4 as above:
  // - the 16 odd rows over the 16 columns of the odd fold, [column][vector of four rows]: rows
  //   (1, 5, 3, 7), (9, 13, 11, 15), (33, 37, 35, 39), (41, 45, 43, 47);
  // - the 16 even rows over 8 columns: an even row i has the same coefficient in columns k and
  //   15 - k, negated where i / 2 is odd, so it takes the even fold's sums k + (15 - k) (rows
  //   with i / 2 even: (0, 4, 8, 12), (36, 40, 44, 48)) or differences (i / 2 odd: (2, 6, 10,
  //   14), (34, 38, 42, 46)).
  // The orders are those from which unpacking pairs of vectors gives four consecutive rows.
  double oddRows[16][16];
  double evenRows[8][16];
  double exactMatrix[2][16][16];  // standard: cos((16 + i)(2k + 1) pi / 64)
  double window[512];             // fast: the window's integers (units of 2^-16)
  double exactWindow[512];        // standard: the window in units of one 16-bit step
};
const SynthesisTables& synthesisTables();

// One slot of the fast synthesis: 32 subband samples in, 32 output values out, each the 32-bit
// saturated value of the filter (not yet saturated to 16 bits). Subbands 30 and 31 are ignored.
using SynthesizeFn = void (*)(SynthesisHistory& history, const std::int32_t subbands[32],
                              std::int32_t out[32]);
// One slot of the standard synthesis: subband samples (full scale 1.0) in, 32 output values in
// units of one 16-bit step out, unrounded.
using SynthesizeExactFn = void (*)(ExactSynthesisHistory& history, const double subbands[32],
                                   double out[32]);
// The standard synthesis with its outputs rounded as RoundSamplesFn does: the decoder's call.
using SynthesizeExactSamplesFn = void (*)(ExactSynthesisHistory& history,
                                          const double subbands[32], std::int32_t out[32]);
// The nearest whole value of each of 32 outputs (halves up), saturated to the 16-bit range.
using RoundSamplesFn = void (*)(const double in[32], std::int32_t out[32]);
// 32 samples of each of two channels, saturated to 16 bits, into 128 bytes of interleaved
// little-endian PCM (left, right).
using InterleaveStereoFn = void (*)(const std::int32_t left[32], const std::int32_t right[32],
                                    std::uint8_t* out);

struct AudioKernels {
  SynthesizeFn synthesize;
  SynthesizeExactFn synthesizeExact;
  SynthesizeExactSamplesFn synthesizeExactSamples;
  RoundSamplesFn roundSamples;
  InterleaveStereoFn interleaveStereo;
};

// The kernels in use: the best version this build and the processor have.
const AudioKernels& audioKernels();
const AudioKernels& referenceAudioKernels();
// The SSE2 and AVX2 versions, or none where the build or the processor lacks them (for the
// differential tests).
const AudioKernels* sse2AudioKernels();
const AudioKernels* avx2AudioKernels();

// The SSE2 conversion, which the AVX2 table shares (x86 builds only).
void interleaveStereoSse2(const std::int32_t left[32], const std::int32_t right[32],
                          std::uint8_t* out);
// The AVX2 table as built: none where the compiler could not build it. avx2AudioKernels() also
// asks the processor.
const AudioKernels* builtAvx2AudioKernels();

}  // namespace mpeg1::decoder
