// SSE2 version of the encoder's forward DCT: the same coefficients as the reference version.
#include "dsp/transform.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include "dsp/transpose_sse2.h"

namespace mpeg1::dsp {
namespace {

// Eight 32-bit lanes as two registers.
struct Wide {
  __m128i lo, hi;
};
inline Wide add(Wide a, Wide b) { return {_mm_add_epi32(a.lo, b.lo), _mm_add_epi32(a.hi, b.hi)}; }
inline Wide sub(Wide a, Wide b) { return {_mm_sub_epi32(a.lo, b.lo), _mm_sub_epi32(a.hi, b.hi)}; }
inline Wide addShift(Wide a, int rounding, int shift) {
  const __m128i r = _mm_set1_epi32(rounding);
  return {_mm_srai_epi32(_mm_add_epi32(a.lo, r), shift), _mm_srai_epi32(_mm_add_epi32(a.hi, r), shift)};
}
inline __m128i narrow(Wide a) { return _mm_packs_epi32(a.lo, a.hi); }

// Exact 32-bit sums of products by pmaddwd: for each of eight lanes, x P + y Q (P, Q signed
// 16-bit constants), the lanes of x and y interleaved.
template <int P, int Q>
inline Wide madd(__m128i x, __m128i y) {
  static_assert(P >= -32768 && P < 32768 && Q >= -32768 && Q < 32768);
  const __m128i k = _mm_set1_epi32(static_cast<int>((static_cast<unsigned>(Q) << 16) |
                                                    (static_cast<unsigned>(P) & 0xFFFFu)));
  return {_mm_madd_epi16(_mm_unpacklo_epi16(x, y), k), _mm_madd_epi16(_mm_unpackhi_epi16(x, y), k)};
}

// x 65536 in 32-bit lanes.
inline Wide times65536(__m128i x) {
  const __m128i z = _mm_setzero_si128();
  return {_mm_unpacklo_epi16(z, x), _mm_unpackhi_epi16(z, x)};
}

// x 46341 as x 23170 + x 23171, both halves within pmaddwd's signed constants.
inline Wide times46341(__m128i x) { return madd<23170, 23171>(x, x); }

// The 8-point pass of the reference transform on eight columns at once: x[i] holds input i of
// every column. The intermediate sums stay within 16 bits for inputs of -255..255 and for the
// first pass's outputs. Constants of 32768 and more are split: C = (C - 65536) + 65536.
inline void dct8Columns(const __m128i x[8], __m128i out[8]) {
  const __m128i s07 = _mm_add_epi16(x[0], x[7]), s16 = _mm_add_epi16(x[1], x[6]);
  const __m128i s25 = _mm_add_epi16(x[2], x[5]), s34 = _mm_add_epi16(x[3], x[4]);
  const __m128i d07 = _mm_sub_epi16(x[0], x[7]), d16 = _mm_sub_epi16(x[1], x[6]);
  const __m128i d25 = _mm_sub_epi16(x[2], x[5]), d34 = _mm_sub_epi16(x[3], x[4]);
  const __m128i a = _mm_add_epi16(s07, s34), b = _mm_add_epi16(s16, s25);
  out[0] = narrow(addShift(times46341(_mm_add_epi16(a, b)), 65536, 17));
  out[4] = narrow(addShift(times46341(_mm_sub_epi16(a, b)), 65536, 17));
  const __m128i c = _mm_sub_epi16(s07, s34), d = _mm_sub_epi16(s16, s25);
  // c 60547 + d 25080 and c 25080 - d 60547
  out[2] = narrow(addShift(add(madd<60547 - 65536, 25080>(c, d), times65536(c)), 65536, 17));
  out[6] = narrow(addShift(sub(madd<25080, 65536 - 60547>(c, d), times65536(d)), 65536, 17));
  const __m128i t = narrow(addShift(times46341(_mm_sub_epi16(d16, d25)), 8192, 14));
  const __m128i v = narrow(addShift(times46341(_mm_add_epi16(d16, d25)), 8192, 14));
  const __m128i u = _mm_slli_epi16(d34, 2), w = _mm_slli_epi16(d07, 2);
  const __m128i tu = _mm_add_epi16(t, u), vw = _mm_add_epi16(v, w);
  const __m128i ut = _mm_sub_epi16(u, t), wv = _mm_sub_epi16(w, v);
  out[1] = narrow(addShift(madd<3196, 16069>(tu, vw), 65536, 17));
  out[7] = narrow(addShift(madd<-16069, 3196>(tu, vw), 65536, 17));
  out[5] = narrow(addShift(madd<13623, 9102>(ut, wv), 65536, 17));
  out[3] = narrow(addShift(madd<-9102, 13623>(ut, wv), 65536, 17));
}

}  // namespace

// The reference transforms rows and stores each pass transposed; transposing first and then
// transforming columns gives the same layout.
void forwardDctSse2(std::int16_t block[64]) {
  __m128i r[8], o[8];
  for (int i = 0; i < 8; ++i) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i * 8));
  transpose8x8(r);
  dct8Columns(r, o);
  transpose8x8(o);
  dct8Columns(o, r);
  for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + i * 8), r[i]);
}

}  // namespace mpeg1::dsp

#endif
