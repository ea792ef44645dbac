#include "videoenc/dsp.h"

namespace mpeg1::videoenc {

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

bool quantiseNonIntraReference(const std::int16_t coef[64], std::int16_t out[64], int q) {
  bool any = false;
  for (int k = 0; k < 64; ++k) {
    int level = coef[kZigzag[k]] / (2 * q);  // C++ division rounds toward zero
    if (level > 255) level = 255;
    if (level < -255) level = -255;
    out[k] = static_cast<std::int16_t>(level);
    any |= level != 0;
  }
  return any;
}

inline std::int32_t absDiff(std::int32_t a, std::int32_t b) { return a > b ? a - b : b - a; }

std::int32_t sad16Reference(const std::uint8_t* target, const std::uint8_t* area,
                            std::int32_t stride, std::int32_t limit) {
  std::int32_t sum = 0;
  for (int y = 0; y < 16; ++y, target += 16, area += stride) {
    for (int x = 0; x < 16; ++x) sum += absDiff(target[x], area[x]);
    if (sum > limit) break;
  }
  return sum;
}

std::int32_t sad16AverageReference(const std::uint8_t* target, const std::uint8_t* fixed,
                                   const std::uint8_t* area, std::int32_t stride,
                                   std::int32_t limit) {
  std::int32_t sum = 0;
  for (int y = 0; y < 16; ++y, target += 16, fixed += 16, area += stride) {
    for (int x = 0; x < 16; ++x) sum += absDiff(target[x], (fixed[x] + area[x] + 1) >> 1);
    if (sum > limit) break;
  }
  return sum;
}

int bestAverageCandidateReference(const std::uint8_t* target, const std::uint8_t* fixed,
                                  const std::uint8_t* const areas[], int count,
                                  std::int32_t stride, std::int32_t* best) {
  int winner = -1;
  for (int i = 0; i < count; ++i) {
    const std::int32_t sad = sad16AverageReference(target, fixed, areas[i], stride, *best);
    if (sad < *best) {
      *best = sad;
      winner = i;
    }
  }
  return winner;
}

std::int32_t sadPhaseReference(const std::uint8_t* target, const std::uint8_t* area,
                               std::int32_t stride, int phase, std::int32_t limit) {
  const int row0 = phase >> 1, col0 = phase & 1;
  std::int32_t sum = 0;
  for (int y = row0; y < 16; y += 2) {
    for (int x = col0; x < 16; x += 2) sum += absDiff(target[y * 16 + x], area[y * stride + x]);
    if (((y - row0) & 2) && sum > limit) break;  // checked after every second row
  }
  return sum;
}

void halfPelPlanesReference(const std::uint8_t* p, std::int32_t w, std::int32_t h,
                            std::uint8_t* right, std::uint8_t* down, std::uint8_t* both) {
  for (std::int32_t y = 0; y < h; ++y) {
    const std::uint8_t* r0 = p + static_cast<std::intptr_t>(y) * w;
    const std::uint8_t* r1 = r0 + w;
    std::uint8_t* oh = right + static_cast<std::intptr_t>(y) * w;
    std::uint8_t* ov = down + static_cast<std::intptr_t>(y) * w;
    std::uint8_t* ob = both + static_cast<std::intptr_t>(y) * w;
    for (std::int32_t x = 0; x + 1 < w; ++x)
      oh[x] = static_cast<std::uint8_t>((r0[x] + r0[x + 1] + 1) >> 1);
    if (y + 1 >= h) break;
    for (std::int32_t x = 0; x < w; ++x) ov[x] = static_cast<std::uint8_t>((r0[x] + r1[x] + 1) >> 1);
    for (std::int32_t x = 0; x + 1 < w; ++x)
      ob[x] = static_cast<std::uint8_t>((r0[x] + r0[x + 1] + r1[x] + r1[x + 1] + 2) >> 2);
  }
}

const DspKernels kReference = {forwardDctReference,   quantiseNonIntraReference,
                               sad16Reference,        sad16AverageReference,
                               bestAverageCandidateReference, sadPhaseReference,
                               halfPelPlanesReference};

}  // namespace

const DspKernels& referenceDsp() { return kReference; }

const DspKernels& dsp() {
  static const DspKernels* chosen = sse2Dsp() ? sse2Dsp() : &kReference;
  return *chosen;
}

}  // namespace mpeg1::videoenc
