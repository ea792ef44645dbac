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

// Sixteen levels a step: pcmpeqw against zero, packed to bytes, one bit a level by pmovmskb.
std::uint64_t nonZeroLevelsSse2(const std::int16_t levels[64]) {
  const __m128i zero = _mm_setzero_si128();
  std::uint64_t zeros = 0;
  for (int k = 0; k < 64; k += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + k));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + k + 8));
    const __m128i z = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
    zeros |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(z))) << k;
  }
  return ~zeros;
}

void forwardDctMacroblockSse2(std::int16_t* const blocks[6]) {
  for (int b = 0; b < 6; ++b) dsp::forwardDctSse2(blocks[b]);
}

// The high 32 bits of each lane's 64-bit product a x b (unsigned).
inline __m128i mulHigh32(__m128i a, __m128i b) {
  const __m128i even = _mm_srli_epi64(_mm_mul_epu32(a, b), 32);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_or_si128(even, _mm_and_si128(odd, _mm_set_epi32(-1, 0, -1, 0)));
}

bool quantiseIntraSse2(const std::int16_t coef[64], std::int16_t out[64],
                       const std::uint32_t reciprocal[64], const std::uint32_t half[64]) {
  alignas(16) std::int16_t scanned[64];
  for (int k = 0; k < 64; ++k) scanned[k] = coef[kZigzag[k]];
  const __m128i zero = _mm_setzero_si128(), limit = _mm_set1_epi16(255);
  __m128i any = zero;
  for (int k = 0; k < 64; k += 8) {
    const __m128i f = _mm_load_si128(reinterpret_cast<const __m128i*>(scanned + k));
    const __m128i sign = _mm_srai_epi16(f, 15);
    const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(f, sign), sign);  // 0..32768
    const __m128i* m = reinterpret_cast<const __m128i*>(reciprocal + k);
    const __m128i* h = reinterpret_cast<const __m128i*>(half + k);
    const __m128i lo = _mm_add_epi32(_mm_slli_epi32(_mm_unpacklo_epi16(magnitude, zero), 3),
                                     _mm_loadu_si128(h));
    const __m128i hi = _mm_add_epi32(_mm_slli_epi32(_mm_unpackhi_epi16(magnitude, zero), 3),
                                     _mm_loadu_si128(h + 1));
    // The quotients are below 2^16 / 2, so the signed pack keeps them.
    __m128i level = _mm_packs_epi32(mulHigh32(lo, _mm_loadu_si128(m)),
                                    mulHigh32(hi, _mm_loadu_si128(m + 1)));
    level = _mm_min_epi16(level, limit);
    level = _mm_sub_epi16(_mm_xor_si128(level, sign), sign);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), level);
    any = _mm_or_si128(any, level);
  }
  return _mm_movemask_epi8(_mm_cmpeq_epi16(any, zero)) != 0xFFFF;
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
    halfPelRowReference(p, w, h, y, x, right, down, both);
  }
}

// Successive rows of a 16 x 16 area moved by kHalf (halfPelArea's half), each row's pels loaded
// once. Moved both ways, each pel is (a + b + c + d + 2) >> 2 of the two pels beside each other
// in its row (a, b) and the two below them (c, d): with p = avg(a, b) and q = avg(c, d) (pavgb
// rounds up) that is avg(p, q), less one where it rounded up once too often, which is where
// p + q is odd and a + b or c + d was odd. A row's p and parity serve the row above it too.
template <int kHalf>
class HalfPelRows {
 public:
  HalfPelRows(const std::uint8_t* area, std::intptr_t stride) : p_(area), s_(stride) {
    if constexpr (kHalf == 2) {
      above_ = load(p_);
    } else if constexpr (kHalf == 3) {
      const __m128i a = load(p_), b = load(p_ + 1);
      pair_ = _mm_avg_epu8(a, b);
      odd_ = _mm_xor_si128(a, b);
    }
  }
  __m128i next() {
    if constexpr (kHalf == 0) {
      const __m128i v = load(p_);
      p_ += s_;
      return v;
    } else if constexpr (kHalf == 1) {
      const __m128i v = _mm_avg_epu8(load(p_), load(p_ + 1));
      p_ += s_;
      return v;
    } else if constexpr (kHalf == 2) {
      p_ += s_;
      const __m128i below = load(p_);
      const __m128i v = _mm_avg_epu8(above_, below);
      above_ = below;
      return v;
    } else {
      p_ += s_;
      const __m128i a = load(p_), b = load(p_ + 1);
      const __m128i pair = _mm_avg_epu8(a, b), odd = _mm_xor_si128(a, b);
      const __m128i over = _mm_and_si128(
          _mm_and_si128(_mm_or_si128(odd_, odd), _mm_xor_si128(pair_, pair)), _mm_set1_epi8(1));
      const __m128i v = _mm_sub_epi8(_mm_avg_epu8(pair_, pair), over);
      pair_ = pair;
      odd_ = odd;
      return v;
    }
  }

 private:
  static __m128i load(const std::uint8_t* a) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
  }
  const std::uint8_t* p_;
  std::intptr_t s_;
  __m128i above_, pair_, odd_;
};

template <int kHalf>
void halfPelAreaSse2(const std::uint8_t* p, std::int32_t stride, std::uint8_t out[256]) {
  HalfPelRows<kHalf> rows(p, stride);
  for (int y = 0; y < 16; ++y)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * y), rows.next());
}

void halfPelAreaSse2(const std::uint8_t* p, std::int32_t stride, int half, std::uint8_t out[256]) {
  switch (half) {
    case 0: halfPelAreaSse2<0>(p, stride, out); break;
    case 1: halfPelAreaSse2<1>(p, stride, out); break;
    case 2: halfPelAreaSse2<2>(p, stride, out); break;
    default: halfPelAreaSse2<3>(p, stride, out); break;
  }
}

template <int kHalf>
std::int32_t sad16HalfSse2(const std::uint8_t* target, const std::uint8_t* area,
                           std::int32_t stride, std::int32_t limit) {
  HalfPelRows<kHalf> rows(area, stride);
  __m128i sum = _mm_setzero_si128();
  for (int y = 0; y < 16; y += 4) {
    for (int i = 0; i < 4; ++i, target += 16) {
      const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(target));
      sum = _mm_add_epi64(sum, _mm_sad_epu8(t, rows.next()));
    }
    if (y < 12 && total(sum) > limit) break;
  }
  return total(sum);
}

std::int32_t sad16HalfSse2(const std::uint8_t* target, const std::uint8_t* area,
                           std::int32_t stride, int half, std::int32_t limit) {
  switch (half) {
    case 0: return sad16Sse2(target, area, stride, limit);
    case 1: return sad16HalfSse2<1>(target, area, stride, limit);
    case 2: return sad16HalfSse2<2>(target, area, stride, limit);
    default: return sad16HalfSse2<3>(target, area, stride, limit);
  }
}

// One candidate of bestAverageHalfCandidate: its sum, or where after any four rows it can no
// longer go below limit, a value at or above it.
template <int kHalf>
std::int32_t averageHalfSad(const __m128i* t, const __m128i* f, const std::uint8_t* area,
                            std::intptr_t stride, std::int32_t limit) {
  HalfPelRows<kHalf> rows(area, stride);
  __m128i sum = _mm_setzero_si128();
  for (int y = 0; y < 16; y += 4) {
    for (int i = y; i < y + 4; ++i)
      sum = _mm_add_epi64(sum, _mm_sad_epu8(_mm_avg_epu8(rows.next(), f[i]), t[i]));
    if (total(sum) >= limit) return limit;
  }
  return total(sum);
}

int bestAverageHalfCandidateSse2(const std::uint8_t* target, const std::uint8_t* fixed,
                                 const std::uint8_t* const areas[], const std::uint8_t halves[],
                                 int count, std::int32_t stride, std::int32_t* best) {
  const __m128i* t = reinterpret_cast<const __m128i*>(target);
  const __m128i* f = reinterpret_cast<const __m128i*>(fixed);
  std::int32_t limit = *best;
  int winner = -1;
  for (int i = 0; i < count; ++i) {
    std::int32_t sad;
    switch (halves[i]) {
      case 0: sad = averageHalfSad<0>(t, f, areas[i], stride, limit); break;
      case 1: sad = averageHalfSad<1>(t, f, areas[i], stride, limit); break;
      case 2: sad = averageHalfSad<2>(t, f, areas[i], stride, limit); break;
      default: sad = averageHalfSad<3>(t, f, areas[i], stride, limit); break;
    }
    if (sad < limit) {
      limit = sad;
      winner = i;
    }
  }
  *best = limit;
  return winner;
}

// ---- Colour conversion -----------------------------------------------------------------------------

// The reference's per-entry rounded luminance tables are, exactly, a weight times the value plus a
// small correction: (i x 306176 + 500) / 1000 = 306 i + (44 i + 125) / 250, and likewise 601 and
// 22 for green, 116 and 184 for blue. Each correction is one high-half multiplication of the value
// shifted up with an offset, ((i << kUp) + kOffset) x kMul >> (16 + kDown), found by search and
// exact for every byte value (the tests sweep them all).
template <int kUp, short kOffset, short kMul, int kDown>
inline __m128i lumaCorrection(__m128i v) {
  const __m128i t = _mm_add_epi16(_mm_slli_epi16(v, kUp), _mm_set1_epi16(kOffset));
  return _mm_srli_epi16(_mm_mulhi_epu16(t, _mm_set1_epi16(kMul)), kDown);
}

// The four 3-byte pixels in v's first 12 bytes, one to a 32-bit lane (their bytes 0..2; byte 3
// is the next pixel's).
inline __m128i spreadPixels(__m128i v) {
  const __m128i ab = _mm_unpacklo_epi32(v, _mm_srli_si128(v, 3));
  const __m128i cd = _mm_unpacklo_epi32(_mm_srli_si128(v, 6), _mm_srli_si128(v, 9));
  return _mm_unpacklo_epi64(ab, cd);
}

// Byte `shift / 8` of eight spread pixels (two registers), as 16-bit lanes.
template <int kShift>
inline __m128i channel(__m128i p0, __m128i p1) {
  const __m128i byte = _mm_set1_epi32(0xFF);
  return _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, kShift), byte),
                         _mm_and_si128(_mm_srli_epi32(p1, kShift), byte));
}

struct Pixels16 {
  __m128i r[2], g[2], b[2];  // pixels 0..7 and 8..15, 16-bit lanes
};

// Sixteen pixels (48 bytes) of a row; nothing beyond them is read.
template <int kRed>
inline Pixels16 loadPixels(const std::uint8_t* p) {
  const __m128i q0 = spreadPixels(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  const __m128i q1 = spreadPixels(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)));
  const __m128i q2 = spreadPixels(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 24)));
  const __m128i q3 = spreadPixels(
      _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), 4));
  Pixels16 px;
  px.g[0] = channel<8>(q0, q1);
  px.g[1] = channel<8>(q2, q3);
  px.r[0] = channel<8 * kRed>(q0, q1);
  px.r[1] = channel<8 * kRed>(q2, q3);
  px.b[0] = channel<16 - 8 * kRed>(q0, q1);
  px.b[1] = channel<16 - 8 * kRed>(q2, q3);
  return px;
}

// Eight luminance values (16-bit lanes) of eight pixels, in 16-bit lanes throughout: each table
// entry is a multiple of 256 plus a rest, R[r] = 256 r + 50 r + cr, G[g] = 512 g + 512 + 89 g + cg,
// B[b] = 116 b + cb (cr, cg, cb the corrections above); the rests add up to at most 65280, and
// (R + G + B) >> 10 = (r + 2 g + 2 + (rests >> 8)) >> 2 = avg((r + (rests >> 8)) >> 1, g).
inline __m128i luma8(__m128i r, __m128i g, __m128i b) {
  const __m128i linear = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(r, _mm_set1_epi16(50)),
                                                     _mm_mullo_epi16(g, _mm_set1_epi16(89))),
                                       _mm_mullo_epi16(b, _mm_set1_epi16(116)));
  const __m128i corrections = _mm_add_epi16(
      _mm_add_epi16(lumaCorrection<3, 23, 2883, 1>(r), lumaCorrection<2, 22, 1444, 0>(g)),
      lumaCorrection<6, 43, 12059, 4>(b));
  const __m128i high = _mm_srli_epi16(_mm_add_epi16(linear, corrections), 8);
  return _mm_avg_epu16(_mm_srli_epi16(_mm_add_epi16(r, high), 1), g);
}

inline void storeLuma16(const Pixels16& px, std::uint8_t* y) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(y),
                   _mm_packus_epi16(luma8(px.r[0], px.g[0], px.b[0]),
                                    luma8(px.r[1], px.g[1], px.b[1])));
}

// Four chrominance values (32-bit lanes) from column sums of eight pixels: the madds add each
// two columns, giving the sums over 2 x 2 pixels already weighted.
inline __m128i chroma4(__m128i own, __m128i other1, __m128i other2, short w1, short w2) {
  const __m128i v = _mm_add_epi32(
      _mm_add_epi32(_mm_madd_epi16(own, _mm_set1_epi16(128)),
                    _mm_madd_epi16(other1, _mm_set1_epi16(w1))),
      _mm_add_epi32(_mm_madd_epi16(other2, _mm_set1_epi16(w2)), _mm_set1_epi32(1024 * 128)));
  return _mm_srai_epi32(v, 10);
}

inline void storeBytes8(__m128i a, __m128i b, std::uint8_t* out) {
  const __m128i w = _mm_packs_epi32(a, b);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(w, w));
}

template <int kRed>
void rowPairToYCbCrSse2Order(const std::uint8_t* top, const std::uint8_t* bottom,
                             std::int32_t pairs, std::uint8_t* y0, std::uint8_t* y1,
                             std::uint8_t* cb, std::uint8_t* cr) {
  // Eight pairs at a time; the last eight end at the row's end, redoing a few pairs when the
  // count is not a multiple of eight (each pair's results depend only on its own pixels).
  for (std::int32_t j = 0;; j += 8) {
    if (j > pairs - 8) j = pairs - 8;
    const Pixels16 a = loadPixels<kRed>(top + 6 * j);
    const Pixels16 b = loadPixels<kRed>(bottom + 6 * j);
    storeLuma16(a, y0 + 2 * j);
    storeLuma16(b, y1 + 2 * j);
    __m128i c[2][2];
    for (int h = 0; h < 2; ++h) {
      const __m128i rs = _mm_add_epi16(a.r[h], b.r[h]);
      const __m128i gs = _mm_add_epi16(a.g[h], b.g[h]);
      const __m128i bs = _mm_add_epi16(a.b[h], b.b[h]);
      c[0][h] = chroma4(bs, rs, gs, -42, -84);
      c[1][h] = chroma4(rs, bs, gs, -20, -106);
    }
    storeBytes8(c[0][0], c[0][1], cb + j);
    storeBytes8(c[1][0], c[1][1], cr + j);
    if (j + 8 >= pairs) break;
  }
}

void rowPairToYCbCrSse2(const std::uint8_t* top, const std::uint8_t* bottom, std::int32_t pairs,
                        int red, std::uint8_t* y0, std::uint8_t* y1, std::uint8_t* cb,
                        std::uint8_t* cr) {
  if (pairs < 8) {
    rowPairToYCbCrReference(top, bottom, pairs, red, y0, y1, cb, cr);
  } else if (red == 0) {
    rowPairToYCbCrSse2Order<0>(top, bottom, pairs, y0, y1, cb, cr);
  } else {
    rowPairToYCbCrSse2Order<2>(top, bottom, pairs, y0, y1, cb, cr);
  }
}

const DspKernels kSse2 = {dsp::forwardDctSse2,           quantiseNonIntraSse2, sad16Sse2,
                          sad16AverageSse2,         bestAverageCandidateSse2,
                          sadPhaseSse2,             halfPelPlanesSse2,
                          rowPairToYCbCrSse2,       quantiseIntraSse2,
                          nonZeroLevelsSse2,        forwardDctMacroblockSse2,
                          halfPelAreaSse2,          sad16HalfSse2,
                          bestAverageHalfCandidateSse2};

}  // namespace

const DspKernels* sse2Dsp() { return &kSse2; }

}  // namespace mpeg1::videoenc

#else

namespace mpeg1::videoenc {
const DspKernels* sse2Dsp() { return nullptr; }
}  // namespace mpeg1::videoenc

#endif
