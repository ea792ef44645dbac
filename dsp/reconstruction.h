// Standard reconstruction: the arithmetic by which every conforming decoder rebuilds pictures,
// shared by the import's `standard` mode and the encoder's reconstructed prediction, so that both
// see the same pels as a peer decoder (up to the inverse transform's tolerance).
//
// Dequantisation (one coefficient; scale 1..31, weight 1..255 from the matrix at the raster
// position, level -255..255; the results are odd, or zero for a zero level, within -2048..2047):
//   dequantiseIntra(level, scale, weight)      AC coefficients of intra blocks:
//                                              (2 level scale weight) / 16, then oddified.
//   dequantiseNonIntra(level, scale, weight)   every coefficient of non-intra blocks:
//                                              ((2 level + sign) scale weight) / 16, oddified.
//   The intra DC coefficient is 8 times its level, as in the fast path.
//
// Inverse transform (reconstruction().inverseDct):
//   inverseDct(block)       the accurate 8 x 8 inverse transform in place, raster order in and
//                           out. Inputs are meant to lie within -2048..2047 (what dequantisation
//                           gives); its results, rounded to the nearest integer and saturated to
//                           -32768..32767, meet the IEEE 1180-1990 accuracy limits. Any input gives
//                           the same result in every version.
//   inverseDctDcOnly(dc)    every result of inverseDct for a block holding only `dc` at raster
//                           index 0 (the same value as the full transform, for the common case).
//
// Prediction (reconstruction().predict / .average; width 8 or 16, height 1..16, strides free):
//   predict(dst, dstStride, ref, refStride, width, height, halfRight, halfDown)
//       dst = ref at a whole-pel position, or its half-pel interpolation: (a + b + 1) >> 1 with
//       the right or lower neighbour, (a + b + c + d + 2) >> 2 with both. Reads width + halfRight
//       columns and height + halfDown rows of ref; the caller keeps them inside its plane.
//   average(dst, dstStride, other, otherStride, width, height)
//       dst = (dst + other + 1) >> 1: the bidirectional prediction from the forward prediction
//       in dst and the backward one in other.
//   A vector in half pels v gives the whole-pel offset v >> 1 and the half flag v & 1. The
//   chrominance vector is the luminance one divided by 2 (rounding toward zero) before that split.
//
// Kernel choice: reconstruction() is the fastest table at or below cpu::active() (common/cpu.h);
// referenceReconstruction() and sse2Reconstruction() (none without SSE2) let the tests run each
// version. Every version gives the same bytes.
#pragma once

#include <cstdint>

namespace mpeg1::dsp {

namespace detail {
inline std::int32_t sign(std::int32_t v) { return (v > 0) - (v < 0); }
// An even value moves one step toward zero; then the range the transform is built for.
inline std::int32_t oddifyAndClamp(std::int32_t v) {
  if ((v & 1) == 0) v -= sign(v);
  return v < -2048 ? -2048 : (v > 2047 ? 2047 : v);
}
}  // namespace detail

// Division rounds toward zero, as C++'s does.
inline std::int32_t dequantiseIntra(std::int32_t level, std::int32_t scale, std::int32_t weight) {
  return detail::oddifyAndClamp((2 * level * scale * weight) / 16);
}
inline std::int32_t dequantiseNonIntra(std::int32_t level, std::int32_t scale,
                                       std::int32_t weight) {
  return detail::oddifyAndClamp(((2 * level + detail::sign(level)) * scale * weight) / 16);
}

std::int16_t inverseDctDcOnly(std::int32_t dc);

// The chrominance vector component (in chrominance half pels) of a luminance one.
inline std::int32_t chromaVector(std::int32_t luma) { return luma / 2; }

struct ReconstructionKernels {
  void (*inverseDct)(std::int16_t block[64]);
  void (*predict)(std::uint8_t* dst, std::int32_t dstStride, const std::uint8_t* ref,
                  std::int32_t refStride, int width, int height, int halfRight, int halfDown);
  void (*average)(std::uint8_t* dst, std::int32_t dstStride, const std::uint8_t* other,
                  std::int32_t otherStride, int width, int height);
};

const ReconstructionKernels& reconstruction();
const ReconstructionKernels& referenceReconstruction();
const ReconstructionKernels* sse2Reconstruction();

}  // namespace mpeg1::dsp
