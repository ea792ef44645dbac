// AVX2 version of the encoder's forward DCT for two blocks at once, one in each 128-bit half of
// every register: the SSE2 version's arithmetic lane for lane (unpacks, pmaddwd and packs work
// within halves), so the same coefficients as the reference.
//
// Built with -mavx2 (cmake/kernels.cmake) and entered only through the encoder's kernel table once
// the processor is known to have AVX2: nothing here may be an inline function or template of a
// shared header, which the linker could keep as the copy every caller uses.
#include "dsp/transform.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace mpeg1::dsp {
namespace {

struct Wide {
  __m256i lo, hi;
};
inline Wide add(Wide a, Wide b) { return {_mm256_add_epi32(a.lo, b.lo), _mm256_add_epi32(a.hi, b.hi)}; }
inline Wide sub(Wide a, Wide b) { return {_mm256_sub_epi32(a.lo, b.lo), _mm256_sub_epi32(a.hi, b.hi)}; }
inline Wide addShift(Wide a, int rounding, int shift) {
  const __m256i r = _mm256_set1_epi32(rounding);
  const __m128i s = _mm_cvtsi32_si128(shift);
  return {_mm256_sra_epi32(_mm256_add_epi32(a.lo, r), s), _mm256_sra_epi32(_mm256_add_epi32(a.hi, r), s)};
}
inline __m256i narrow(Wide a) { return _mm256_packs_epi32(a.lo, a.hi); }

// x P + y Q in 32-bit lanes (P, Q signed 16-bit constants), the lanes of x and y interleaved.
template <int P, int Q>
inline Wide madd(__m256i x, __m256i y) {
  static_assert(P >= -32768 && P < 32768 && Q >= -32768 && Q < 32768);
  const __m256i k = _mm256_set1_epi32(static_cast<int>((static_cast<unsigned>(Q) << 16) |
                                                       (static_cast<unsigned>(P) & 0xFFFFu)));
  return {_mm256_madd_epi16(_mm256_unpacklo_epi16(x, y), k),
          _mm256_madd_epi16(_mm256_unpackhi_epi16(x, y), k)};
}

inline Wide times65536(__m256i x) {
  const __m256i z = _mm256_setzero_si256();
  return {_mm256_unpacklo_epi16(z, x), _mm256_unpackhi_epi16(z, x)};
}

inline Wide times46341(__m256i x) { return madd<23170, 23171>(x, x); }

void transpose8x8Pair(__m256i r[8]) {
  const __m256i a0 = _mm256_unpacklo_epi16(r[0], r[1]), a1 = _mm256_unpackhi_epi16(r[0], r[1]);
  const __m256i a2 = _mm256_unpacklo_epi16(r[2], r[3]), a3 = _mm256_unpackhi_epi16(r[2], r[3]);
  const __m256i a4 = _mm256_unpacklo_epi16(r[4], r[5]), a5 = _mm256_unpackhi_epi16(r[4], r[5]);
  const __m256i a6 = _mm256_unpacklo_epi16(r[6], r[7]), a7 = _mm256_unpackhi_epi16(r[6], r[7]);
  const __m256i b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
  const __m256i b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
  const __m256i b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
  const __m256i b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
  r[0] = _mm256_unpacklo_epi64(b0, b4);
  r[1] = _mm256_unpackhi_epi64(b0, b4);
  r[2] = _mm256_unpacklo_epi64(b1, b5);
  r[3] = _mm256_unpackhi_epi64(b1, b5);
  r[4] = _mm256_unpacklo_epi64(b2, b6);
  r[5] = _mm256_unpackhi_epi64(b2, b6);
  r[6] = _mm256_unpacklo_epi64(b3, b7);
  r[7] = _mm256_unpackhi_epi64(b3, b7);
}

// The 8-point pass on eight columns of each block (see transform_sse2.cpp).
void dct8ColumnsPair(const __m256i x[8], __m256i out[8]) {
  const __m256i s07 = _mm256_add_epi16(x[0], x[7]), s16 = _mm256_add_epi16(x[1], x[6]);
  const __m256i s25 = _mm256_add_epi16(x[2], x[5]), s34 = _mm256_add_epi16(x[3], x[4]);
  const __m256i d07 = _mm256_sub_epi16(x[0], x[7]), d16 = _mm256_sub_epi16(x[1], x[6]);
  const __m256i d25 = _mm256_sub_epi16(x[2], x[5]), d34 = _mm256_sub_epi16(x[3], x[4]);
  const __m256i a = _mm256_add_epi16(s07, s34), b = _mm256_add_epi16(s16, s25);
  out[0] = narrow(addShift(times46341(_mm256_add_epi16(a, b)), 65536, 17));
  out[4] = narrow(addShift(times46341(_mm256_sub_epi16(a, b)), 65536, 17));
  const __m256i c = _mm256_sub_epi16(s07, s34), d = _mm256_sub_epi16(s16, s25);
  out[2] = narrow(addShift(add(madd<60547 - 65536, 25080>(c, d), times65536(c)), 65536, 17));
  out[6] = narrow(addShift(sub(madd<25080, 65536 - 60547>(c, d), times65536(d)), 65536, 17));
  const __m256i t = narrow(addShift(times46341(_mm256_sub_epi16(d16, d25)), 8192, 14));
  const __m256i v = narrow(addShift(times46341(_mm256_add_epi16(d16, d25)), 8192, 14));
  const __m256i u = _mm256_slli_epi16(d34, 2), w = _mm256_slli_epi16(d07, 2);
  const __m256i tu = _mm256_add_epi16(t, u), vw = _mm256_add_epi16(v, w);
  const __m256i ut = _mm256_sub_epi16(u, t), wv = _mm256_sub_epi16(w, v);
  out[1] = narrow(addShift(madd<3196, 16069>(tu, vw), 65536, 17));
  out[7] = narrow(addShift(madd<-16069, 3196>(tu, vw), 65536, 17));
  out[5] = narrow(addShift(madd<13623, 9102>(ut, wv), 65536, 17));
  out[3] = narrow(addShift(madd<-9102, 13623>(ut, wv), 65536, 17));
}

}  // namespace

void forwardDctPairAvx2(std::int16_t first[64], std::int16_t second[64]) {
  __m256i r[8], o[8];
  for (int i = 0; i < 8; ++i)
    r[i] = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first + i * 8))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + i * 8)), 1);
  transpose8x8Pair(r);
  dct8ColumnsPair(r, o);
  transpose8x8Pair(o);
  dct8ColumnsPair(o, r);
  for (int i = 0; i < 8; ++i) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(first + i * 8), _mm256_castsi256_si128(r[i]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(second + i * 8), _mm256_extracti128_si256(r[i], 1));
  }
}

}  // namespace mpeg1::dsp

#endif
