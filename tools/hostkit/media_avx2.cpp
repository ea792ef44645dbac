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

// A constant the compiler cannot see through. Constants that do not fit the registers beside a
// loop's values it otherwise builds again inside the loop from immediates (a move, a transfer and
// a broadcast each time); these it keeps on the stack and reads as operands.
inline __m256i opaque(__m256i v) {
  __asm__("" : "+x"(v));
  return v;
}
inline __m256 opaque(__m256 v) {
  __asm__("" : "+x"(v));
  return v;
}

// The constants of computeOffsets, made once a call.
struct OffsetConstants {
  __m256i centre, divide, redWeight, redBias, redShift, blueWeight, blueBias, blueShift;
  __m256i halfUp, halfDown, roundWhole16;
  __m256i greenLow, greenHigh, greenSum, fifteen625, two, lastRest, greenBias, roundWhole32;
  __m256 millionth;
  OffsetConstants()
      : centre(opaque(_mm256_set1_epi16(128))),
        divide(opaque(_mm256_set1_epi16(static_cast<short>(33555)))),  // 2^23 / 250, 2^24 / 500
        redWeight(opaque(_mm256_set1_epi16(201))),
        redBias(opaque(_mm256_set1_epi16(250 + 52 * 500))),
        redShift(opaque(_mm256_set1_epi16(52))),
        blueWeight(opaque(_mm256_set1_epi16(193))),
        blueBias(opaque(_mm256_set1_epi16(125 + 99 * 250))),
        blueShift(opaque(_mm256_set1_epi16(99))),
        halfUp(opaque(_mm256_set1_epi16(125))),
        halfDown(opaque(_mm256_set1_epi16(-125))),
        roundWhole16(opaque(_mm256_set1_epi16(kRoundWhole))),
        // Each lane's weights for (cb, cr): 16456 and -6760 (0xE598), then 5 and 11.
        greenLow(opaque(_mm256_set1_epi32(static_cast<int>(0xE5984048u)))),
        greenHigh(opaque(_mm256_set1_epi32((11 << 16) | 5))),
        greenSum(opaque(_mm256_set1_epi32(kGreenBias * 1000000 + 500000))),
        fifteen625(opaque(_mm256_set1_epi32(15625))),
        two(opaque(_mm256_set1_epi32(2))),
        lastRest(opaque(_mm256_set1_epi32(999999))),
        greenBias(opaque(_mm256_set1_epi32(kGreenBias))),
        roundWhole32(opaque(_mm256_set1_epi32(kRoundWhole))),
        millionth(opaque(_mm256_set1_ps(1e-6f))) {}
};

// Green's offsets of eight (cb - 128, cr - 128) pairs, 32-bit lanes, as the SSE2 version gives
// four: the sum in millionths exact, its whole levels through a float division, the marker
// where the rest lies within a millionth of a half.
inline __m256i greenOffsets8(__m256i pairs, const OffsetConstants& k) {
  const __m256i low = _mm256_madd_epi16(pairs, k.greenLow);
  const __m256i high = _mm256_madd_epi16(pairs, k.greenHigh);
  const __m256i x = _mm256_add_epi32(low, _mm256_slli_epi32(high, 16));
  const __m256i t = _mm256_sub_epi32(k.greenSum, x);
  const __m256i whole = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(t), k.millionth));
  const __m256i millions = _mm256_slli_epi32(_mm256_madd_epi16(whole, k.fifteen625), 6);
  const __m256i rest = _mm256_sub_epi32(t, millions);
  const __m256i marked =
      _mm256_or_si256(_mm256_cmpgt_epi32(k.two, rest), _mm256_cmpeq_epi32(rest, k.lastRest));
  const __m256i green = _mm256_sub_epi32(whole, k.greenBias);
  return _mm256_or_si256(_mm256_and_si256(marked, k.roundWhole32),
                         _mm256_andnot_si256(marked, green));
}

inline __m256i centredSamples(const std::uint8_t* row, const OffsetConstants& k) {
  return _mm256_sub_epi16(
      _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row))), k.centre);
}

}  // namespace

std::int32_t computeOffsets(const std::uint8_t* cbRow, const std::uint8_t* crRow,
                            std::int32_t count, std::int16_t* offR, std::int16_t* offG,
                            std::int16_t* offB, bool* marked) {
  *marked = false;
  if (count < 16) return 0;
  const OffsetConstants k;
  // The least offset so far: the marker is the least value there is.
  __m256i least = _mm256_setzero_si256();
  std::int32_t j = 0;
  for (; j + 16 <= count; j += 16) {
    const __m256i cb = centredSamples(cbRow + j, k), cr = centredSamples(crRow + j, k);
    const __m256i tr = _mm256_add_epi16(_mm256_mullo_epi16(cr, k.redWeight), k.redBias);
    const __m256i red = _mm256_add_epi16(
        cr, _mm256_sub_epi16(_mm256_srli_epi16(_mm256_mulhi_epu16(tr, k.divide), 8), k.redShift));
    const __m256i tb = _mm256_add_epi16(_mm256_mullo_epi16(cb, k.blueWeight), k.blueBias);
    const __m256i blue = _mm256_add_epi16(
        cb, _mm256_sub_epi16(_mm256_srli_epi16(_mm256_mulhi_epu16(tb, k.divide), 7), k.blueShift));
    const __m256i half =
        _mm256_or_si256(_mm256_cmpeq_epi16(cb, k.halfUp), _mm256_cmpeq_epi16(cb, k.halfDown));
    // The unpacks and the pack stay within each 128-bit half: samples 0..7, then 8..15.
    const __m256i green = _mm256_packs_epi32(greenOffsets8(_mm256_unpacklo_epi16(cb, cr), k),
                                             greenOffsets8(_mm256_unpackhi_epi16(cb, cr), k));
    const __m256i blueOrMarker = _mm256_or_si256(_mm256_and_si256(half, k.roundWhole16),
                                                 _mm256_andnot_si256(half, blue));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(offR + j), red);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(offG + j), green);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(offB + j), blueOrMarker);
    least = _mm256_min_epi16(least, _mm256_min_epi16(red, _mm256_min_epi16(green, blueOrMarker)));
  }
  *marked = _mm256_movemask_epi8(_mm256_cmpeq_epi16(least, k.roundWhole16)) != 0;
  return j;
}

namespace {

// The offsets of 16 chroma samples, each in the two lanes of its pels: pels 0..15 (lo) and 16..31
// (hi) of the 32 that start at the samples' first.
struct Offsets32 {
  __m256i lo, hi;
};
inline Offsets32 unpackOffsets(const std::int16_t* off) {
  const __m256i o = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(off));
  return {_mm256_unpacklo_epi16(o, o), _mm256_unpackhi_epi16(o, o)};
}

// 32 pels' 96 bytes, in stream order: blue, green and red each their luminance plus their
// offsets, saturated.
inline void pels32(const std::uint8_t* luma, const Offsets32 (&off)[3], bool streamed,
                   std::uint8_t* bgr) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(luma));
  const __m256i yLo = _mm256_unpacklo_epi8(y, zero), yHi = _mm256_unpackhi_epi8(y, zero);
  __m256i c[3];
  for (int ch = 0; ch < 3; ++ch)
    c[ch] = _mm256_packus_epi16(_mm256_add_epi16(yLo, off[ch].lo),
                                _mm256_add_epi16(yHi, off[ch].hi));
  // Piece k of each half's 48 bytes; the low half is pels 0..15, the high half 16..31.
  __m256i piece[3];
  for (int k = 0; k < 3; ++k)
    piece[k] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(c[0], spreadMask(0, k)),
                                               _mm256_shuffle_epi8(c[1], spreadMask(1, k))),
                               _mm256_shuffle_epi8(c[2], spreadMask(2, k)));
  const __m256i out[3] = {_mm256_permute2x128_si256(piece[0], piece[1], 0x20),
                          _mm256_permute2x128_si256(piece[2], piece[0], 0x30),
                          _mm256_permute2x128_si256(piece[1], piece[2], 0x31)};
  auto* const to = reinterpret_cast<__m256i*>(bgr);
  for (int k = 0; k < 3; ++k) {
    if (streamed)
      _mm256_stream_si256(to + k, out[k]);
    else
      _mm256_storeu_si256(to + k, out[k]);
  }
}

}  // namespace

std::int32_t writeRowPels(const std::uint8_t* luma, const std::int16_t* offB,
                          const std::int16_t* offG, const std::int16_t* offR, std::int32_t width,
                          bool streamed, std::uint8_t* bgr) {
  std::int32_t x = 0;
  // Three bytes a pel: one of the first 32 pels starts on a 32-byte boundary, and every 32nd after.
  if (streamed)
    for (; x < width && (reinterpret_cast<std::uintptr_t>(bgr + 3 * x) & 31) != 0; ++x) {
      bgr[3 * x] = saturated(luma[x] + offB[x / 2]);
      bgr[3 * x + 1] = saturated(luma[x] + offG[x / 2]);
      bgr[3 * x + 2] = saturated(luma[x] + offR[x / 2]);
    }
  for (; x + 32 <= width; x += 32) {
    const Offsets32 off[3] = {unpackOffsets(offB + x / 2), unpackOffsets(offG + x / 2),
                              unpackOffsets(offR + x / 2)};
    pels32(luma + x, off, streamed, bgr + 3 * x);
  }
  return x;
}

std::int32_t writeRowPairPels(const std::uint8_t* luma0, const std::uint8_t* luma1,
                              const std::int16_t* offB, const std::int16_t* offG,
                              const std::int16_t* offR, std::int32_t width, std::uint8_t* bgr0,
                              std::uint8_t* bgr1) {
  std::int32_t x = 0;
  for (; x + 32 <= width; x += 32) {
    const Offsets32 off[3] = {unpackOffsets(offB + x / 2), unpackOffsets(offG + x / 2),
                              unpackOffsets(offR + x / 2)};
    pels32(luma0 + x, off, false, bgr0 + 3 * x);
    pels32(luma1 + x, off, false, bgr1 + 3 * x);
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
std::int32_t writeRowPairPels(const std::uint8_t*, const std::uint8_t*, const std::int16_t*,
                              const std::int16_t*, const std::int16_t*, std::int32_t,
                              std::uint8_t*, std::uint8_t*) {
  return 0;
}
void endStreamedRows() {}
std::int32_t computeOffsets(const std::uint8_t*, const std::uint8_t*, std::int32_t, std::int16_t*,
                            std::int16_t*, std::int16_t*, bool* marked) {
  *marked = false;
  return 0;
}
bool built() { return false; }
}  // namespace hostkit::avx2

#endif
