// Reference versions of the standard reconstruction, written to be read, and the kernel choice.
#include "dsp/reconstruction.h"

#include <cmath>

#include "common/cpu.h"
#include "dsp/idct_basis.h"

namespace mpeg1::dsp {

namespace {

// Nearest integer, halves to even: what the SSE2 conversion gives in the default rounding mode
// (the module always computes in it), written without depending on the mode.
inline std::int32_t roundToNearest(float v) {
  const float whole = std::floor(v);
  const float fraction = v - whole;  // exact
  std::int32_t i = static_cast<std::int32_t>(whole);
  if (fraction > 0.5f || (fraction == 0.5f && (i & 1))) ++i;
  return i;
}

inline std::int16_t saturate16(std::int32_t v) {
  return static_cast<std::int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

// One 8-point pass. The sums are taken in this order in every version: the even and odd halves
// each from v = low to high, then their sum and difference.
inline void idct8(const float in[8], float out[8]) {
  for (int y = 0; y < 4; ++y) {
    const float* b = kIdctBasis[y];
    const float even = ((b[0] * in[0] + b[2] * in[2]) + b[4] * in[4]) + b[6] * in[6];
    const float odd = ((b[1] * in[1] + b[3] * in[3]) + b[5] * in[5]) + b[7] * in[7];
    out[y] = even + odd;
    out[7 - y] = even - odd;
  }
}

// Columns first (down each column), then rows.
void inverseDctReference(std::int16_t block[64]) {
  float columns[64];
  float in[8], out[8];
  for (int u = 0; u < 8; ++u) {
    for (int v = 0; v < 8; ++v) in[v] = static_cast<float>(block[v * 8 + u]);
    idct8(in, out);
    for (int y = 0; y < 8; ++y) columns[y * 8 + u] = out[y];
  }
  for (int y = 0; y < 8; ++y) {
    idct8(columns + y * 8, out);
    for (int x = 0; x < 8; ++x) block[y * 8 + x] = saturate16(roundToNearest(out[x]));
  }
}

inline std::uint8_t interpolate(const std::uint8_t* p, std::int32_t stride, int right, int down) {
  if (right && down) return static_cast<std::uint8_t>((p[0] + p[1] + p[stride] + p[stride + 1] + 2) >> 2);
  if (right) return static_cast<std::uint8_t>((p[0] + p[1] + 1) >> 1);
  if (down) return static_cast<std::uint8_t>((p[0] + p[stride] + 1) >> 1);
  return p[0];
}

void predictReference(std::uint8_t* dst, std::int32_t dstStride, const std::uint8_t* ref,
                      std::int32_t refStride, int width, int height, int halfRight, int halfDown) {
  for (int r = 0; r < height; ++r, dst += dstStride, ref += refStride)
    for (int c = 0; c < width; ++c) dst[c] = interpolate(ref + c, refStride, halfRight, halfDown);
}

void averageReference(std::uint8_t* dst, std::int32_t dstStride, const std::uint8_t* other,
                      std::int32_t otherStride, int width, int height) {
  for (int r = 0; r < height; ++r, dst += dstStride, other += otherStride)
    for (int c = 0; c < width; ++c) dst[c] = static_cast<std::uint8_t>((dst[c] + other[c] + 1) >> 1);
}

}  // namespace

std::int16_t inverseDctDcOnly(std::int32_t dc) {
  // Both passes multiply the one non-zero input by the first basis value; every zero term adds
  // nothing.
  const float b = kIdctBasis[0][0];
  return saturate16(roundToNearest(b * (b * static_cast<float>(dc))));
}

const ReconstructionKernels& referenceReconstruction() {
  static const ReconstructionKernels kernels{inverseDctReference, predictReference,
                                             averageReference};
  return kernels;
}

const ReconstructionKernels& reconstruction() {
  static const ReconstructionKernels& chosen =
      *cpu::choose(&referenceReconstruction(), sse2Reconstruction());
  return chosen;
}

}  // namespace mpeg1::dsp
