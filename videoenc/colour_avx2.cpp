// The AVX2 version of the row-pair colour conversion: the two rows side by side in one register's
// halves, pixels pulled apart by byte shuffles. The same arithmetic, and so the same bytes, as the
// SSE2 version (why it is exact: dsp_sse2.cpp). Called only where the processor has AVX2.
#include "videoenc/dsp.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace mpeg1::videoenc {
namespace {

// Shuffles that gather one channel of sixteen 3-byte pixels from the three 16-byte pieces they
// span: kGather[channel][piece][i] names the byte of that piece holding pixel i's channel, or
// none (high bit set).
struct GatherTable {
  alignas(16) std::int8_t bytes[3][3][16];
  constexpr GatherTable() : bytes() {
    for (int c = 0; c < 3; ++c)
      for (int piece = 0; piece < 3; ++piece)
        for (int i = 0; i < 16; ++i) {
          const int at = 3 * i + c - 16 * piece;
          bytes[c][piece][i] = static_cast<std::int8_t>(at >= 0 && at < 16 ? at : -128);
        }
  }
};
constexpr GatherTable kGather;

inline __m256i broadcastMask(int channel, int piece) {
  return _mm256_broadcastsi128_si256(
      _mm_load_si128(reinterpret_cast<const __m128i*>(kGather.bytes[channel][piece])));
}

template <int kUp, short kOffset, short kMul, int kDown>
inline __m256i lumaCorrection(__m256i v) {
  const __m256i t = _mm256_add_epi16(_mm256_slli_epi16(v, kUp), _mm256_set1_epi16(kOffset));
  return _mm256_srli_epi16(_mm256_mulhi_epu16(t, _mm256_set1_epi16(kMul)), kDown);
}

// Sixteen luminance values (16-bit lanes) of sixteen pixels.
inline __m256i luma16(__m256i r, __m256i g, __m256i b) {
  const __m256i e = _mm256_add_epi16(
      _mm256_add_epi16(lumaCorrection<3, 23, 2883, 1>(r), lumaCorrection<2, 22, 1444, 0>(g)),
      _mm256_add_epi16(lumaCorrection<6, 43, 12059, 4>(b), _mm256_set1_epi16(512)));
  const __m256i wrg = _mm256_set1_epi32((601 << 16) | 306);
  const __m256i wbe = _mm256_set1_epi32((1 << 16) | 116);
  const __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(r, g), wrg),
                                      _mm256_madd_epi16(_mm256_unpacklo_epi16(b, e), wbe));
  const __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(r, g), wrg),
                                      _mm256_madd_epi16(_mm256_unpackhi_epi16(b, e), wbe));
  return _mm256_packs_epi32(_mm256_srai_epi32(lo, 10), _mm256_srai_epi32(hi, 10));
}

// Eight chrominance values (32-bit lanes) from the column sums of sixteen pixels.
inline __m256i chroma8(__m256i own, __m256i other1, __m256i other2, short w1, short w2) {
  const __m256i v = _mm256_add_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(own, _mm256_set1_epi16(128)),
                       _mm256_madd_epi16(other1, _mm256_set1_epi16(w1))),
      _mm256_add_epi32(_mm256_madd_epi16(other2, _mm256_set1_epi16(w2)),
                       _mm256_set1_epi32(1024 * 128)));
  return _mm256_srai_epi32(v, 10);
}

inline __m256i loadPiece(const std::uint8_t* top, const std::uint8_t* bottom, int piece) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(top + 16 * piece))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + 16 * piece)), 1);
}

template <int kRed>
void rowPairToYCbCrAvx2Order(const std::uint8_t* top, const std::uint8_t* bottom,
                             std::int32_t pairs, std::uint8_t* y0, std::uint8_t* y1,
                             std::uint8_t* cb, std::uint8_t* cr) {
  const __m256i zero = _mm256_setzero_si256();
  // Eight pairs at a time, the last eight ending at the row's end, as in the SSE2 version.
  for (std::int32_t j = 0;; j += 8) {
    if (j > pairs - 8) j = pairs - 8;
    // Top row's 48 bytes in the low halves, the bottom row's in the high halves.
    const __m256i piece[3] = {loadPiece(top + 6 * j, bottom + 6 * j, 0),
                              loadPiece(top + 6 * j, bottom + 6 * j, 1),
                              loadPiece(top + 6 * j, bottom + 6 * j, 2)};
    __m256i lo[3], hi[3];  // by byte position: pixels 0..7 and 8..15, 16-bit, top | bottom
    for (int c = 0; c < 3; ++c) {
      const __m256i bytes = _mm256_or_si256(
          _mm256_or_si256(_mm256_shuffle_epi8(piece[0], broadcastMask(c, 0)),
                          _mm256_shuffle_epi8(piece[1], broadcastMask(c, 1))),
          _mm256_shuffle_epi8(piece[2], broadcastMask(c, 2)));
      lo[c] = _mm256_unpacklo_epi8(bytes, zero);
      hi[c] = _mm256_unpackhi_epi8(bytes, zero);
    }
    const int red = kRed, blue = 2 - kRed;
    const __m256i y = _mm256_packus_epi16(luma16(lo[red], lo[1], lo[blue]),
                                          luma16(hi[red], hi[1], hi[blue]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + 2 * j), _mm256_castsi256_si128(y));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + 2 * j), _mm256_extracti128_si256(y, 1));
    // Column sums of the sixteen pixels, pixels 0..7 in the low half and 8..15 in the high.
    __m256i sum[3];
    for (int c = 0; c < 3; ++c)
      sum[c] = _mm256_add_epi16(_mm256_permute2x128_si256(lo[c], hi[c], 0x20),
                                _mm256_permute2x128_si256(lo[c], hi[c], 0x31));
    const __m256i u = chroma8(sum[blue], sum[red], sum[1], -42, -84);
    const __m256i v = chroma8(sum[red], sum[blue], sum[1], -20, -106);
    // Bytes: u0..3 v0..3 (twice) | u4..7 v4..7 (twice); gathered to u0..7 v0..7.
    const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(u, v), zero);
    const __m128i uv = _mm256_castsi256_si128(
        _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 0, 4, 1, 5)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + j), uv);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + j), _mm_unpackhi_epi64(uv, uv));
    if (j + 8 >= pairs) break;
  }
}

void rowPairToYCbCrAvx2(const std::uint8_t* top, const std::uint8_t* bottom, std::int32_t pairs,
                        int red, std::uint8_t* y0, std::uint8_t* y1, std::uint8_t* cb,
                        std::uint8_t* cr) {
  if (pairs < 8) {
    rowPairToYCbCrReference(top, bottom, pairs, red, y0, y1, cb, cr);
  } else if (red == 0) {
    rowPairToYCbCrAvx2Order<0>(top, bottom, pairs, y0, y1, cb, cr);
  } else {
    rowPairToYCbCrAvx2Order<2>(top, bottom, pairs, y0, y1, cb, cr);
  }
}

}  // namespace

RowPairToYCbCrFn builtRowPairToYCbCrAvx2() { return rowPairToYCbCrAvx2; }

}  // namespace mpeg1::videoenc

#else

namespace mpeg1::videoenc {
RowPairToYCbCrFn builtRowPairToYCbCrAvx2() { return nullptr; }
}  // namespace mpeg1::videoenc

#endif
