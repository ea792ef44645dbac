#include "videoenc/dsp.h"

namespace mpeg1::videoenc {

namespace {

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

const DspKernels kReference = {dsp::forwardDctReference,   quantiseNonIntraReference,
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
