// SSE2 versions of the standard reconstruction's kernels: the same bytes as the reference ones.
#include "dsp/reconstruction.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include "dsp/idct_basis.h"
#include "dsp/transpose_sse2.h"

namespace mpeg1::dsp {

namespace {

// ---- Inverse transform ------------------------------------------------------------------------

// Eight floats as two registers.
struct Row {
  __m128 lo, hi;
};

// The reference's 8-point pass on eight vectors of four lanes: lane for lane the same products
// and sums in the same order, so the same floats.
inline void idct8Lanes(const __m128 in[8], __m128 out[8]) {
  for (int y = 0; y < 4; ++y) {
    const float* b = kIdctBasis[y];
    __m128 even = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(b[0]), in[0]), _mm_mul_ps(_mm_set1_ps(b[2]), in[2]));
    even = _mm_add_ps(even, _mm_mul_ps(_mm_set1_ps(b[4]), in[4]));
    even = _mm_add_ps(even, _mm_mul_ps(_mm_set1_ps(b[6]), in[6]));
    __m128 odd = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(b[1]), in[1]), _mm_mul_ps(_mm_set1_ps(b[3]), in[3]));
    odd = _mm_add_ps(odd, _mm_mul_ps(_mm_set1_ps(b[5]), in[5]));
    odd = _mm_add_ps(odd, _mm_mul_ps(_mm_set1_ps(b[7]), in[7]));
    out[y] = _mm_add_ps(even, odd);
    out[7 - y] = _mm_sub_ps(even, odd);
  }
}

inline void transpose4(__m128& a, __m128& b, __m128& c, __m128& d) { _MM_TRANSPOSE4_PS(a, b, c, d); }

// The reference goes down the columns, then along the rows. Here the first pass takes whole
// rows as vectors (so it runs down all columns at once); the transposed results make the rows'
// pass run down vectors too, and one transpose of the integers puts them back in raster order.
void inverseDctSse2(std::int16_t block[64]) {
  __m128 lo[8], hi[8];
  for (int v = 0; v < 8; ++v) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * v));
    lo[v] = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16));
    hi[v] = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16));
  }
  __m128 sLo[8], sHi[8];  // sLo[y]: columns 0..3 of result row y; sHi[y]: columns 4..7
  idct8Lanes(lo, sLo);
  idct8Lanes(hi, sHi);
  // Transposed: tLo[u] holds rows 0..3 of column u, tHi[u] rows 4..7.
  __m128 tLo[8] = {sLo[0], sLo[1], sLo[2], sLo[3], sHi[0], sHi[1], sHi[2], sHi[3]};
  __m128 tHi[8] = {sLo[4], sLo[5], sLo[6], sLo[7], sHi[4], sHi[5], sHi[6], sHi[7]};
  transpose4(tLo[0], tLo[1], tLo[2], tLo[3]);
  transpose4(tLo[4], tLo[5], tLo[6], tLo[7]);
  transpose4(tHi[0], tHi[1], tHi[2], tHi[3]);
  transpose4(tHi[4], tHi[5], tHi[6], tHi[7]);
  __m128 fLo[8], fHi[8];  // fLo[x]: rows 0..3 of result column x
  idct8Lanes(tLo, fLo);
  idct8Lanes(tHi, fHi);
  __m128i r[8];
  for (int x = 0; x < 8; ++x) r[x] = _mm_packs_epi32(_mm_cvtps_epi32(fLo[x]), _mm_cvtps_epi32(fHi[x]));
  transpose8x8(r);
  for (int y = 0; y < 8; ++y) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * y), r[y]);
}

// ---- Prediction -------------------------------------------------------------------------------

inline __m128i load(const std::uint8_t* p, bool wide) {
  return wide ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))
              : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

inline void store(std::uint8_t* p, __m128i v, bool wide) {
  if (wide) _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  else _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

// (a + b + c + d + 2) >> 2 in 16-bit lanes.
inline __m128i average4(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
  __m128i l = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)),
                            _mm_add_epi16(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(d, zero)));
  __m128i h = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)),
                            _mm_add_epi16(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(d, zero)));
  l = _mm_srli_epi16(_mm_add_epi16(l, two), 2);
  h = _mm_srli_epi16(_mm_add_epi16(h, two), 2);
  return _mm_packus_epi16(l, h);
}

// The prediction of the 16 bytes `load` fetches at p (one row of 16, or two rows of 8).
template <int Right, int Down, typename Load>
inline __m128i predictAt(const std::uint8_t* p, std::int32_t stride, Load load) {
  const __m128i a = load(p);
  if constexpr (Right && Down) {
    return average4(a, load(p + 1), load(p + stride), load(p + stride + 1));
  } else if constexpr (Right) {
    return _mm_avg_epu8(a, load(p + 1));
  } else if constexpr (Down) {
    return _mm_avg_epu8(a, load(p + stride));
  } else {
    return a;
  }
}

template <int Right, int Down>
void predictRows(std::uint8_t* dst, std::int32_t dstStride, const std::uint8_t* ref,
                 std::int32_t refStride, int width, int height) {
  const auto wide = [](const std::uint8_t* p) { return load(p, true); };
  const auto narrow = [](const std::uint8_t* p) { return load(p, false); };
  const auto twoRows = [refStride](const std::uint8_t* p) {
    return _mm_unpacklo_epi64(load(p, false), load(p + refStride, false));
  };
  int c = 0;
  for (; c + 16 <= width; c += 16)
    for (int r = 0; r < height; ++r)
      store(dst + r * dstStride + c, predictAt<Right, Down>(ref + r * refStride + c, refStride, wide),
            true);
  for (; c < width; c += 8) {
    int r = 0;
    for (; r + 2 <= height; r += 2) {
      const __m128i v = predictAt<Right, Down>(ref + r * refStride + c, refStride, twoRows);
      store(dst + r * dstStride + c, v, false);
      store(dst + (r + 1) * dstStride + c, _mm_unpackhi_epi64(v, v), false);
    }
    for (; r < height; ++r)
      store(dst + r * dstStride + c, predictAt<Right, Down>(ref + r * refStride + c, refStride, narrow),
            false);
  }
}

void predictSse2(std::uint8_t* dst, std::int32_t dstStride, const std::uint8_t* ref,
                 std::int32_t refStride, int width, int height, int halfRight, int halfDown) {
  switch ((halfRight ? 1 : 0) | (halfDown ? 2 : 0)) {
    case 0: predictRows<0, 0>(dst, dstStride, ref, refStride, width, height); break;
    case 1: predictRows<1, 0>(dst, dstStride, ref, refStride, width, height); break;
    case 2: predictRows<0, 1>(dst, dstStride, ref, refStride, width, height); break;
    default: predictRows<1, 1>(dst, dstStride, ref, refStride, width, height); break;
  }
}

void averageSse2(std::uint8_t* dst, std::int32_t dstStride, const std::uint8_t* other,
                 std::int32_t otherStride, int width, int height) {
  for (int c = 0; c < width;) {
    const bool wide = width - c >= 16;
    std::uint8_t* o = dst + c;
    const std::uint8_t* q = other + c;
    for (int r = 0; r < height; ++r, o += dstStride, q += otherStride)
      store(o, _mm_avg_epu8(load(o, wide), load(q, wide)), wide);
    c += wide ? 16 : 8;
  }
}

const ReconstructionKernels kSse2{inverseDctSse2, predictSse2, averageSse2};

}  // namespace

const ReconstructionKernels* sse2Reconstruction() { return &kSse2; }

}  // namespace mpeg1::dsp

#else

namespace mpeg1::dsp {
const ReconstructionKernels* sse2Reconstruction() { return nullptr; }
}  // namespace mpeg1::dsp

#endif
