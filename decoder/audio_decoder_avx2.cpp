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

// The fast matrix with the even rows' butterfly (the layout: SynthesisTables::oddRows and
// evenRows). Every value is a whole number below 2^53 (the folds of four 32-bit inputs are below
// 2^33, so each product is below 2^46 and each sum below 2^50), so the sums are the integer ones
// in any order: two partial sums per vector, to keep more additions in flight. Rows 0..15 come
// out in s0, rows 33..48 in s1, four consecutive rows a vector.
[[gnu::always_inline]] inline void fastMatrixRows(const SynthesisTables& t,
                                                  const std::int32_t subbands[32], __m256d s0[4],
                                                  __m256d s1[4]) {
  // Subband k and its mirror 31 - k: the odd fold (difference) and the even fold (sum); then
  // the even fold's k and 15 - k: sum and difference. Subbands 30 and 31 carry nothing.
  alignas(32) double odd[16], sum[8], diff[8];
  __m256d s[8], e[4];
  for (int q = 0; q < 8; ++q)
    s[q] = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(subbands + 4 * q)));
  s[7] = _mm256_blend_pd(s[7], _mm256_setzero_pd(), 0xC);
  for (int q = 0; q < 4; ++q) {
    const __m256d mirror = reverseLanes(s[7 - q]);
    e[q] = _mm256_add_pd(s[q], mirror);
    _mm256_store_pd(odd + 4 * q, _mm256_sub_pd(s[q], mirror));
  }
  for (int q = 0; q < 2; ++q) {
    const __m256d mirror = reverseLanes(e[3 - q]);
    _mm256_store_pd(sum + 4 * q, _mm256_add_pd(e[q], mirror));
    _mm256_store_pd(diff + 4 * q, _mm256_sub_pd(e[q], mirror));
  }

  __m256d a[4], b[4];
  for (int v = 0; v < 4; ++v) a[v] = b[v] = _mm256_setzero_pd();
  for (int k = 0; k < 16; k += 2) {
    const __m256d f0 = _mm256_broadcast_sd(odd + k);
    const __m256d f1 = _mm256_broadcast_sd(odd + k + 1);
    for (int v = 0; v < 4; ++v) {
      a[v] = _mm256_add_pd(a[v], _mm256_mul_pd(_mm256_loadu_pd(t.oddRows[k] + 4 * v), f0));
      b[v] = _mm256_add_pd(b[v], _mm256_mul_pd(_mm256_loadu_pd(t.oddRows[k + 1] + 4 * v), f1));
    }
  }
  __m256d oddRows[4];
  for (int v = 0; v < 4; ++v) oddRows[v] = _mm256_add_pd(a[v], b[v]);

  for (int v = 0; v < 4; ++v) a[v] = b[v] = _mm256_setzero_pd();
  for (int k = 0; k < 8; k += 2) {
    const __m256d p0 = _mm256_broadcast_sd(sum + k);
    const __m256d p1 = _mm256_broadcast_sd(sum + k + 1);
    const __m256d d0 = _mm256_broadcast_sd(diff + k);
    const __m256d d1 = _mm256_broadcast_sd(diff + k + 1);
    for (int v = 0; v < 4; ++v) {
      a[v] = _mm256_add_pd(a[v],
                           _mm256_mul_pd(_mm256_loadu_pd(t.evenRows[k] + 4 * v), v < 2 ? p0 : d0));
      b[v] = _mm256_add_pd(
          b[v], _mm256_mul_pd(_mm256_loadu_pd(t.evenRows[k + 1] + 4 * v), v < 2 ? p1 : d1));
    }
  }
  // (0, 4, 8, 12), (36, 40, 44, 48), (2, 6, 10, 14), (34, 38, 42, 46)
  __m256d evenRows[4];
  for (int v = 0; v < 4; ++v) evenRows[v] = _mm256_add_pd(a[v], b[v]);
  // (0, 4, 2, 6), (8, 12, 10, 14), (34, 38, 36, 40), (42, 46, 44, 48)
  const __m256d e0 = _mm256_permute2f128_pd(evenRows[0], evenRows[2], 0x20);
  const __m256d e1 = _mm256_permute2f128_pd(evenRows[0], evenRows[2], 0x31);
  const __m256d e2 = _mm256_permute2f128_pd(evenRows[3], evenRows[1], 0x20);
  const __m256d e3 = _mm256_permute2f128_pd(evenRows[3], evenRows[1], 0x31);
  s0[0] = _mm256_unpacklo_pd(e0, oddRows[0]);
  s0[1] = _mm256_unpackhi_pd(e0, oddRows[0]);
  s0[2] = _mm256_unpacklo_pd(e1, oddRows[1]);
  s0[3] = _mm256_unpackhi_pd(e1, oddRows[1]);
  s1[0] = _mm256_unpacklo_pd(oddRows[2], e2);
  s1[1] = _mm256_unpackhi_pd(oddRows[2], e2);
  s1[2] = _mm256_unpacklo_pd(oddRows[3], e3);
  s1[3] = _mm256_unpackhi_pd(oddRows[3], e3);
}

void synthesizeAvx2(SynthesisHistory& h, const std::int32_t subbands[32], std::int32_t out[32]) {
  const SynthesisTables& t = synthesisTables();
  h.offset = (h.offset - 64) & 1023;
  const __m256d down13 = _mm256_set1_pd(0x1p-13);
  __m256d s0[4], s1[4], y[4], z[4], x[4];
  fastMatrixRows(t, subbands, s0, s1);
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

// The standard synthesis up to the window's sums, four outputs a vector.
[[gnu::always_inline]] inline void exactSynthesis(ExactSynthesisHistory& h,
                                                  const double subbands[32], __m256d s[8]) {
  const SynthesisTables& t = synthesisTables();
  h.offset = (h.offset - 64) & 1023;
  __m128d evenFirst[16], oddFirst[16];
  foldPairs(subbands, evenFirst, oddFirst);
  __m256d y[4], z[4], x[4];
  matrixRows(t.exactMatrix, evenFirst, oddFirst, y, x);
  for (int q = 0; q < 4; ++q) z[q] = negate(y[q]);
  storeNewest(h.v + h.offset, y, z, x);
  windowOutputs(h.v, h.offset, t.exactWindow, s);
}

void synthesizeExactAvx2(ExactSynthesisHistory& h, const double subbands[32], double out[32]) {
  __m256d s[8];
  exactSynthesis(h, subbands, s);
  for (int q = 0; q < 8; ++q) _mm256_storeu_pd(out + 4 * q, s[q]);
}

// The nearest whole value (halves up) within the 16-bit range, as four samples.
__m128i roundToSamples(__m256d x) {
  x = _mm256_add_pd(x, _mm256_set1_pd(0.5));
  x = _mm256_min_pd(_mm256_max_pd(x, _mm256_set1_pd(-32768.0)), _mm256_set1_pd(32767.0));
  return _mm256_cvtpd_epi32(_mm256_floor_pd(x));
}

void roundSamplesAvx2(const double in[32], std::int32_t out[32]) {
  for (int j = 0; j < 32; j += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), roundToSamples(_mm256_loadu_pd(in + j)));
}

// The standard synthesis rounded in registers: the same values as synthesizeExactAvx2 and
// roundSamplesAvx2 in turn.
void synthesizeExactSamplesAvx2(ExactSynthesisHistory& h, const double subbands[32],
                                std::int32_t out[32]) {
  __m256d s[8];
  exactSynthesis(h, subbands, s);
  for (int q = 0; q < 8; ++q)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * q), roundToSamples(s[q]));
}

constexpr AudioKernels kAvx2AudioKernels = {synthesizeAvx2, synthesizeExactAvx2,
                                            synthesizeExactSamplesAvx2, roundSamplesAvx2,
                                            interleaveStereoSse2};

}  // namespace

const AudioKernels* builtAvx2AudioKernels() { return &kAvx2AudioKernels; }

}  // namespace mpeg1::decoder

#else

namespace mpeg1::decoder {
const AudioKernels* builtAvx2AudioKernels() { return nullptr; }
}  // namespace mpeg1::decoder

#endif
