// The colour conversion with AVX2, 32 pels of two rows a step, the span prediction 32 pels a
// step, and the inverse transform with both halves of a pass in one register: the same bytes as
// the reference.
// Compiled for AVX2 without fused multiply-adds; called only where the processor has AVX2.
//
// Each pel is Y + (t >> 8) for the chrominance term t of its primary (256 Y being a whole
// multiple of 256, (256 Y + t) >> 8 is exactly that). The terms are the rounded entries of the
// colour tables, which are no straight lines, but each one's value is the floor of a straight
// line with enough bits: for d = C - 128 (C = Cb or Cr) and every one of the 256 values,
//   kCbToBlue[C] >> 8  == (3629 d + 1031) >> 11
//   kCrToRed[C] >> 8   == (5743 d + 2048) >> 12
//   kCbToGreen[C]      == (-721705 d + 1052628) >> 13
//   kCrToGreen[C]      == (-2995303 d + 8144) >> 14
// (green is the sum of two entries before its shift, so those two are rebuilt whole). The test
// of every version against the reference covers all 256 values of each.
#include "decoder/video_dsp.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace mpeg1::decoder {

namespace {

// The terms of 16 chrominance samples in 16-bit lanes, in sample order: each primary's term is
// also the floor of a product's high half (mulhi) plus a multiple of d, exactly, for every d (a
// search over the forms C d + ((mulhi(d << k, A) + B) >> t) found these; the differential test
// covers all 256 values of each):
//   blue   d + ((mulhi(d << 8, 25295) + 65) >> 7)
//   red    (mulhi(d << 3, 22970) + 1) >> 1
//   T1     -89 d + ((mulhi(d << 2, 29530) + 257) >> 1)       (kCbToGreen)
//   T2     -183 d + ((mulhi(d, 23745) + 1) >> 1)             (kCrToGreen)
// Green is (T1 + T2) >> 8, whose sum can leave 16 bits: the unsigned average of T1 - 1 and T2,
// both moved by 32,768, is (T1 + T2) / 2 rounded down, moved by 32,768.
struct Terms {
  __m256i blue, green, red;
};

inline Terms terms16(const std::uint8_t* cb, const std::uint8_t* cr) {
  const __m256i bias = _mm256_set1_epi16(128);
  const __m256i u = _mm256_sub_epi16(
      _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb))), bias);
  const __m256i v = _mm256_sub_epi16(
      _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cr))), bias);
  auto high = [](__m256i x, int a, int b, int shift) {
    return _mm256_srai_epi16(
        _mm256_add_epi16(_mm256_mulhi_epi16(x, _mm256_set1_epi16(static_cast<std::int16_t>(a))),
                         _mm256_set1_epi16(static_cast<std::int16_t>(b))),
        shift);
  };
  Terms t;
  t.blue = _mm256_add_epi16(u, high(_mm256_slli_epi16(u, 8), 25295, 65, 7));
  t.red = high(_mm256_slli_epi16(v, 3), 22970, 1, 1);
  const __m256i t1 = _mm256_add_epi16(_mm256_mullo_epi16(u, _mm256_set1_epi16(-89)),
                                      high(_mm256_slli_epi16(u, 2), 29530, 257, 1));
  const __m256i t2 = _mm256_add_epi16(_mm256_mullo_epi16(v, _mm256_set1_epi16(-183)),
                                      high(v, 23745, 1, 1));
  const __m256i half = _mm256_set1_epi16(static_cast<std::int16_t>(0x8000));
  const __m256i sum = _mm256_xor_si256(
      _mm256_avg_epu16(_mm256_add_epi16(t1, _mm256_set1_epi16(0x7FFF)), _mm256_xor_si256(t2, half)),
      half);
  t.green = _mm256_srai_epi16(sum, 7);
  return t;
}

// Y + t kept to 0..255, for a term t within -255..255 (every term is), is
// (Y + up saturated) - down saturated with up = max(t, 0) and down = max(-t, 0) as bytes: one of
// the two is 0, and each saturation is the clip on its side. So the pixels are made in the
// bitmap's byte order straight away: the luminance bytes of 32 pels tripled (each pel's for its
// blue, green and red byte) and the terms' up and down bytes laid out the same way, once for the
// two rows that share them; no widening, no pack, and per row only the luminance is shuffled.
//
// The 96 bytes of 32 pixels are three registers k = 0..2, their 128-bit lanes the six runs of 16
// bytes. Byte o of the 96 is primary o % 3 of pel o / 3, of chrominance sample o / 6. A shuffle
// reads within its lane only, so each register's sources are the lanes its runs need: the first
// 16 pels (samples 0-7) twice for k = 0, as loaded for k = 1 (runs 2 and 3), the last 16 twice for
// k = 2.
inline int firstPel(int k, int lane) { return k == 0 ? 0 : (k == 2 ? 16 : 16 * lane); }

struct Shuffles {
  __m256i luma[3];       // the pels' luminance bytes, each three times
  __m256i blueGreen[3];  // from blue's bytes in bytes 0-7 of a lane and green's in bytes 8-15
  __m256i redUp[3], redDown[3];  // from red's up bytes in bytes 0-7, its down bytes in 8-15
  Shuffles() {
    for (int k = 0; k < 3; ++k) {
      alignas(32) std::int8_t y[32], bg[32], up[32], down[32];
      for (int at = 0; at < 32; ++at) {
        const int o = 32 * k + at, primary = o % 3;
        const int pel = o / 3 - firstPel(k, at / 16), sample = pel / 2;  // within the lane
        y[at] = static_cast<std::int8_t>(pel);
        bg[at] = static_cast<std::int8_t>(primary == 2 ? -128 : 8 * primary + sample);
        up[at] = static_cast<std::int8_t>(primary == 2 ? sample : -128);
        down[at] = static_cast<std::int8_t>(primary == 2 ? 8 + sample : -128);
      }
      auto load = [](const std::int8_t* m) {
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(m));
      };
      luma[k] = load(y);
      blueGreen[k] = load(bg);
      redUp[k] = load(up);
      redDown[k] = load(down);
    }
  }
};

// The up and down bytes of the terms of 32 pels (16 samples), in the pixels' byte order.
struct PixelTerms {
  __m256i up[3], down[3];
};

inline PixelTerms pixelTerms(const Terms& t, const Shuffles& s) {
  const __m256i zero = _mm256_setzero_si256();
  // Per lane, 8 samples: blue's bytes then green's (up, and down from the negated terms), red's
  // up then down bytes.
  const __m256i up = _mm256_packus_epi16(t.blue, t.green);
  const __m256i down =
      _mm256_packus_epi16(_mm256_sub_epi16(zero, t.blue), _mm256_sub_epi16(zero, t.green));
  const __m256i red = _mm256_packus_epi16(t.red, _mm256_sub_epi16(zero, t.red));
  PixelTerms p;
  for (int k = 0; k < 3; ++k) {
    auto lanes = [k](__m256i v) {
      return k == 0 ? _mm256_permute2x128_si256(v, v, 0x00)
                    : (k == 2 ? _mm256_permute2x128_si256(v, v, 0x11) : v);
    };
    const __m256i r = lanes(red);
    p.up[k] = _mm256_or_si256(_mm256_shuffle_epi8(lanes(up), s.blueGreen[k]),
                              _mm256_shuffle_epi8(r, s.redUp[k]));
    p.down[k] = _mm256_or_si256(_mm256_shuffle_epi8(lanes(down), s.blueGreen[k]),
                                _mm256_shuffle_epi8(r, s.redDown[k]));
  }
  return p;
}

// Writes 32 pixels (96 bytes) of one row from its 32 luminance bytes.
inline void convertRow32(const std::uint8_t* yRow, std::uint8_t* out, const PixelTerms& t,
                         const Shuffles& s) {
  const auto* y = reinterpret_cast<const __m128i*>(yRow);
  const __m256i source[3] = {_mm256_broadcastsi128_si256(_mm_loadu_si128(y)),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(yRow)),
                             _mm256_broadcastsi128_si256(_mm_loadu_si128(y + 1))};
  auto* o = reinterpret_cast<__m256i*>(out);
  for (int k = 0; k < 3; ++k) {
    const __m256i luma = _mm256_shuffle_epi8(source[k], s.luma[k]);
    _mm256_storeu_si256(o + k, _mm256_subs_epu8(_mm256_adds_epu8(luma, t.up[k]), t.down[k]));
  }
}

inline std::uint8_t clip(std::int32_t v) {
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

void convertPictureAvx2(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr,
                        std::int32_t lumaStride, std::int32_t width, std::int32_t height,
                        std::uint8_t* rgb, std::int32_t rgbStride) {
  const Shuffles shuffles;
  const std::int32_t chromaStride = lumaStride / 2;
  for (std::int32_t i = 0; i < height; i += 2) {
    const bool pair = i + 1 < height;
    std::uint8_t* row0 = rgb + static_cast<std::ptrdiff_t>(height - 1 - i) * rgbStride;
    std::uint8_t* row1 = row0 - rgbStride;
    const std::uint8_t* y0 = y + static_cast<std::ptrdiff_t>(i) * lumaStride;
    const std::uint8_t* y1 = y0 + lumaStride;
    const std::uint8_t* cbRow = cb + static_cast<std::ptrdiff_t>(i / 2) * chromaStride;
    const std::uint8_t* crRow = cr + static_cast<std::ptrdiff_t>(i / 2) * chromaStride;
    auto group = [&](std::int32_t j) {
      const PixelTerms t = pixelTerms(terms16(cbRow + j / 2, crRow + j / 2), shuffles);
      convertRow32(y0 + j, row0 + 3 * j, t, shuffles);
      if (pair) convertRow32(y1 + j, row1 + 3 * j, t, shuffles);
    };
    std::int32_t j = 0;
    if (width >= 32) {
      for (; j + 32 <= width; j += 32) group(j);
      if (j < width) {
        // The last group overlaps the one before (an even start keeps the pel pairs): its pels
        // there are written again with the same values.
        j = (width - 32) & ~1;
        group(j);
        j += 32;
      }
    }
    for (; j < width; ++j) {
      const std::int32_t u = cbRow[j / 2] - 128, v = crRow[j / 2] - 128;
      const std::int32_t blue = (3629 * u + 1031) >> 11, red = (5743 * v + 2048) >> 12;
      const std::int32_t green = (((-721705 * u + 1052628) >> 13) + ((-2995303 * v + 8144) >> 14)) >> 8;
      for (int k = 0; k < (pair ? 2 : 1); ++k) {
        std::uint8_t* p = (k ? row1 : row0) + 3 * j;
        const std::int32_t luma = (k ? y1 : y0)[j];
        p[0] = clip(luma + blue);
        p[1] = clip(luma + green);
        p[2] = clip(luma + red);
      }
    }
  }
}

// ---- Span prediction --------------------------------------------------------------------------

// (a + b) >> 1 per byte: the rounding-up average less the bit it rounded up by.
inline __m256i averageDown32(__m256i a, __m256i b) {
  return _mm256_sub_epi8(_mm256_avg_epu8(a, b),
                         _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1)));
}

inline __m128i averageDown16(__m128i a, __m128i b) {
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

// The SSE2 version's steps 32 pels at a time, then 16 and 8.
void predictSpanAvx2(std::uint8_t* dst, std::int32_t stride, const std::uint8_t* a,
                     std::int32_t secondA, const std::uint8_t* b, std::int32_t secondB,
                     std::int32_t width, std::int32_t rows) {
  auto sample32 = [](const std::uint8_t* p, std::int32_t second) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return second ? averageDown32(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + second)))
                  : v;
  };
  auto sample16 = [](const std::uint8_t* p, std::int32_t second) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return second ? averageDown16(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + second)))
                  : v;
  };
  auto sample8 = [](const std::uint8_t* p, std::int32_t second) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return second ? averageDown16(v, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + second)))
                  : v;
  };
  for (std::int32_t r = 0; r < rows; ++r, dst += stride, a += stride, b = b ? b + stride : b) {
    std::int32_t c = 0;
    for (; c + 32 <= width; c += 32) {
      __m256i v = sample32(a + c, secondA);
      if (b) v = averageDown32(v, sample32(b + c, secondB));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + c), v);
    }
    if (c + 16 <= width) {
      __m128i v = sample16(a + c, secondA);
      if (b) v = averageDown16(v, sample16(b + c, secondB));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + c), v);
      c += 16;
    }
    if (c < width) {
      __m128i v = sample8(a + c, secondA);
      if (b) v = averageDown16(v, sample8(b + c, secondB));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + c), v);
    }
  }
}

// ---- Inverse transform ------------------------------------------------------------------------

// The SSE2 transform's passes with both halves of the lanes in one register: the low 128 bits
// carry lanes 0-3, the high ones lanes 4-7. The operations on each 32-bit value are the SSE2
// version's (which are the reference's), so the results are the same integers. Between the
// passes the 8 x 8 transposes run on two rows a register, and the descale's 16-bit results go
// straight into them.
inline __m256i pairConstants(std::int16_t a, std::int16_t b) {
  return _mm256_set1_epi32(static_cast<std::int32_t>(static_cast<std::uint16_t>(a)) |
                           (static_cast<std::int32_t>(b) << 16));
}

// A pass's inputs are pairs of its 8 rows i, j of 8 words: x_ij = [unpacklo(i, j) |
// unpackhi(i, j)], the words (i0, j0), (i1, j1), ... for lanes 0-3 low, 4-7 high.
inline void transformLanes(__m256i x04, __m256i x26, __m256i x17, __m256i x35, __m256i out[8]) {
  const __m256i t0 = _mm256_madd_epi16(x04, pairConstants(8192, 8192));
  const __m256i t1 = _mm256_madd_epi16(x04, pairConstants(8192, -8192));
  const __m256i t2 = _mm256_madd_epi16(x26, pairConstants(4433, 4433 - 15137));
  const __m256i t3 = _mm256_madd_epi16(x26, pairConstants(4433 + 6270, 4433));
  const __m256i e10 = _mm256_add_epi32(t0, t3), e13 = _mm256_sub_epi32(t0, t3);
  const __m256i e11 = _mm256_add_epi32(t1, t2), e12 = _mm256_sub_epi32(t1, t2);
  const __m256i o0 = _mm256_add_epi32(_mm256_madd_epi16(x17, pairConstants(-7373 + 9633, 2446 - 7373 - 16069 + 9633)),
                                      _mm256_madd_epi16(x35, pairConstants(-16069 + 9633, 9633)));
  const __m256i o1 = _mm256_add_epi32(_mm256_madd_epi16(x17, pairConstants(-3196 + 9633, 9633)),
                                      _mm256_madd_epi16(x35, pairConstants(-20995 + 9633, 16819 - 20995 - 3196 + 9633)));
  const __m256i o2 = _mm256_add_epi32(_mm256_madd_epi16(x17, pairConstants(9633, -16069 + 9633)),
                                      _mm256_madd_epi16(x35, pairConstants(25172 - 20995 - 16069 + 9633, -20995 + 9633)));
  const __m256i o3 = _mm256_add_epi32(_mm256_madd_epi16(x17, pairConstants(12299 - 7373 - 3196 + 9633, -7373 + 9633)),
                                      _mm256_madd_epi16(x35, pairConstants(9633, -3196 + 9633)));
  out[0] = _mm256_add_epi32(e10, o3);
  out[7] = _mm256_sub_epi32(e10, o3);
  out[1] = _mm256_add_epi32(e11, o2);
  out[6] = _mm256_sub_epi32(e11, o2);
  out[2] = _mm256_add_epi32(e12, o1);
  out[5] = _mm256_sub_epi32(e12, o1);
  out[3] = _mm256_add_epi32(e13, o0);
  out[4] = _mm256_sub_epi32(e13, o0);
}

// (v + round) >> Shift of the 32-bit lanes of two of a pass's outputs a and b, each kept to its
// low 16 bits as the reference's cast does, and the two interleaved: the words a0 b0 a1 b1 a2 b2
// a3 b3 | a4 b4 ... a7 b7, which is what a transpose's first step makes of the rows a and b.
template <int Shift>
inline __m256i descalePair(__m256i a, __m256i b) {
  const __m256i round = _mm256_set1_epi32(1 << (Shift - 1));
  a = _mm256_srai_epi32(_mm256_add_epi32(a, round), Shift);
  b = _mm256_srai_epi32(_mm256_add_epi32(b, round), Shift);
  return _mm256_blend_epi16(a, _mm256_slli_epi32(b, 16), 0xAA);
}

// x_ij from [i.q0 j.q0 | i.q1 j.q1] (the 64-bit quarters of rows i and j).
inline __m256i inputPair(__m256i quarters) {
  const __m256i words = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15,  //
                                         0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  return _mm256_shuffle_epi8(quarters, words);
}

// The transpose's second and third steps, from its first step's [a_k | a_k'] registers (a_2m
// the low and a_2m+1 the high unpack of rows 2m and 2m + 1) to the next pass's inputs: the
// quarters of the transposed rows c0 and c4, c2 and c6, c1 and c7, c3 and c5 as inputPair takes
// them. The transposed rows are c_2k = lo64(b_k, b_k+4) and c_2k+1 = hi64(b_k, b_k+4) of the
// second step's b0 = lo32(a0, a2), b1 = hi32(a0, a2), b2 = lo32(a1, a3), ..., b7 = hi32(a5, a7).
// The first step's registers come as [a0 | a1], [a2 | a3], [a4 | a5], [a6 | a7] (pairsOfRows:
// the descale's pairs) or as [a0 | a4], [a1 | a5], [a2 | a6], [a3 | a7] (the block's rows r and
// r + 4 in one register).
template <bool pairsOfRows>
inline void transposeToInputs(__m256i p, __m256i q, __m256i r, __m256i s, __m256i x[4]) {
  if constexpr (pairsOfRows) {
    // [b0 | b2], [b1 | b3], [b4 | b6], [b5 | b7]; then [c0 | c4], [c1 | c5], [c2 | c6], [c3 | c7].
    const __m256i b02 = _mm256_unpacklo_epi32(p, q), b13 = _mm256_unpackhi_epi32(p, q);
    const __m256i b46 = _mm256_unpacklo_epi32(r, s), b57 = _mm256_unpackhi_epi32(r, s);
    const __m256i c04 = _mm256_unpacklo_epi64(b02, b46), c15 = _mm256_unpackhi_epi64(b02, b46);
    const __m256i c26 = _mm256_unpacklo_epi64(b13, b57), c37 = _mm256_unpackhi_epi64(b13, b57);
    auto quarters = [](__m256i v) { return _mm256_permute4x64_epi64(v, 0xD8); };
    x[0] = inputPair(quarters(c04));
    x[1] = inputPair(quarters(c26));
    x[2] = inputPair(quarters(_mm256_blend_epi32(c15, c37, 0xF0)));  // [c1 | c7]
    x[3] = inputPair(quarters(_mm256_blend_epi32(c37, c15, 0xF0)));  // [c3 | c5]
  } else {
    // [b0 | b4], [b1 | b5], [b2 | b6], [b3 | b7], whose 64-bit unpacks are the quarters wanted.
    const __m256i b04 = _mm256_unpacklo_epi32(p, r), b15 = _mm256_unpackhi_epi32(p, r);
    const __m256i b26 = _mm256_unpacklo_epi32(q, s), b37 = _mm256_unpackhi_epi32(q, s);
    x[0] = inputPair(_mm256_unpacklo_epi64(b04, b26));
    x[1] = inputPair(_mm256_unpacklo_epi64(b15, b37));
    x[2] = inputPair(_mm256_unpackhi_epi64(b04, b37));
    x[3] = inputPair(_mm256_unpackhi_epi64(b15, b26));
  }
}

void inverseTransformAvx2(std::int16_t block[64]) {
  // The block's rows r and r + 4 in the halves of one register: its first unpacks give
  // [a0 | a4], [a1 | a5], ...
  auto load = [block](int r) {
    const auto* at = reinterpret_cast<const __m128i*>(block + 8 * r);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(at)),
                                   _mm_loadu_si128(at + 4), 1);
  };
  const __m256i r04 = load(0), r15 = load(1), r26 = load(2), r37 = load(3);
  __m256i x[4], out[8];
  transposeToInputs<false>(_mm256_unpacklo_epi16(r04, r15), _mm256_unpackhi_epi16(r04, r15),
                           _mm256_unpacklo_epi16(r26, r37), _mm256_unpackhi_epi16(r26, r37), x);
  transformLanes(x[0], x[1], x[2], x[3], out);
  // The first pass's outputs are the rows of its transposed result: descaled in pairs, they
  // are the next transpose's first step.
  transposeToInputs<true>(descalePair<11>(out[0], out[1]), descalePair<11>(out[2], out[3]),
                          descalePair<11>(out[4], out[5]), descalePair<11>(out[6], out[7]), x);
  transformLanes(x[0], x[1], x[2], x[3], out);
  // Pairs of output rows k, k + 1: interleaved by the descale, put back in order within each
  // half, then the halves' quarters in order, one store.
  const __m256i rows = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15,  //
                                        0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
  for (int k = 0; k < 8; k += 2) {
    const __m256i pair = _mm256_shuffle_epi8(descalePair<18>(out[k], out[k + 1]), rows);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 8 * k),
                        _mm256_permute4x64_epi64(pair, 0xD8));
  }
}

}  // namespace

ConvertPictureFn builtAvx2ColourConversion() { return convertPictureAvx2; }
InverseTransformFn builtAvx2InverseTransform() { return inverseTransformAvx2; }
PredictSpanFn builtAvx2SpanPrediction() { return predictSpanAvx2; }

}  // namespace mpeg1::decoder

#else

namespace mpeg1::decoder {
ConvertPictureFn builtAvx2ColourConversion() { return nullptr; }
InverseTransformFn builtAvx2InverseTransform() { return nullptr; }
PredictSpanFn builtAvx2SpanPrediction() { return nullptr; }
}  // namespace mpeg1::decoder

#endif
