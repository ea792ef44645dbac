// AVX2 versions of the Layer II synthesis kernels: four outputs a vector, the same bits as the
// plain versions (why they can be: decoder/audio_decoder_kernels.h). Compiled for AVX2 without
// fused multiply-adds; called only where the processor has AVX2.
#include "decoder/audio_decoder_kernels.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace mpeg1::decoder {

namespace {

// The floor of each lane within the 32-bit range (clamping first gives the same, the bounds
// being whole numbers).
__m256d floorClamped(__m256d x) {
  x = _mm256_min_pd(_mm256_max_pd(x, _mm256_set1_pd(-2147483648.0)),
                    _mm256_set1_pd(2147483647.0));
  return _mm256_floor_pd(x);
}

__m256d reverseLanes(__m256d x) { return _mm256_permute4x64_pd(x, 0x1B); }

__m256d negate(__m256d x) { return _mm256_xor_pd(x, _mm256_set1_pd(-0.0)); }

// The folded subbands as lane pairs for consecutive rows: (sum, difference) where the first row
// is even, (difference, sum) where it is odd; a pair broadcast to four lanes fits four rows.
// Subband k and its mirror 31 - k; subbands 30 and 31 carry nothing (the plain version adds and
// subtracts a zero there too). Stored whole, so that the loads that follow take them straight
// from the stores.
__m128d pairOf(const std::int32_t* s) {
  return _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)));
}
__m128d pairOf(const double* s) { return _mm_loadu_pd(s); }

template <typename S>
void foldPairs(const S subbands[32], __m128d evenFirst[16], __m128d oddFirst[16]) {
  for (int k = 0; k < 16; k += 2) {
    const __m128d lo = pairOf(subbands + k);
    // (subbands[31 - k], subbands[30 - k])
    const __m128d hi = k == 0 ? _mm_setzero_pd() : _mm_shuffle_pd(pairOf(subbands + 30 - k),
                                                                   pairOf(subbands + 30 - k), 1);
    const __m128d e = _mm_add_pd(lo, hi);
    const __m128d o = _mm_sub_pd(lo, hi);
    evenFirst[k] = _mm_unpacklo_pd(e, o);
    evenFirst[k + 1] = _mm_unpackhi_pd(e, o);
    oddFirst[k] = _mm_unpacklo_pd(o, e);
    oddFirst[k + 1] = _mm_unpackhi_pd(o, e);
  }
}

// The 16 rows of each block over the 16 columns, each lane summing its products in column order
// from zero. The two blocks side by side make eight independent sums, enough to hide the
// additions' latency.
[[gnu::always_inline]] inline void matrixRows(const double (*m)[16][16],
                                              const __m128d evenFirst[16],
                                              const __m128d oddFirst[16], __m256d s0[4],
                                              __m256d s1[4]) {
  for (int q = 0; q < 4; ++q) s0[q] = s1[q] = _mm256_setzero_pd();
  for (int k = 0; k < 16; ++k) {
    const __m256d f0 = _mm256_broadcast_pd(&evenFirst[k]);
    const __m256d f1 = _mm256_broadcast_pd(&oddFirst[k]);
    for (int q = 0; q < 4; ++q) {
      s0[q] = _mm256_add_pd(s0[q], _mm256_mul_pd(_mm256_loadu_pd(m[0][k] + 4 * q), f0));
      s1[q] = _mm256_add_pd(s1[q], _mm256_mul_pd(_mm256_loadu_pd(m[1][k] + 4 * q), f1));
    }
  }
}

// The newest 64 history values from rows 0..15 (y), their negations for rows 32 - i (z) and
// rows 33..48 (x), four vectors each of four consecutive rows:
//   v[i] = y[i], v[32 - i] = z[i] for i = 0..15, v[16] = 0, v[i] = v[96 - i] = x[i] for 33..48.
// Composed in registers and stored as the window reads them, four values at a multiple of four.
[[gnu::always_inline]] inline void storeNewest(double* v, const __m256d y[4], const __m256d z[4],
                                               const __m256d x[4]) {
  // (z[4q], z[4q + 3], z[4q + 2], z[4q + 1]): one vector's mirror, its last value in front.
  __m256d w[4], u[4];
  for (int q = 0; q < 4; ++q) {
    w[q] = _mm256_permute4x64_pd(z[q], 0x6C);
    u[q] = _mm256_permute4x64_pd(x[q], 0x93);  // (x[4q + 3], x[4q], x[4q + 1], x[4q + 2])
  }
  for (int q = 0; q < 4; ++q) _mm256_storeu_pd(v + 4 * q, y[q]);
  _mm256_storeu_pd(v + 16, _mm256_blend_pd(w[3], _mm256_setzero_pd(), 1));
  _mm256_storeu_pd(v + 20, _mm256_blend_pd(w[2], w[3], 1));
  _mm256_storeu_pd(v + 24, _mm256_blend_pd(w[1], w[2], 1));
  _mm256_storeu_pd(v + 28, _mm256_blend_pd(w[0], w[1], 1));
  _mm256_storeu_pd(v + 32, _mm256_blend_pd(u[0], w[0], 1));
  _mm256_storeu_pd(v + 36, _mm256_blend_pd(u[1], u[0], 1));
  _mm256_storeu_pd(v + 40, _mm256_blend_pd(u[2], u[1], 1));
  _mm256_storeu_pd(v + 44, _mm256_blend_pd(u[3], u[2], 1));
  for (int q = 0; q < 4; ++q) _mm256_storeu_pd(v + 48 + 4 * q, reverseLanes(x[3 - q]));
}

// The 32 outputs of the window: each lane adds a[j] w + b[j] w' per group, in group order,
// from zero.
[[gnu::always_inline]] inline void windowOutputs(const double* history, std::int32_t offset,
                                                 const double* window, __m256d s[8]) {
  for (int q = 0; q < 8; ++q) s[q] = _mm256_setzero_pd();
  for (int r = 0; r < 8; ++r) {
    const double* a = history + ((offset + 128 * r) & 1023);
    const double* b = history + ((offset + 128 * r + 96) & 1023);
    const double* wa = window + 64 * r;
    const double* wb = wa + 32;
    for (int q = 0; q < 8; ++q) {
      const __m256d pa = _mm256_mul_pd(_mm256_loadu_pd(a + 4 * q), _mm256_loadu_pd(wa + 4 * q));
      const __m256d pb = _mm256_mul_pd(_mm256_loadu_pd(b + 4 * q), _mm256_loadu_pd(wb + 4 * q));
      s[q] = _mm256_add_pd(s[q], _mm256_add_pd(pa, pb));
    }
  }
}

void synthesizeAvx2(SynthesisHistory& h, const std::int32_t subbands[32], std::int32_t out[32]) {
  const SynthesisTables& t = synthesisTables();
  h.offset = (h.offset - 64) & 1023;
  __m128d evenFirst[16], oddFirst[16];
  foldPairs(subbands, evenFirst, oddFirst);
  const __m256d down13 = _mm256_set1_pd(0x1p-13);
  __m256d s0[4], s1[4], y[4], z[4], x[4];
  matrixRows(t.matrix, evenFirst, oddFirst, s0, s1);
  for (int q = 0; q < 4; ++q) {
    y[q] = floorClamped(_mm256_mul_pd(s0[q], down13));
    z[q] = floorClamped(_mm256_mul_pd(negate(s0[q]), down13));
    x[q] = floorClamped(_mm256_mul_pd(s1[q], down13));
  }
  storeNewest(h.v + h.offset, y, z, x);

  const __m256d down15 = _mm256_set1_pd(0x1p-15);
  __m256d s[8];
  windowOutputs(h.v, h.offset, t.window, s);
  for (int q = 0; q < 8; ++q)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * q),
                     _mm256_cvtpd_epi32(floorClamped(_mm256_mul_pd(s[q], down15))));
}

void synthesizeExactAvx2(ExactSynthesisHistory& h, const double subbands[32], double out[32]) {
  const SynthesisTables& t = synthesisTables();
  h.offset = (h.offset - 64) & 1023;
  __m128d evenFirst[16], oddFirst[16];
  foldPairs(subbands, evenFirst, oddFirst);
  __m256d y[4], z[4], x[4];
  matrixRows(t.exactMatrix, evenFirst, oddFirst, y, x);
  for (int q = 0; q < 4; ++q) z[q] = negate(y[q]);
  storeNewest(h.v + h.offset, y, z, x);
  __m256d s[8];
  windowOutputs(h.v, h.offset, t.exactWindow, s);
  for (int q = 0; q < 8; ++q) _mm256_storeu_pd(out + 4 * q, s[q]);
}

void roundSamplesAvx2(const double in[32], std::int32_t out[32]) {
  const __m256d half = _mm256_set1_pd(0.5);
  const __m256d low = _mm256_set1_pd(-32768.0);
  const __m256d high = _mm256_set1_pd(32767.0);
  for (int j = 0; j < 32; j += 4) {
    const __m256d x = _mm256_add_pd(_mm256_loadu_pd(in + j), half);
    const __m256d r = _mm256_floor_pd(_mm256_min_pd(_mm256_max_pd(x, low), high));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm256_cvtpd_epi32(r));
  }
}

constexpr AudioKernels kAvx2AudioKernels = {synthesizeAvx2, synthesizeExactAvx2, roundSamplesAvx2,
                                            interleaveStereoSse2};

}  // namespace

const AudioKernels* builtAvx2AudioKernels() { return &kAvx2AudioKernels; }

}  // namespace mpeg1::decoder

#else

namespace mpeg1::decoder {
const AudioKernels* builtAvx2AudioKernels() { return nullptr; }
}  // namespace mpeg1::decoder

#endif
