// The shared transforms' reference versions and the scan order.
#include "dsp/transform.h"

namespace mpeg1::dsp {

const std::int16_t kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

namespace {

// One 8-point pass: eight inputs in, X0..X7 out. Arithmetic shifts round toward minus infinity
// after the added half; every product is of a 16-bit constant.
void dct8(const std::int32_t x[8], std::int32_t out[8]) {
  const std::int32_t s07 = x[0] + x[7], s16 = x[1] + x[6], s25 = x[2] + x[5], s34 = x[3] + x[4];
  const std::int32_t d07 = x[0] - x[7], d16 = x[1] - x[6], d25 = x[2] - x[5], d34 = x[3] - x[4];
  out[0] = ((s07 + s16 + s25 + s34) * 46341 + 65536) >> 17;
  out[4] = ((s07 + s34 - s16 - s25) * 46341 + 65536) >> 17;
  out[2] = ((s07 - s34) * 60547 + (s16 - s25) * 25080 + 65536) >> 17;
  out[6] = ((s07 - s34) * 25080 - (s16 - s25) * 60547 + 65536) >> 17;
  const std::int32_t t = ((d16 - d25) * 46341 + 8192) >> 14;
  const std::int32_t v = ((d16 + d25) * 46341 + 8192) >> 14;
  const std::int32_t u = 4 * d34;
  const std::int32_t w = 4 * d07;
  out[1] = ((t + u) * 3196 + (v + w) * 16069 + 65536) >> 17;
  out[7] = ((v + w) * 3196 - (t + u) * 16069 + 65536) >> 17;
  out[5] = ((u - t) * 13623 + (w - v) * 9102 + 65536) >> 17;
  out[3] = ((w - v) * 13623 - (u - t) * 9102 + 65536) >> 17;
}

}  // namespace

// Rows first; each pass stores its results transposed, so the second pass reads columns as rows.
void forwardDctReference(std::int16_t block[64]) {
  std::int16_t scratch[64];
  std::int32_t in[8], out[8];
  for (int r = 0; r < 8; ++r) {
    for (int i = 0; i < 8; ++i) in[i] = block[r * 8 + i];
    dct8(in, out);
    for (int k = 0; k < 8; ++k) scratch[k * 8 + r] = static_cast<std::int16_t>(out[k]);
  }
  for (int r = 0; r < 8; ++r) {
    for (int i = 0; i < 8; ++i) in[i] = scratch[r * 8 + i];
    dct8(in, out);
    for (int k = 0; k < 8; ++k) block[k * 8 + r] = static_cast<std::int16_t>(out[k]);
  }
}

}  // namespace mpeg1::dsp
