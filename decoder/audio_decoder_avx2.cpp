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
template <typename S>
void foldPairs(const S subbands[32], double evenFirst[16][2], double oddFirst[16][2]) {
  for (int k = 0; k < 16; ++k) {
    const double lo = static_cast<double>(subbands[k]);
    const double hi = 31 - k < 30 ? static_cast<double>(subbands[31 - k]) : 0.0;
    evenFirst[k][0] = oddFirst[k][1] = lo + hi;
    evenFirst[k][1] = oddFirst[k][0] = lo - hi;
  }
}

// The 16 rows of a block over the 16 columns, each lane summing its products in column order
// from zero.
void matrixRows(const double (*m)[16], const double (*f)[2], __m256d s[4]) {
  for (int q = 0; q < 4; ++q) s[q] = _mm256_setzero_pd();
  for (int k = 0; k < 16; ++k) {
    const __m256d fk = _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(f[k]));
    for (int q = 0; q < 4; ++q)
      s[q] = _mm256_add_pd(s[q], _mm256_mul_pd(_mm256_loadu_pd(m[k] + 4 * q), fk));
  }
}

// Sixteen outputs (j0 .. j0 + 15) of the window: each lane adds a[j] w + b[j] w' per group, in
// group order, from zero.
void windowOutputs(const double* history, std::int32_t offset, const double* window, int j0,
                   __m256d s[4]) {
  for (int q = 0; q < 4; ++q) s[q] = _mm256_setzero_pd();
  for (int r = 0; r < 8; ++r) {
    const double* a = history + ((offset + 128 * r) & 1023) + j0;
    const double* b = history + ((offset + 128 * r + 96) & 1023) + j0;
    const double* wa = window + 64 * r + j0;
    const double* wb = wa + 32;
    for (int q = 0; q < 4; ++q) {
      const __m256d pa = _mm256_mul_pd(_mm256_loadu_pd(a + 4 * q), _mm256_loadu_pd(wa + 4 * q));
      const __m256d pb = _mm256_mul_pd(_mm256_loadu_pd(b + 4 * q), _mm256_loadu_pd(wb + 4 * q));
      s[q] = _mm256_add_pd(s[q], _mm256_add_pd(pa, pb));
    }
  }
}

void synthesizeAvx2(SynthesisHistory& h, const std::int32_t subbands[32], std::int32_t out[32]) {
  const SynthesisTables& t = synthesisTables();
  h.offset = (h.offset - 64) & 1023;
  double* v = h.v + h.offset;
  alignas(16) double evenFirst[16][2], oddFirst[16][2];
  foldPairs(subbands, evenFirst, oddFirst);
  const __m256d down13 = _mm256_set1_pd(0x1p-13);
  __m256d s[4];
  // Rows 0..15: row i and, negated, row 32 - i.
  matrixRows(t.matrix[0], evenFirst, s);
  for (int q = 0; q < 4; ++q) {
    const int i = 4 * q;
    _mm256_storeu_pd(v + i, floorClamped(_mm256_mul_pd(s[q], down13)));
    _mm256_storeu_pd(v + 29 - i,
                     reverseLanes(floorClamped(_mm256_mul_pd(negate(s[q]), down13))));
  }
  // Rows 33..48: row i and its copy 96 - i.
  matrixRows(t.matrix[1], oddFirst, s);
  for (int q = 0; q < 4; ++q) {
    const int i = 33 + 4 * q;
    const __m256d x = floorClamped(_mm256_mul_pd(s[q], down13));
    _mm256_storeu_pd(v + i, x);
    _mm256_storeu_pd(v + 93 - i, reverseLanes(x));
  }
  v[16] = 0;

  const __m256d down15 = _mm256_set1_pd(0x1p-15);
  for (int j0 = 0; j0 < 32; j0 += 16) {
    windowOutputs(h.v, h.offset, t.window, j0, s);
    for (int q = 0; q < 4; ++q)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j0 + 4 * q),
                       _mm256_cvtpd_epi32(floorClamped(_mm256_mul_pd(s[q], down15))));
  }
}

void synthesizeExactAvx2(ExactSynthesisHistory& h, const double subbands[32], double out[32]) {
  const SynthesisTables& t = synthesisTables();
  h.offset = (h.offset - 64) & 1023;
  double* v = h.v + h.offset;
  alignas(16) double evenFirst[16][2], oddFirst[16][2];
  foldPairs(subbands, evenFirst, oddFirst);
  __m256d s[4];
  matrixRows(t.exactMatrix[0], evenFirst, s);
  for (int q = 0; q < 4; ++q) {
    const int i = 4 * q;
    _mm256_storeu_pd(v + i, s[q]);
    _mm256_storeu_pd(v + 29 - i, reverseLanes(negate(s[q])));
  }
  matrixRows(t.exactMatrix[1], oddFirst, s);
  for (int q = 0; q < 4; ++q) {
    const int i = 33 + 4 * q;
    _mm256_storeu_pd(v + i, s[q]);
    _mm256_storeu_pd(v + 93 - i, reverseLanes(s[q]));
  }
  v[16] = 0;
  for (int j0 = 0; j0 < 32; j0 += 16) {
    windowOutputs(h.v, h.offset, t.exactWindow, j0, s);
    for (int q = 0; q < 4; ++q) _mm256_storeu_pd(out + j0 + 4 * q, s[q]);
  }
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
