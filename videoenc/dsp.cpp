/*
 * Supplies the encoder's pixel and coefficient kernels through a table of function pointers, with
 * plain C++ versions that need no particular processor features. dsp() picks one table among the
 * reference, SSE2 and AVX2 ones on first use and keeps it for the life of the process. The search
 * kernels share one contract: they may stop early once a sum passes the caller's limit, so a
 * result above the limit says no more than that the candidate lost.
 */
#include "videoenc/dsp.h"

#include "common/cpu.h"

namespace mpeg1::videoenc {

namespace {

// Magnitudes below 2q become 0, with no rounding offset as in the intra case: at q = 4, -15 gives
// -1 and 7 gives 0. Input is in raster order, output in scan order, and q must not be 0.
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

// reciprocal and half are indexed by scan position, like `out`. A zero reciprocal yields level 0
// whatever the coefficient, which callers rely on for position 0.
bool quantiseIntraReference(const std::int16_t coef[64], std::int16_t out[64],
                            const std::uint32_t reciprocal[64], const std::uint32_t half[64]) {
  bool any = false;
  for (int k = 0; k < 64; ++k) {
    const std::int32_t f = coef[kZigzag[k]];
    // Working on the magnitude and restoring the sign afterwards makes the rounding symmetric. For
    // f = -100 and a divisor of 16, n = 808 and the quotient is 50, so the level is -50.
    const std::uint32_t n = 8 * static_cast<std::uint32_t>(f >= 0 ? f : -f) + half[k];
    std::int32_t level =
        static_cast<std::int32_t>((static_cast<std::uint64_t>(n) * reciprocal[k]) >> 32);
    if (level > 255) level = 255;
    out[k] = static_cast<std::int16_t>(f >= 0 ? level : -level);
    any |= level != 0;
  }
  return any;
}

// Luminance contribution of each primary in 1/1024 units (BT.601 weights 0.299, 0.587, 0.114),
// rounded per entry; the green table carries the 512 that rounds the sum to the nearest level.
struct LumaTables {
  std::int32_t r[256], g[256], b[256];
  constexpr LumaTables() : r(), g(), b() {
    for (int i = 0; i < 256; ++i) {
      r[i] = (i * 306176 + 500) / 1000;        // 0.299 x 1024 = 306.176
      g[i] = (i * 601088 + 500) / 1000 + 512;  // 0.587 x 1024 = 601.088
      b[i] = (i * 116736 + 500) / 1000;        // 0.114 x 1024 = 116.736
    }
  }
};
constexpr LumaTables kLuma;

inline std::uint8_t clampByte(std::int32_t v) {
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

}  // namespace

void rowPairToYCbCrReference(const std::uint8_t* top, const std::uint8_t* bottom,
                             std::int32_t pairs, int red, std::uint8_t* y0, std::uint8_t* y1,
                             std::uint8_t* cb, std::uint8_t* cr) {
  // red is 0 or 2, the byte offset of red within a pixel; green stays at 1 and blue takes the
  // other end.
  const int blue = 2 - red;
  const auto luma = [red, blue](const std::uint8_t* p) {
    // White sums to 78075 + 153789 + 29768 = 261632, which shifts down to 255.
    const std::int32_t v = (kLuma.r[p[red]] + kLuma.g[p[1]] + kLuma.b[p[blue]]) >> 10;
    return static_cast<std::uint8_t>(v > 255 ? 255 : v);
  };
  for (std::int32_t j = 0; j < pairs; ++j) {
    // A pair is two pixels of three bytes, so it advances six bytes in each row and yields four
    // luminance values and one Cb and Cr.
    const std::uint8_t* a = top + 6 * j;
    const std::uint8_t* b = bottom + 6 * j;
    y0[2 * j] = luma(a);
    y0[2 * j + 1] = luma(a + 3);
    y1[2 * j] = luma(b);
    y1[2 * j + 1] = luma(b + 3);
    // Chrominance of the 2 x 2 pixels' sums.
    const std::int32_t rs = a[red] + a[red + 3] + b[red] + b[red + 3];
    const std::int32_t gs = a[1] + a[4] + b[1] + b[4];
    const std::int32_t bs = a[blue] + a[blue + 3] + b[blue] + b[blue + 3];
    // The sums cover four pixels, so the shift by 10 includes the division by 4. The 1024 x 128
    // term becomes the offset of 128 and keeps the value non-negative: pure blue gives 2044 x 128
    // >> 10 = 255.
    cb[j] = clampByte(((bs + 1024) * 128 - 42 * (rs + 2 * gs)) >> 10);
    cr[j] = clampByte(((rs + 1024) * 128 - 20 * bs - 106 * gs) >> 10);
  }
}

namespace {

inline std::int32_t absDiff(std::int32_t a, std::int32_t b) { return a > b ? a - b : b - a; }

// The target is a packed 16 x 16 block, while the area lies in a plane with its own stride. A
// result up to `limit` is the exact sum.
std::int32_t sad16Reference(const std::uint8_t* target, const std::uint8_t* area,
                            std::int32_t stride, std::int32_t limit) {
  std::int32_t sum = 0;
  for (int y = 0; y < 16; ++y, target += 16, area += stride) {
    for (int x = 0; x < 16; ++x) sum += absDiff(target[x], area[x]);
    // The test is strict, so a candidate that equals the limit is still summed in full.
    if (sum > limit) break;
  }
  return sum;
}

std::int32_t sad16AverageReference(const std::uint8_t* target, const std::uint8_t* fixed,
                                   const std::uint8_t* area, std::int32_t stride,
                                   std::int32_t limit) {
  std::int32_t sum = 0;
  for (int y = 0; y < 16; ++y, target += 16, fixed += 16, area += stride) {
    // Averages the two predictions with halves rounded up before comparing, as for a macroblock
    // predicted from two pictures.
    for (int x = 0; x < 16; ++x) sum += absDiff(target[x], (fixed[x] + area[x] + 1) >> 1);
    if (sum > limit) break;
  }
  return sum;
}

// *best is both the score to beat and the result. It serves as the limit, so a sum cut short is
// already above it and cannot win. Ties keep the earlier candidate; when none improves, the result
// is -1 and *best is unchanged.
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
  // Bit 1 of phase selects odd rows and bit 0 odd columns. Each phase covers 64 of the 256 pixels,
  // and the four phases together make up the full sum.
  const int row0 = phase >> 1, col0 = phase & 1;
  std::int32_t sum = 0;
  for (int y = row0; y < 16; y += 2) {
    for (int x = col0; x < 16; x += 2) sum += absDiff(target[y * 16 + x], area[y * stride + x]);
    if (((y - row0) & 2) && sum > limit) break;  // checked after every second row
  }
  return sum;
}

// Bit k stands for scan position k, which lets the run coder jump between levels instead of
// testing all 64.
std::uint64_t nonZeroLevelsReference(const std::int16_t levels[64]) {
  std::uint64_t mask = 0;
  for (int k = 0; k < 64; ++k)
    if (levels[k] != 0) mask |= std::uint64_t{1} << k;
  return mask;
}

void forwardDctMacroblockReference(std::int16_t* const blocks[6]) {
  for (int b = 0; b < 6; ++b) dsp::forwardDctReference(blocks[b]);
}

void halfPelPlanesReference(const std::uint8_t* p, std::int32_t w, std::int32_t h,
                            std::uint8_t* right, std::uint8_t* down, std::uint8_t* both) {
  for (std::int32_t y = 0; y < h; ++y) halfPelRowReference(p, w, h, y, 0, right, down, both);
}

void halfPelAreaReference(const std::uint8_t* p, std::int32_t stride, int half,
                          std::uint8_t out[256]) {
  // Bit 0 asks for the half step right, bit 1 for the half step down. The area must then have a
  // 17th column or row to read.
  const bool right = half & 1, down = half & 2;
  for (int y = 0; y < 16; ++y, p += stride, out += 16) {
    // With no vertical step, below is the row itself. For half = 0 the average is (2p + 1) >> 1 =
    // p, a plain copy.
    const std::uint8_t* below = down ? p + stride : p;
    for (int x = 0; x < 16; ++x) {
      if (right && down)
        out[x] = static_cast<std::uint8_t>((p[x] + p[x + 1] + below[x] + below[x + 1] + 2) >> 2);
      else
        out[x] = static_cast<std::uint8_t>((p[x] + below[x + (right ? 1 : 0)] + 1) >> 1);
    }
  }
}

std::int32_t sad16HalfReference(const std::uint8_t* target, const std::uint8_t* area,
                                std::int32_t stride, int half, std::int32_t limit) {
  std::uint8_t made[256];
  // The interpolated block is packed, hence the stride of 16 in the comparison.
  halfPelAreaReference(area, stride, half, made);
  return sad16Reference(target, made, 16, limit);
}

// Has the same contract for *best, ties and -1 as bestAverageCandidateReference, but interpolates
// a candidate's area by its own entry in halves first.
int bestAverageHalfCandidateReference(const std::uint8_t* target, const std::uint8_t* fixed,
                                      const std::uint8_t* const areas[],
                                      const std::uint8_t halves[], int count, std::int32_t stride,
                                      std::int32_t* best) {
  int winner = -1;
  for (int i = 0; i < count; ++i) {
    std::uint8_t made[256];
    halfPelAreaReference(areas[i], stride, halves[i], made);
    const std::int32_t sad = sad16AverageReference(target, fixed, made, 16, *best);
    if (sad < *best) {
      *best = sad;
      winner = i;
    }
  }
  return winner;
}

// The entries are positional, so their order must follow the members of DspKernels.
const DspKernels kReference = {dsp::forwardDctReference,   quantiseNonIntraReference,
                               sad16Reference,        sad16AverageReference,
                               bestAverageCandidateReference, sadPhaseReference,
                               halfPelPlanesReference, rowPairToYCbCrReference,
                               quantiseIntraReference,  nonZeroLevelsReference,
                               forwardDctMacroblockReference, halfPelAreaReference,
                               sad16HalfReference,     bestAverageHalfCandidateReference};

}  // namespace

// Fills row y of the three planes from column x0 on, all with stride w. The last column of right
// and both, and the last row of down and both, have no neighbour to average with and are left as
// they were.
void halfPelRowReference(const std::uint8_t* p, std::int32_t w, std::int32_t h, std::int32_t y,
                         std::int32_t x0, std::uint8_t* right, std::uint8_t* down,
                         std::uint8_t* both) {
  const std::uint8_t* r0 = p + static_cast<std::intptr_t>(y) * w;
  const std::uint8_t* r1 = r0 + w;
  std::uint8_t* oh = right + static_cast<std::intptr_t>(y) * w;
  std::uint8_t* ov = down + static_cast<std::intptr_t>(y) * w;
  std::uint8_t* ob = both + static_cast<std::intptr_t>(y) * w;
  for (std::int32_t x = x0; x + 1 < w; ++x)
    oh[x] = static_cast<std::uint8_t>((r0[x] + r0[x + 1] + 1) >> 1);
  if (y + 1 >= h) return;  // the last row has no row below
  for (std::int32_t x = x0; x < w; ++x) ov[x] = static_cast<std::uint8_t>((r0[x] + r1[x] + 1) >> 1);
  for (std::int32_t x = x0; x + 1 < w; ++x)
    ob[x] = static_cast<std::uint8_t>((r0[x] + r0[x + 1] + r1[x] + r1[x + 1] + 2) >> 2);
}

const DspKernels& referenceDsp() { return kReference; }

const DspKernels* avx2Dsp() {
  static const DspKernels* table = []() -> const DspKernels* {
    if (cpu::detected() < cpu::Level::avx2 || !sse2Dsp()) return nullptr;
    // Starting from a copy of the SSE2 table leaves a working kernel wherever no AVX2 one replaces
    // it. The copy is static because callers keep a pointer to it.
    static DspKernels k = *sse2Dsp();
    const bool built = addAvx2Kernels(&k);
    if (RowPairToYCbCrFn f = builtRowPairToYCbCrAvx2()) k.rowPairToYCbCr = f;
    // A table for which addAvx2Kernels reports false is withheld altogether, even if the colour
    // conversion was replaced.
    return built ? &k : nullptr;
  }();
  return table;
}

const DspKernels& dsp() {
  static const DspKernels& chosen = *cpu::choose(&kReference, sse2Dsp(), avx2Dsp());
  return chosen;
}

}  // namespace mpeg1::videoenc
