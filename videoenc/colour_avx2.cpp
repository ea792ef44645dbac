// The AVX2 version of the row-pair colour conversion. Each row's sixteen pixels (48 bytes) come in
// two 32-byte loads; a byte shuffle of each gathers one channel of pixels 0..7 into the low
// half's 16-bit lanes and of pixels 8..15 into the high half's, so that the rows' sums for the
// chrominance are one addition. Called only where the processor has AVX2.
#include "videoenc/dsp.h"

#include <cstddef>

#if defined(__AVX2__)
#include <immintrin.h>

namespace mpeg1::videoenc {
namespace {

// kGather.bytes[channel][load][i]: the byte of a 32-byte load (0: the row's bytes 0..31, 1: its
// bytes 16..47) that holds channel `channel` of the pixel of 16-bit lane i / 2 (pixels 0..7 in
// the low half, 8..15 in the high half), or none (high bit set): the lanes' high bytes are none.
struct GatherTable {
  alignas(32) std::int8_t bytes[3][2][32];
  constexpr GatherTable() : bytes() {
    for (int c = 0; c < 3; ++c)
      for (int load = 0; load < 2; ++load)
        for (int half = 0; half < 2; ++half)
          for (int i = 0; i < 16; ++i) {
            const int at = 24 * half + 3 * (i / 2) + c;  // the pixel's byte in the row
            const int first = 16 * load + 16 * half;     // the row byte at this half's byte 0
            const bool mine = i % 2 == 0 && at >= first && at < first + 16;
            bytes[c][load][16 * half + i] = static_cast<std::int8_t>(mine ? at - first : -128);
          }
  }
};
constexpr GatherTable kGather;

// The weights and masks are made once a call and passed through opaque(): the compiler cannot
// see their values, so a multiplication by a weight stays one instruction (it would otherwise
// turn some into shifts and additions), and a constant that does not fit the registers beside
// the loop's values is kept on the stack and read as an operand, where the compiler would build
// it again inside the loop from an immediate (a move, a transfer and a broadcast each time).
inline __m256i opaque(__m256i v) {
  __asm__("" : "+x"(v));
  return v;
}

struct Constants {
  __m256i gather[3][2];  // kGather's masks
  __m256i linearR, linearG, linearB;  // the weights w
  __m256i roundedR, roundedG, roundedB;  // the multipliers M
  __m256i own, uR, uG, vB, vG, chromaBias;  // chrominance weights and the rounding
  Constants() {
    for (int c = 0; c < 3; ++c)
      for (int load = 0; load < 2; ++load)
        gather[c][load] = opaque(
            _mm256_load_si256(reinterpret_cast<const __m256i*>(kGather.bytes[c][load])));
    linearR = opaque(_mm256_set1_epi16(50));
    linearG = opaque(_mm256_set1_epi16(89));
    linearB = opaque(_mm256_set1_epi16(116));
    roundedR = opaque(_mm256_set1_epi16(5767));
    roundedG = opaque(_mm256_set1_epi16(2884));
    roundedB = opaque(_mm256_set1_epi16(24117));
    own = opaque(_mm256_set1_epi16(128));
    uR = opaque(_mm256_set1_epi16(-42));
    uG = opaque(_mm256_set1_epi16(-84));
    vB = opaque(_mm256_set1_epi16(-20));
    vG = opaque(_mm256_set1_epi16(-106));
    chromaBias = opaque(_mm256_set1_epi32(1024 * 128));
  }
};

struct Row16 {
  __m256i r, g, b;  // 16-bit lanes: pixels 0..7 in the low half, 8..15 in the high half
};

template <int kRed>
inline Row16 loadRow(const std::uint8_t* p, const Constants& k) {
  const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16));
  const auto channel = [&](int c) {
    return _mm256_or_si256(_mm256_shuffle_epi8(first, k.gather[c][0]),
                           _mm256_shuffle_epi8(second, k.gather[c][1]));
  };
  return {channel(kRed), channel(1), channel(2 - kRed)};
}

// The reference's luminance (R[r] + G[g] + B[b]) >> 10 with its per-entry rounded tables, in
// 16-bit lanes. Each entry is a multiple of 256 plus a rest below 2^15: R[r] = 256 r + Tr(r),
// G[g] = 512 g + 512 + Tg(g), B[b] = Tb(b), where T(v) = w v + round(f v) (w = 50, 89, 116; f =
// 0.176, 0.088, 0.736). The rounded products are each one rounding high-half multiplication,
// (v M + 2^14) >> 15, exact for every byte value (M found by search; the tests try every
// colour). The rests add up to at most 65280, so their sum t fits a lane, and
//   Y = (r + 2 g + 2 + (t >> 8)) >> 2 = avg((r + (t >> 8)) >> 1, g),
// which is at most 255.
inline __m256i luma16(const Row16& px, const Constants& k) {
  const __m256i linear = _mm256_add_epi16(
      _mm256_add_epi16(_mm256_mullo_epi16(px.r, k.linearR), _mm256_mullo_epi16(px.g, k.linearG)),
      _mm256_mullo_epi16(px.b, k.linearB));
  const __m256i rounded = _mm256_add_epi16(
      _mm256_add_epi16(_mm256_mulhrs_epi16(px.r, k.roundedR),
                       _mm256_mulhrs_epi16(px.g, k.roundedG)),
      _mm256_mulhrs_epi16(px.b, k.roundedB));
  const __m256i high = _mm256_srli_epi16(_mm256_add_epi16(linear, rounded), 8);
  return _mm256_avg_epu16(_mm256_srli_epi16(_mm256_add_epi16(px.r, high), 1), px.g);
}

// Eight chrominance values (32-bit lanes) from the two rows' sums of sixteen pixels: the madds add
// each two columns, giving the sums over 2 x 2 pixels already weighted.
inline __m256i chroma8(__m256i own, __m256i other1, __m256i other2, __m256i w1, __m256i w2,
                       const Constants& k) {
  const __m256i v = _mm256_add_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(own, k.own), _mm256_madd_epi16(other1, w1)),
      _mm256_add_epi32(_mm256_madd_epi16(other2, w2), k.chromaBias));
  return _mm256_srai_epi32(v, 10);
}

template <int kRed>
void rowPairToYCbCrAvx2Order(const std::uint8_t* top, const std::uint8_t* bottom,
                             std::int32_t pairs, std::uint8_t* y0, std::uint8_t* y1,
                             std::uint8_t* cb, std::uint8_t* cr) {
  const Constants k;
  // Eight pairs at a time; the last eight end at the row's end, redoing a few pairs when the
  // count is not a multiple of eight (each pair's results depend only on its own pixels).
  const std::ptrdiff_t last = pairs - 8;
  for (std::ptrdiff_t j = 0;; j += 8) {
    if (j > last) j = last;
    const Row16 a = loadRow<kRed>(top + 6 * j, k);
    const Row16 b = loadRow<kRed>(bottom + 6 * j, k);
    // Lanes: top 0..7, bottom 0..7 | top 8..15, bottom 8..15; to top 0..15 | bottom 0..15.
    const __m256i y = _mm256_permute4x64_epi64(_mm256_packus_epi16(luma16(a, k), luma16(b, k)),
                                               _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + 2 * j), _mm256_castsi256_si128(y));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + 2 * j), _mm256_extracti128_si256(y, 1));
    const __m256i rs = _mm256_add_epi16(a.r, b.r);
    const __m256i gs = _mm256_add_epi16(a.g, b.g);
    const __m256i bs = _mm256_add_epi16(a.b, b.b);
    const __m256i u = chroma8(bs, rs, gs, k.uR, k.uG, k);
    const __m256i v = chroma8(rs, bs, gs, k.vB, k.vG, k);
    // Bytes: u0..3 v0..3 (twice) | u4..7 v4..7 (twice); gathered to u0..7 v0..7.
    const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(u, v), _mm256_packs_epi32(u, v));
    const __m128i uv = _mm256_castsi256_si128(
        _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 0, 4, 1, 5)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + j), uv);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + j), _mm_unpackhi_epi64(uv, uv));
    if (j == last) break;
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
