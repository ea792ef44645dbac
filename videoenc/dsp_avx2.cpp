// AVX2 versions of the kernels where they pay: the joint search's scorer, two rows of 16 pels in
// each register, the half-pel planes, 32 pels at a time, and the forward transform of a
// macroblock, two blocks at a time. Each gives exactly what the reference gives. The others are
// the SSE2 table's: the single SADs, whose early exits after every four rows leave wider registers
// nothing to gain, and the quantisers, measured.
//
// Built with -mavx2 (cmake/kernels.cmake) and entered only once avx2Dsp() has seen that the
// processor has AVX2: nothing here may be an inline function or template of a shared header, which
// the linker could keep as the copy every caller uses.
#include "videoenc/dsp.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace mpeg1::videoenc {
namespace {

// Rows p and p + stride of 16 pels, the first in the low half.
inline __m256i twoRows(const std::uint8_t* p, std::intptr_t stride) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// Two consecutive rows of a 16 x 16 block of stride 16.
inline __m256i blockRows(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

inline std::int32_t total(__m256i s) {
  const __m128i x = _mm_add_epi64(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
  return _mm_cvtsi128_si32(_mm_add_epi64(x, _mm_unpackhi_epi64(x, x)));
}

// The sum of four rows from row 0 of target against the rounded average of fixed and area.
inline __m256i averageSad4(const std::uint8_t* t, const std::uint8_t* f, const std::uint8_t* a,
                           std::intptr_t s) {
  const __m256i r0 =
      _mm256_sad_epu8(_mm256_avg_epu8(blockRows(f), twoRows(a, s)), blockRows(t));
  const __m256i r1 =
      _mm256_sad_epu8(_mm256_avg_epu8(blockRows(f + 32), twoRows(a + 2 * s, s)), blockRows(t + 32));
  return _mm256_add_epi64(r0, r1);
}

// Every candidate's whole sum, then the first of the lowest, with no branch on the data: at two
// rows an instruction, stopping a candidate part way (as the SSE2 version does) saves nothing,
// measured.
int bestAverageCandidateAvx2(const std::uint8_t* target, const std::uint8_t* fixed,
                             const std::uint8_t* const areas[], int count, std::int32_t stride,
                             std::int32_t* best) {
  const std::intptr_t s = stride;
  std::int32_t limit = *best;
  int winner = -1;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* a = areas[i];
    __m256i sum = averageSad4(target, fixed, a, s);
    sum = _mm256_add_epi64(sum, averageSad4(target + 64, fixed + 64, a + 4 * s, s));
    sum = _mm256_add_epi64(sum, averageSad4(target + 128, fixed + 128, a + 8 * s, s));
    sum = _mm256_add_epi64(sum, averageSad4(target + 192, fixed + 192, a + 12 * s, s));
    const std::int32_t sad = total(sum);
    const bool lower = sad < limit;
    limit = lower ? sad : limit;
    winner = lower ? i : winner;
  }
  *best = limit;
  return winner;
}

// Columns x to x + 31 of one row of the planes (only the right plane's on the last row).
inline void halfPelStep(const std::uint8_t* r0, const std::uint8_t* r1, std::uint8_t* oh,
                        std::uint8_t* ov, std::uint8_t* ob, std::int32_t x, bool last) {
  const __m256i z = _mm256_setzero_si256(), two = _mm256_set1_epi16(2);
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + x));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + x + 1));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(oh + x), _mm256_avg_epu8(a, b));
  if (last) return;
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + x));
  const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + x + 1));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(ov + x), _mm256_avg_epu8(a, c));
  // Unpacking and packing work within each half, so the halves come back in place.
  const __m256i lo =
      _mm256_add_epi16(_mm256_add_epi16(_mm256_unpacklo_epi8(a, z), _mm256_unpacklo_epi8(b, z)),
                       _mm256_add_epi16(_mm256_unpacklo_epi8(c, z), _mm256_unpacklo_epi8(d, z)));
  const __m256i hi =
      _mm256_add_epi16(_mm256_add_epi16(_mm256_unpackhi_epi8(a, z), _mm256_unpackhi_epi8(b, z)),
                       _mm256_add_epi16(_mm256_unpackhi_epi8(c, z), _mm256_unpackhi_epi8(d, z)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(ob + x),
                      _mm256_packus_epi16(_mm256_srli_epi16(_mm256_add_epi16(lo, two), 2),
                                          _mm256_srli_epi16(_mm256_add_epi16(hi, two), 2)));
}

void halfPelPlanesAvx2(const std::uint8_t* p, std::int32_t w, std::int32_t h, std::uint8_t* right,
                       std::uint8_t* down, std::uint8_t* both) {
  for (std::int32_t y = 0; y < h; ++y) {
    const std::intptr_t row = static_cast<std::intptr_t>(y) * w;
    const std::uint8_t* r0 = p + row;
    const bool last = y + 1 >= h;
    std::int32_t x = 0;
    for (; x + 33 <= w; x += 32) halfPelStep(r0, r0 + w, right + row, down + row, both + row, x, last);
    // The columns left over: one more step ending at the last but one, over columns already
    // written with the same values, then the lower plane's last column.
    if (x > 0 && x + 1 < w) {
      halfPelStep(r0, r0 + w, right + row, down + row, both + row, w - 33, last);
      x = w - 1;
    }
    halfPelRowReference(p, w, h, y, x, right, down, both);
  }
}

void forwardDctMacroblockAvx2(std::int16_t* const blocks[6]) {
  dsp::forwardDctPairAvx2(blocks[0], blocks[1]);
  dsp::forwardDctPairAvx2(blocks[2], blocks[3]);
  dsp::forwardDctPairAvx2(blocks[4], blocks[5]);
}

}  // namespace

bool addAvx2Kernels(DspKernels* k) {
  k->bestAverageCandidate = bestAverageCandidateAvx2;
  k->halfPelPlanes = halfPelPlanesAvx2;
  k->forwardDctMacroblock = forwardDctMacroblockAvx2;
  return true;
}

}  // namespace mpeg1::videoenc

#else

namespace mpeg1::videoenc {
bool addAvx2Kernels(DspKernels*) { return false; }
}  // namespace mpeg1::videoenc

#endif
