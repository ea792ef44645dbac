#include "tools/hostkit/media_avx2.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace hostkit::avx2 {
namespace {

// Byte shuffles that spread sixteen pels' blue, green and red bytes over the three 16-byte
// pieces of their 48 output bytes: kSpread[channel][piece][i] names the channel's byte (the pel)
// that lands at byte i of that piece, or none (high bit set).
struct SpreadTable {
  alignas(16) std::int8_t bytes[3][3][16];
  constexpr SpreadTable() : bytes() {
    for (int c = 0; c < 3; ++c)
      for (int piece = 0; piece < 3; ++piece)
        for (int i = 0; i < 16; ++i) {
          const int at = 16 * piece + i;
          bytes[c][piece][i] = static_cast<std::int8_t>(at % 3 == c ? at / 3 : -128);
        }
  }
};
constexpr SpreadTable kSpread;

inline std::uint8_t saturated(int v) {
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

inline __m256i spreadMask(int channel, int piece) {
  return _mm256_broadcastsi128_si256(
      _mm_load_si128(reinterpret_cast<const __m128i*>(kSpread.bytes[channel][piece])));
}

// One channel of 32 pels: luminance plus the offsets of their 16 chroma samples, saturated. The
// unpacks keep each 128-bit half to its own 16 pels (and their 8 samples), so the bytes come out
// in pel order.
inline __m256i channel32(__m256i yLo, __m256i yHi, const std::int16_t* off) {
  const __m256i o = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(off));
  return _mm256_packus_epi16(_mm256_add_epi16(yLo, _mm256_unpacklo_epi16(o, o)),
                             _mm256_add_epi16(yHi, _mm256_unpackhi_epi16(o, o)));
}

// Green's offsets of eight (cb - 128, cr - 128) pairs, 32-bit lanes, as the SSE2 version gives
// four: the sum in millionths exact, its whole levels through a float division, the marker
// where the rest lies within a millionth of a half.
inline __m256i greenOffsets8(__m256i pairs) {
  // Each lane's weights for (cb, cr): 16456 and -6760 (0xE598), then 5 and 11.
  const __m256i low = _mm256_madd_epi16(pairs, _mm256_set1_epi32(static_cast<int>(0xE5984048u)));
  const __m256i high = _mm256_madd_epi16(pairs, _mm256_set1_epi32((11 << 16) | 5));
  const __m256i x = _mm256_add_epi32(low, _mm256_slli_epi32(high, 16));
  const __m256i t = _mm256_sub_epi32(_mm256_set1_epi32(kGreenBias * 1000000 + 500000), x);
  const __m256i whole =
      _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(t), _mm256_set1_ps(1e-6f)));
  const __m256i millions =
      _mm256_slli_epi32(_mm256_madd_epi16(whole, _mm256_set1_epi32(15625)), 6);
  const __m256i rest = _mm256_sub_epi32(t, millions);
  const __m256i marked = _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(2), rest),
                                         _mm256_cmpeq_epi32(rest, _mm256_set1_epi32(999999)));
  const __m256i green = _mm256_sub_epi32(whole, _mm256_set1_epi32(kGreenBias));
  return _mm256_or_si256(_mm256_and_si256(marked, _mm256_set1_epi32(kRoundWhole)),
                         _mm256_andnot_si256(marked, green));
}

inline __m256i centredSamples(const std::uint8_t* row) {
  return _mm256_sub_epi16(
      _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row))),
      _mm256_set1_epi16(128));
}

}  // namespace

std::int32_t computeOffsets(const std::uint8_t* cbRow, const std::uint8_t* crRow,
                            std::int32_t count, std::int16_t* offR, std::int16_t* offG,
                            std::int16_t* offB) {
  const __m256i divide = _mm256_set1_epi16(static_cast<short>(33555));  // 2^23 / 250, 2^24 / 500
  std::int32_t j = 0;
  for (; j + 16 <= count; j += 16) {
    const __m256i cb = centredSamples(cbRow + j), cr = centredSamples(crRow + j);
    const __m256i tr = _mm256_add_epi16(_mm256_mullo_epi16(cr, _mm256_set1_epi16(201)),
                                        _mm256_set1_epi16(250 + 52 * 500));
    const __m256i red = _mm256_add_epi16(
        cr, _mm256_sub_epi16(_mm256_srli_epi16(_mm256_mulhi_epu16(tr, divide), 8),
                             _mm256_set1_epi16(52)));
    const __m256i tb = _mm256_add_epi16(_mm256_mullo_epi16(cb, _mm256_set1_epi16(193)),
                                        _mm256_set1_epi16(125 + 99 * 250));
    const __m256i blue = _mm256_add_epi16(
        cb, _mm256_sub_epi16(_mm256_srli_epi16(_mm256_mulhi_epu16(tb, divide), 7),
                             _mm256_set1_epi16(99)));
    const __m256i half = _mm256_or_si256(_mm256_cmpeq_epi16(cb, _mm256_set1_epi16(125)),
                                         _mm256_cmpeq_epi16(cb, _mm256_set1_epi16(-125)));
    // The unpacks and the pack stay within each 128-bit half: samples 0..7, then 8..15.
    const __m256i green = _mm256_packs_epi32(greenOffsets8(_mm256_unpacklo_epi16(cb, cr)),
                                             greenOffsets8(_mm256_unpackhi_epi16(cb, cr)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(offR + j), red);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(offG + j), green);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(offB + j),
                        _mm256_or_si256(_mm256_and_si256(half, _mm256_set1_epi16(kRoundWhole)),
                                        _mm256_andnot_si256(half, blue)));
  }
  return j;
}

std::int32_t writeRowPels(const std::uint8_t* luma, const std::int16_t* offB,
                          const std::int16_t* offG, const std::int16_t* offR, std::int32_t width,
                          bool streamed, std::uint8_t* bgr) {
  const __m256i zero = _mm256_setzero_si256();
  std::int32_t x = 0;
  // Three bytes a pel: one of the first 32 pels starts on a 32-byte boundary, and every 32nd after.
  if (streamed)
    for (; x < width && (reinterpret_cast<std::uintptr_t>(bgr + 3 * x) & 31) != 0; ++x) {
      bgr[3 * x] = saturated(luma[x] + offB[x / 2]);
      bgr[3 * x + 1] = saturated(luma[x] + offG[x / 2]);
      bgr[3 * x + 2] = saturated(luma[x] + offR[x / 2]);
    }
  for (; x + 32 <= width; x += 32) {
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(luma + x));
    const __m256i yLo = _mm256_unpacklo_epi8(y, zero), yHi = _mm256_unpackhi_epi8(y, zero);
    const __m256i c[3] = {channel32(yLo, yHi, offB + x / 2), channel32(yLo, yHi, offG + x / 2),
                          channel32(yLo, yHi, offR + x / 2)};
    // Piece k of each half's 48 bytes; the low half is pels 0..15, the high half 16..31.
    __m256i piece[3];
    for (int k = 0; k < 3; ++k)
      piece[k] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(c[0], spreadMask(0, k)),
                                                 _mm256_shuffle_epi8(c[1], spreadMask(1, k))),
                                 _mm256_shuffle_epi8(c[2], spreadMask(2, k)));
    const __m256i out[3] = {_mm256_permute2x128_si256(piece[0], piece[1], 0x20),
                            _mm256_permute2x128_si256(piece[2], piece[0], 0x30),
                            _mm256_permute2x128_si256(piece[1], piece[2], 0x31)};
    auto* const to = reinterpret_cast<__m256i*>(bgr + 3 * x);
    for (int k = 0; k < 3; ++k) {
      if (streamed)
        _mm256_stream_si256(to + k, out[k]);
      else
        _mm256_storeu_si256(to + k, out[k]);
    }
  }
  return x;
}

void endStreamedRows() { _mm_sfence(); }

bool built() { return true; }

}  // namespace hostkit::avx2

#else

namespace hostkit::avx2 {
std::int32_t writeRowPels(const std::uint8_t*, const std::int16_t*, const std::int16_t*,
                          const std::int16_t*, std::int32_t, bool, std::uint8_t*) {
  return 0;
}
void endStreamedRows() {}
std::int32_t computeOffsets(const std::uint8_t*, const std::uint8_t*, std::int32_t, std::int16_t*,
                            std::int16_t*, std::int16_t*) {
  return 0;
}
bool built() { return false; }
}  // namespace hostkit::avx2

#endif
