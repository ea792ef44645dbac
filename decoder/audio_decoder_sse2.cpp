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
// is even, (difference, sum) where it is odd.
template <typename S>
void foldPairs(const S subbands[32], double evenFirst[16][2], double oddFirst[16][2]) {
  for (int k = 0; k < 16; ++k) {
    const double lo = static_cast<double>(subbands[k]);
    const double hi = 31 - k < 30 ? static_cast<double>(subbands[31 - k]) : 0.0;
    evenFirst[k][0] = oddFirst[k][1] = lo + hi;
    evenFirst[k][1] = oddFirst[k][0] = lo - hi;
  }
}

// Eight rows of a block (lanes l0 .. l0 + 7) over the 16 columns, each lane summing its products
// in column order from zero.
void matrixRows(const double (*m)[16], const double (*f)[2], int l0, __m128d s[4]) {
  for (int q = 0; q < 4; ++q) s[q] = _mm_setzero_pd();
  for (int k = 0; k < 16; ++k) {
    const __m128d fk = _mm_loadu_pd(f[k]);
    for (int q = 0; q < 4; ++q)
      s[q] = _mm_add_pd(s[q], _mm_mul_pd(_mm_loadu_pd(m[k] + l0 + 2 * q), fk));
  }
}

// Eight outputs (j0 .. j0 + 7) of the window: each lane adds a[j] w + b[j] w' per group, in
// group order, from zero.
void windowOutputs(const double* history, std::int32_t offset, const double* window, int j0,
                   __m128d s[4]) {
  for (int q = 0; q < 4; ++q) s[q] = _mm_setzero_pd();
  for (int r = 0; r < 8; ++r) {
    const double* a = history + ((offset + 128 * r) & 1023) + j0;
    const double* b = history + ((offset + 128 * r + 96) & 1023) + j0;
    const double* wa = window + 64 * r + j0;
    const double* wb = wa + 32;
    for (int q = 0; q < 4; ++q) {
      const __m128d pa = _mm_mul_pd(_mm_loadu_pd(a + 2 * q), _mm_loadu_pd(wa + 2 * q));
      const __m128d pb = _mm_mul_pd(_mm_loadu_pd(b + 2 * q), _mm_loadu_pd(wb + 2 * q));
      s[q] = _mm_add_pd(s[q], _mm_add_pd(pa, pb));
    }
  }
}

void synthesizeSse2(SynthesisHistory& h, const std::int32_t subbands[32], std::int32_t out[32]) {
  const SynthesisTables& t = synthesisTables();
  h.offset = (h.offset - 64) & 1023;
  double* v = h.v + h.offset;
  double evenFirst[16][2], oddFirst[16][2];
  foldPairs(subbands, evenFirst, oddFirst);
  const __m128d down13 = _mm_set1_pd(0x1p-13);
  __m128d s[4];
  for (int l0 = 0; l0 < 16; l0 += 8) {
    // Rows 0..15: row i and, negated, row 32 - i.
    matrixRows(t.matrix[0], evenFirst, l0, s);
    for (int q = 0; q < 4; ++q) {
      const int i = l0 + 2 * q;
      _mm_storeu_pd(v + i, floorClamped(_mm_mul_pd(s[q], down13)));
      _mm_storeu_pd(v + 31 - i, swapLanes(floorClamped(_mm_mul_pd(negate(s[q]), down13))));
    }
  }
  for (int l0 = 0; l0 < 16; l0 += 8) {
    // Rows 33..48: row i and its copy 96 - i.
    matrixRows(t.matrix[1], oddFirst, l0, s);
    for (int q = 0; q < 4; ++q) {
      const int i = 33 + l0 + 2 * q;
      const __m128d x = floorClamped(_mm_mul_pd(s[q], down13));
      _mm_storeu_pd(v + i, x);
      _mm_storeu_pd(v + 95 - i, swapLanes(x));
    }
  }
  v[16] = 0;

  const __m128d down15 = _mm_set1_pd(0x1p-15);
  for (int j0 = 0; j0 < 32; j0 += 8) {
    windowOutputs(h.v, h.offset, t.window, j0, s);
    for (int q = 0; q < 4; q += 2) {
      const __m128i lo = _mm_cvtpd_epi32(floorClamped(_mm_mul_pd(s[q], down15)));
      const __m128i hi = _mm_cvtpd_epi32(floorClamped(_mm_mul_pd(s[q + 1], down15)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j0 + 2 * q), _mm_unpacklo_epi64(lo, hi));
    }
  }
}

void synthesizeExactSse2(ExactSynthesisHistory& h, const double subbands[32], double out[32]) {
  const SynthesisTables& t = synthesisTables();
  h.offset = (h.offset - 64) & 1023;
  double* v = h.v + h.offset;
  double evenFirst[16][2], oddFirst[16][2];
  foldPairs(subbands, evenFirst, oddFirst);
  __m128d s[4];
  for (int l0 = 0; l0 < 16; l0 += 8) {
    matrixRows(t.exactMatrix[0], evenFirst, l0, s);
    for (int q = 0; q < 4; ++q) {
      const int i = l0 + 2 * q;
      _mm_storeu_pd(v + i, s[q]);
      _mm_storeu_pd(v + 31 - i, swapLanes(negate(s[q])));
    }
  }
  for (int l0 = 0; l0 < 16; l0 += 8) {
    matrixRows(t.exactMatrix[1], oddFirst, l0, s);
    for (int q = 0; q < 4; ++q) {
      const int i = 33 + l0 + 2 * q;
      _mm_storeu_pd(v + i, s[q]);
      _mm_storeu_pd(v + 95 - i, swapLanes(s[q]));
    }
  }
  v[16] = 0;
  for (int j0 = 0; j0 < 32; j0 += 8) {
    windowOutputs(h.v, h.offset, t.exactWindow, j0, s);
    for (int q = 0; q < 4; ++q) _mm_storeu_pd(out + j0 + 2 * q, s[q]);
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

constexpr AudioKernels kSse2AudioKernels = {synthesizeSse2, synthesizeExactSse2, roundSamplesSse2,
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
