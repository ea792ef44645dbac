// SSE2 versions of the hot kernels. Each gives exactly what its reference version in dsp.cpp
// gives (the limit rule of the SADs allowing an early stop at other rows).
#include "videoenc/dsp.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace mpeg1::videoenc {
namespace {

// ---- Quantisation --------------------------------------------------------------------------------

// |F| / (2q) = (|F| >> 1) / q, and for |F| >> 1 below 65536 / q a multiplication by
// ceil(65536 / q) and a 16-bit shift divide exactly.
bool quantiseNonIntraSse2(const std::int16_t coef[64], std::int16_t out[64], int q) {
  alignas(16) std::int16_t scanned[64];
  for (int k = 0; k < 64; ++k) scanned[k] = coef[kZigzag[k]];
  const __m128i m = _mm_set1_epi16(static_cast<short>((65536 + q - 1) / q));
  const __m128i limit = _mm_set1_epi16(255);
  __m128i any = _mm_setzero_si128();
  for (int k = 0; k < 64; k += 8) {
    const __m128i f = _mm_load_si128(reinterpret_cast<const __m128i*>(scanned + k));
    const __m128i sign = _mm_srai_epi16(f, 15);
    const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(f, sign), sign);
    const __m128i half = _mm_srli_epi16(magnitude, 1);
    __m128i level = q == 1 ? half : _mm_mulhi_epu16(half, m);
    level = _mm_min_epi16(level, limit);
    level = _mm_sub_epi16(_mm_xor_si128(level, sign), sign);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), level);
    any = _mm_or_si128(any, level);
  }
  return _mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) != 0xFFFF;
}

// ---- SADs ----------------------------------------------------------------------------------------

inline std::int32_t total(__m128i s) {
  return _mm_cvtsi128_si32(_mm_add_epi32(s, _mm_unpackhi_epi64(s, s)));
}

std::int32_t sad16Sse2(const std::uint8_t* target, const std::uint8_t* area, std::int32_t stride,
                       std::int32_t limit) {
  __m128i sum = _mm_setzero_si128();
  for (int y = 0; y < 16; y += 4) {
    for (int i = 0; i < 4; ++i, target += 16, area += stride) {
      const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(target));
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(area));
      sum = _mm_add_epi64(sum, _mm_sad_epu8(t, a));
    }
    if (y < 12 && total(sum) > limit) break;
  }
  return total(sum);
}

std::int32_t sad16AverageSse2(const std::uint8_t* target, const std::uint8_t* fixed,
                              const std::uint8_t* area, std::int32_t stride, std::int32_t limit) {
  __m128i sum = _mm_setzero_si128();
  for (int y = 0; y < 16; y += 4) {
    for (int i = 0; i < 4; ++i, target += 16, fixed += 16, area += stride) {
      const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(target));
      const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fixed));
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(area));
      sum = _mm_add_epi64(sum, _mm_sad_epu8(t, _mm_avg_epu8(f, a)));
    }
    if (y < 12 && total(sum) > limit) break;
  }
  return total(sum);
}

// The candidates of one search step against one target and one fixed prediction, both aligned,
// so that the average and the difference read them straight from memory. A candidate is dropped
// after any four rows whose sum can no longer go below the best: it could not win.
inline __m128i averageSad4(const __m128i* t, const __m128i* f, const std::uint8_t* a,
                           std::intptr_t s) {
  const __m128i r0 = _mm_sad_epu8(_mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)), f[0]), t[0]);
  const __m128i r1 = _mm_sad_epu8(_mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + s)), f[1]), t[1]);
  const __m128i r2 = _mm_sad_epu8(_mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 2 * s)), f[2]), t[2]);
  const __m128i r3 = _mm_sad_epu8(_mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 3 * s)), f[3]), t[3]);
  return _mm_add_epi64(_mm_add_epi64(r0, r1), _mm_add_epi64(r2, r3));
}

int bestAverageCandidateSse2(const std::uint8_t* target, const std::uint8_t* fixed,
                             const std::uint8_t* const areas[], int count, std::int32_t stride,
                             std::int32_t* best) {
  const __m128i* t = reinterpret_cast<const __m128i*>(target);
  const __m128i* f = reinterpret_cast<const __m128i*>(fixed);
  const std::intptr_t s = stride;
  std::int32_t limit = *best;
  int winner = -1;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* a = areas[i];
    __m128i sum = averageSad4(t, f, a, s);
    if (total(sum) >= limit) continue;
    sum = _mm_add_epi64(sum, averageSad4(t + 4, f + 4, a + 4 * s, s));
    if (total(sum) >= limit) continue;
    sum = _mm_add_epi64(sum, averageSad4(t + 8, f + 8, a + 8 * s, s));
    if (total(sum) >= limit) continue;
    sum = _mm_add_epi64(sum, averageSad4(t + 12, f + 12, a + 12 * s, s));
    const std::int32_t sad = total(sum);
    if (sad < limit) {
      limit = sad;
      winner = i;
    }
  }
  *best = limit;
  return winner;
}

std::int32_t sadPhaseSse2(const std::uint8_t* target, const std::uint8_t* area,
                          std::int32_t stride, int phase, std::int32_t limit) {
  const int row0 = phase >> 1;
  const bool odd = phase & 1;
  const __m128i even = _mm_set1_epi16(0x00FF);
  __m128i sum = _mm_setzero_si128();
  target += row0 * 16;
  area += row0 * stride;
  for (int y = 0; y < 8; ++y, target += 32, area += 2 * stride) {
    __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(target));
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(area));
    if (odd) {
      t = _mm_srli_epi16(t, 8);
      a = _mm_srli_epi16(a, 8);
    } else {
      t = _mm_and_si128(t, even);
      a = _mm_and_si128(a, even);
    }
    sum = _mm_add_epi64(sum, _mm_sad_epu8(t, a));
    if ((y & 3) == 3 && y < 7 && total(sum) > limit) break;
  }
  return total(sum);
}

// ---- Half-pel planes -------------------------------------------------------------------------------

void halfPelPlanesSse2(const std::uint8_t* p, std::int32_t w, std::int32_t h, std::uint8_t* right,
                       std::uint8_t* down, std::uint8_t* both) {
  const __m128i z = _mm_setzero_si128(), two = _mm_set1_epi16(2);
  for (std::int32_t y = 0; y < h; ++y) {
    const std::uint8_t* r0 = p + static_cast<std::intptr_t>(y) * w;
    const std::uint8_t* r1 = r0 + w;
    std::uint8_t* oh = right + static_cast<std::intptr_t>(y) * w;
    std::uint8_t* ov = down + static_cast<std::intptr_t>(y) * w;
    std::uint8_t* ob = both + static_cast<std::intptr_t>(y) * w;
    const bool last = y + 1 >= h;
    std::int32_t x = 0;
    for (; x + 17 <= w; x += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + x));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + x + 1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(oh + x), _mm_avg_epu8(a, b));
      if (last) continue;
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + x));
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + x + 1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(ov + x), _mm_avg_epu8(a, c));
      const __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z)),
                                       _mm_add_epi16(_mm_unpacklo_epi8(c, z), _mm_unpacklo_epi8(d, z)));
      const __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z)),
                                       _mm_add_epi16(_mm_unpackhi_epi8(c, z), _mm_unpackhi_epi8(d, z)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(ob + x),
                       _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(lo, two), 2),
                                        _mm_srli_epi16(_mm_add_epi16(hi, two), 2)));
    }
    for (std::int32_t i = x; i + 1 < w; ++i)
      oh[i] = static_cast<std::uint8_t>((r0[i] + r0[i + 1] + 1) >> 1);
    if (last) break;
    for (std::int32_t i = x; i < w; ++i) ov[i] = static_cast<std::uint8_t>((r0[i] + r1[i] + 1) >> 1);
    for (std::int32_t i = x; i + 1 < w; ++i)
      ob[i] = static_cast<std::uint8_t>((r0[i] + r0[i + 1] + r1[i] + r1[i + 1] + 2) >> 2);
  }
}

const DspKernels kSse2 = {dsp::forwardDctSse2,           quantiseNonIntraSse2, sad16Sse2,
                          sad16AverageSse2,         bestAverageCandidateSse2,
                          sadPhaseSse2,             halfPelPlanesSse2,
                          rowPairToYCbCrReference};

}  // namespace

const DspKernels* sse2Dsp() { return &kSse2; }

}  // namespace mpeg1::videoenc

#else

namespace mpeg1::videoenc {
const DspKernels* sse2Dsp() { return nullptr; }
}  // namespace mpeg1::videoenc

#endif
