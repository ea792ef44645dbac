// SSE2 versions of the Layer II synthesis kernels: two outputs a lane pair, the same bits as the
// plain versions (why they can be: decoder/audio_decoder_kernels.h).
#include "decoder/audio_decoder_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace mpeg1::decoder {

namespace {

// The floor of each lane within the 32-bit range. Clamping first gives the same as clamping the
// floor, the bounds being whole numbers; the truncation is then one too high for a negative
// value with a fraction.
__m128d floorClamped(__m128d x) {
  x = _mm_min_pd(_mm_max_pd(x, _mm_set1_pd(-2147483648.0)), _mm_set1_pd(2147483647.0));
  const __m128d t = _mm_cvtepi32_pd(_mm_cvttpd_epi32(x));
  return _mm_sub_pd(t, _mm_and_pd(_mm_cmplt_pd(x, t), _mm_set1_pd(1.0)));
}

__m128d swapLanes(__m128d x) { return _mm_shuffle_pd(x, x, 1); }

__m128d negate(__m128d x) { return _mm_xor_pd(x, _mm_set1_pd(-0.0)); }

// The folded subbands as lane pairs for consecutive rows: (sum, difference) where the first row
// is even, (difference, sum) where it is odd. Subband k and its mirror 31 - k; subbands 30 and 31
// carry nothing (the plain version adds and subtracts a zero there too). Stored whole, so that
// the loads that follow take them straight from the stores.
__m128d pairOf(const std::int32_t* s) {
  return _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)));
}
__m128d pairOf(const double* s) { return _mm_loadu_pd(s); }

template <typename S>
void foldPairs(const S subbands[32], __m128d evenFirst[16], __m128d oddFirst[16]) {
  for (int k = 0; k < 16; k += 2) {
    const __m128d lo = pairOf(subbands + k);
    // (subbands[31 - k], subbands[30 - k])
    const __m128d hi = k == 0 ? _mm_setzero_pd() : swapLanes(pairOf(subbands + 30 - k));
    const __m128d e = _mm_add_pd(lo, hi);
    const __m128d o = _mm_sub_pd(lo, hi);
    evenFirst[k] = _mm_unpacklo_pd(e, o);
    evenFirst[k + 1] = _mm_unpackhi_pd(e, o);
    oddFirst[k] = _mm_unpacklo_pd(o, e);
    oddFirst[k + 1] = _mm_unpackhi_pd(o, e);
  }
}

// The 16 rows of a block (8 lane pairs) over the 16 columns, each lane summing its products in
// column order from zero.
inline void matrixRows(const double (*m)[16], const __m128d f[16], __m128d s[8]) {
  for (int q = 0; q < 8; ++q) s[q] = _mm_setzero_pd();
  for (int k = 0; k < 16; ++k)
    for (int q = 0; q < 8; ++q)
      s[q] = _mm_add_pd(s[q], _mm_mul_pd(_mm_loadu_pd(m[k] + 2 * q), f[k]));
}

// The newest 64 history values from rows 0..15 (y), their negations for rows 32 - i (z) and
// rows 33..48 (x), eight pairs each of consecutive rows:
//   v[i] = y[i], v[32 - i] = z[i] for i = 0..15, v[16] = 0, v[i] = v[96 - i] = x[i] for 33..48.
// Composed in registers and stored as the window reads them, two values at an even place.
inline void storeNewest(double* v, const __m128d y[8], const __m128d z[8], const __m128d x[8]) {
  for (int p = 0; p < 8; ++p) _mm_storeu_pd(v + 2 * p, y[p]);
  _mm_storeu_pd(v + 16, _mm_shuffle_pd(_mm_setzero_pd(), z[7], 2));
  for (int p = 1; p < 8; ++p) _mm_storeu_pd(v + 16 + 2 * p, _mm_shuffle_pd(z[8 - p], z[7 - p], 2));
  _mm_storeu_pd(v + 32, _mm_shuffle_pd(z[0], x[0], 0));
  for (int p = 1; p < 8; ++p) _mm_storeu_pd(v + 32 + 2 * p, _mm_shuffle_pd(x[p - 1], x[p], 1));
  for (int p = 0; p < 8; ++p) _mm_storeu_pd(v + 48 + 2 * p, swapLanes(x[7 - p]));
}

// Sixteen outputs (j0 .. j0 + 15) of the window: each lane adds a[j] w + b[j] w' per group, in
// group order, from zero.
inline void windowOutputs(const double* history, std::int32_t offset, const double* window,
                          int j0, __m128d s[8]) {
  for (int q = 0; q < 8; ++q) s[q] = _mm_setzero_pd();
  for (int r = 0; r < 8; ++r) {
    const double* a = history + ((offset + 128 * r) & 1023) + j0;
    const double* b = history + ((offset + 128 * r + 96) & 1023) + j0;
    const double* wa = window + 64 * r + j0;
    const double* wb = wa + 32;
    for (int q = 0; q < 8; ++q) {
      const __m128d pa = _mm_mul_pd(_mm_loadu_pd(a + 2 * q), _mm_loadu_pd(wa + 2 * q));
      const __m128d pb = _mm_mul_pd(_mm_loadu_pd(b + 2 * q), _mm_loadu_pd(wb + 2 * q));
      s[q] = _mm_add_pd(s[q], _mm_add_pd(pa, pb));
    }
  }
}

void synthesizeSse2(SynthesisHistory& h, const std::int32_t subbands[32], std::int32_t out[32]) {
  const SynthesisTables& t = synthesisTables();
  h.offset = (h.offset - 64) & 1023;
  __m128d evenFirst[16], oddFirst[16];
  foldPairs(subbands, evenFirst, oddFirst);
  const __m128d down13 = _mm_set1_pd(0x1p-13);
  __m128d s[8], y[8], z[8], x[8];
  matrixRows(t.matrix[0], evenFirst, s);
  for (int p = 0; p < 8; ++p) {
    y[p] = floorClamped(_mm_mul_pd(s[p], down13));
    z[p] = floorClamped(_mm_mul_pd(negate(s[p]), down13));
  }
  matrixRows(t.matrix[1], oddFirst, s);
  for (int p = 0; p < 8; ++p) x[p] = floorClamped(_mm_mul_pd(s[p], down13));
  storeNewest(h.v + h.offset, y, z, x);

  const __m128d down15 = _mm_set1_pd(0x1p-15);
  for (int j0 = 0; j0 < 32; j0 += 16) {
    windowOutputs(h.v, h.offset, t.window, j0, s);
    for (int q = 0; q < 8; q += 2) {
      const __m128i lo = _mm_cvtpd_epi32(floorClamped(_mm_mul_pd(s[q], down15)));
      const __m128i hi = _mm_cvtpd_epi32(floorClamped(_mm_mul_pd(s[q + 1], down15)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j0 + 2 * q), _mm_unpacklo_epi64(lo, hi));
    }
  }
}

void synthesizeExactSse2(ExactSynthesisHistory& h, const double subbands[32], double out[32]) {
  const SynthesisTables& t = synthesisTables();
  h.offset = (h.offset - 64) & 1023;
  __m128d evenFirst[16], oddFirst[16];
  foldPairs(subbands, evenFirst, oddFirst);
  __m128d y[8], z[8], x[8];
  matrixRows(t.exactMatrix[0], evenFirst, y);
  for (int p = 0; p < 8; ++p) z[p] = negate(y[p]);
  matrixRows(t.exactMatrix[1], oddFirst, x);
  storeNewest(h.v + h.offset, y, z, x);
  __m128d s[8];
  for (int j0 = 0; j0 < 32; j0 += 16) {
    windowOutputs(h.v, h.offset, t.exactWindow, j0, s);
    for (int q = 0; q < 8; ++q) _mm_storeu_pd(out + j0 + 2 * q, s[q]);
  }
}

void roundSamplesSse2(const double in[32], std::int32_t out[32]) {
  const __m128d half = _mm_set1_pd(0.5);
  const __m128d low = _mm_set1_pd(-32768.0);
  const __m128d high = _mm_set1_pd(32767.0);
  const __m128d one = _mm_set1_pd(1.0);
  for (int j = 0; j < 32; j += 4) {
    __m128i r[2];
    for (int p = 0; p < 2; ++p) {
      const __m128d x =
          _mm_min_pd(_mm_max_pd(_mm_add_pd(_mm_loadu_pd(in + j + 2 * p), half), low), high);
      const __m128d t = _mm_cvtepi32_pd(_mm_cvttpd_epi32(x));
      r[p] = _mm_cvtpd_epi32(_mm_sub_pd(t, _mm_and_pd(_mm_cmplt_pd(x, t), one)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_unpacklo_epi64(r[0], r[1]));
  }
}

void synthesizeExactSamplesSse2(ExactSynthesisHistory& h, const double subbands[32],
                                std::int32_t out[32]) {
  double exact[32];
  synthesizeExactSse2(h, subbands, exact);
  roundSamplesSse2(exact, out);
}

constexpr AudioKernels kSse2AudioKernels = {synthesizeSse2, synthesizeExactSse2,
                                            synthesizeExactSamplesSse2, roundSamplesSse2,
                                            interleaveStereoSse2};

}  // namespace

void interleaveStereoSse2(const std::int32_t left[32], const std::int32_t right[32],
                          std::uint8_t* out) {
  for (int j = 0; j < 32; j += 8) {
    const auto* l = reinterpret_cast<const __m128i*>(left + j);
    const auto* r = reinterpret_cast<const __m128i*>(right + j);
    // The saturating pack is the 16-bit clamp.
    const __m128i l16 = _mm_packs_epi32(_mm_loadu_si128(l), _mm_loadu_si128(l + 1));
    const __m128i r16 = _mm_packs_epi32(_mm_loadu_si128(r), _mm_loadu_si128(r + 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * j), _mm_unpacklo_epi16(l16, r16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * j + 16), _mm_unpackhi_epi16(l16, r16));
  }
}

const AudioKernels* sse2AudioKernels() { return &kSse2AudioKernels; }

}  // namespace mpeg1::decoder

#else

namespace mpeg1::decoder {
const AudioKernels* sse2AudioKernels() { return nullptr; }
}  // namespace mpeg1::decoder

#endif
