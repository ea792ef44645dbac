// SSE2 versions of the picture decoder's kernels; each gives the same bytes as its reference
// (the differential tests hold them to that).
#include "decoder/video_dsp.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include "dsp/transpose_sse2.h"

namespace mpeg1::decoder {

namespace {

// ---- Inverse transform ------------------------------------------------------------------------

// The reference's 8-point pass regrouped as sums of products of input pairs: every product of
// a sum of inputs is written out, so each output is a sum of two pmaddwd of interleaved
// inputs with constants that fit 16 bits. The reference wraps around in 32 bits at every step
// and the sums and products here do too, so the results are the same integers for any input.
inline __m128i pairConstants(std::int16_t a, std::int16_t b) {
  return _mm_set1_epi32(static_cast<std::int32_t>(static_cast<std::uint16_t>(a)) |
                        (static_cast<std::int32_t>(b) << 16));
}

// One pass on four lanes: x04 interleaves (d0, d4), x26 (d2, d6), x17 (d1, d7), x35 (d3, d5).
inline void transformLanes(__m128i x04, __m128i x26, __m128i x17, __m128i x35, __m128i out[8]) {
  const __m128i t0 = _mm_madd_epi16(x04, pairConstants(8192, 8192));
  const __m128i t1 = _mm_madd_epi16(x04, pairConstants(8192, -8192));
  // t2 = (d2 + d6) * 0.541 - d6 * 1.847, t3 = (d2 + d6) * 0.541 + d2 * 0.765
  const __m128i t2 = _mm_madd_epi16(x26, pairConstants(4433, 4433 - 15137));
  const __m128i t3 = _mm_madd_epi16(x26, pairConstants(4433 + 6270, 4433));
  const __m128i e10 = _mm_add_epi32(t0, t3), e13 = _mm_sub_epi32(t0, t3);
  const __m128i e11 = _mm_add_epi32(t1, t2), e12 = _mm_sub_epi32(t1, t2);
  // The odd part's products of d1, d3, d5 and d7 with the sums of constants they meet.
  // z5 = (d1 + d3 + d5 + d7) * 1.175 reaches all four of them.
  const __m128i o0 = _mm_add_epi32(_mm_madd_epi16(x17, pairConstants(-7373 + 9633, 2446 - 7373 - 16069 + 9633)),
                                   _mm_madd_epi16(x35, pairConstants(-16069 + 9633, 9633)));
  const __m128i o1 = _mm_add_epi32(_mm_madd_epi16(x17, pairConstants(-3196 + 9633, 9633)),
                                   _mm_madd_epi16(x35, pairConstants(-20995 + 9633, 16819 - 20995 - 3196 + 9633)));
  const __m128i o2 = _mm_add_epi32(_mm_madd_epi16(x17, pairConstants(9633, -16069 + 9633)),
                                   _mm_madd_epi16(x35, pairConstants(25172 - 20995 - 16069 + 9633, -20995 + 9633)));
  const __m128i o3 = _mm_add_epi32(_mm_madd_epi16(x17, pairConstants(12299 - 7373 - 3196 + 9633, -7373 + 9633)),
                                   _mm_madd_epi16(x35, pairConstants(9633, -3196 + 9633)));
  out[0] = _mm_add_epi32(e10, o3);
  out[7] = _mm_sub_epi32(e10, o3);
  out[1] = _mm_add_epi32(e11, o2);
  out[6] = _mm_sub_epi32(e11, o2);
  out[2] = _mm_add_epi32(e12, o1);
  out[5] = _mm_sub_epi32(e12, o1);
  out[3] = _mm_add_epi32(e13, o0);
  out[4] = _mm_sub_epi32(e13, o0);
}

// (v + round) >> Shift, kept to its low 16 bits as the reference's cast does.
template <int Shift>
inline __m128i descale(__m128i lo, __m128i hi) {
  const __m128i round = _mm_set1_epi32(1 << (Shift - 1));
  lo = _mm_srai_epi32(_mm_slli_epi32(_mm_srai_epi32(_mm_add_epi32(lo, round), Shift), 16), 16);
  hi = _mm_srai_epi32(_mm_slli_epi32(_mm_srai_epi32(_mm_add_epi32(hi, round), Shift), 16), 16);
  return _mm_packs_epi32(lo, hi);
}

// One pass over eight lanes: v[k] holds input k of each lane's 8 points; the results replace it.
template <int Shift>
inline void transformPass(__m128i v[8]) {
  __m128i lo[8], hi[8];
  transformLanes(_mm_unpacklo_epi16(v[0], v[4]), _mm_unpacklo_epi16(v[2], v[6]),
                 _mm_unpacklo_epi16(v[1], v[7]), _mm_unpacklo_epi16(v[3], v[5]), lo);
  transformLanes(_mm_unpackhi_epi16(v[0], v[4]), _mm_unpackhi_epi16(v[2], v[6]),
                 _mm_unpackhi_epi16(v[1], v[7]), _mm_unpackhi_epi16(v[3], v[5]), hi);
  for (int k = 0; k < 8; ++k) v[k] = descale<Shift>(lo[k], hi[k]);
}

// The rows' pass runs on the transposed block (lane i: row i), the columns' pass on the rows
// again (lane c: column c), which leaves the results in raster order. The reference's shortcut
// for rows without AC inputs gives what the full pass gives, so it needs no branch here.
void inverseTransformSse2(std::int16_t block[64]) {
  __m128i v[8];
  for (int r = 0; r < 8; ++r) v[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r));
  dsp::transpose8x8(v);
  transformPass<11>(v);
  dsp::transpose8x8(v);
  transformPass<18>(v);
  for (int r = 0; r < 8; ++r) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * r), v[r]);
}

// ---- Prediction and conversion ----------------------------------------------------------------

// (a + b) >> 1 for bytes: the rounding-up average minus the bit it added.
inline __m128i averageDown(__m128i a, __m128i b) {
  const __m128i one = _mm_set1_epi8(1);
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
}

inline __m128i load8(const std::uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

void fetchBlockSse2(std::uint8_t* pred, const std::uint8_t* ref, std::int32_t stride,
                    std::int32_t second) {
  if (second == 0) {
    for (int r = 0; r < 8; r += 2, ref += 2 * stride, pred += 16) {
      __m128i rows = _mm_unpacklo_epi64(load8(ref), load8(ref + stride));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(pred), rows);
    }
    return;
  }
  for (int r = 0; r < 8; r += 2, ref += 2 * stride, pred += 16) {
    __m128i a = _mm_unpacklo_epi64(load8(ref), load8(ref + stride));
    __m128i b = _mm_unpacklo_epi64(load8(ref + second), load8(ref + stride + second));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pred), averageDown(a, b));
  }
}

// Row pairs of 16 pels: the left halves of two rows make one 16-byte store into the left block,
// the right halves one into the right block.
void fetchMacroblockSse2(std::uint8_t* pred, const std::uint8_t* ref, std::int32_t stride,
                         std::int32_t second) {
  auto load16 = [](const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  };
  for (int r = 0; r < 16; r += 2, ref += 2 * stride) {
    __m128i a = load16(ref), b = load16(ref + stride);
    if (second != 0) {
      a = averageDown(a, load16(ref + second));
      b = averageDown(b, load16(ref + stride + second));
    }
    std::uint8_t* left = pred + (r >= 8 ? 128 : 0) + (r & 7) * 8;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(left), _mm_unpacklo_epi64(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(left + 64), _mm_unpackhi_epi64(a, b));
  }
}

void averageBlockSse2(std::uint8_t* pred, const std::uint8_t* other) {
  for (int i = 0; i < 64; i += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pred + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(other + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pred + i), averageDown(a, b));
  }
}

void putBlockSse2(std::uint8_t* dst, std::int32_t stride, const std::uint8_t* pred,
                  const std::int16_t* residual) {
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r, dst += stride, pred += 8) {
    __m128i p = load8(pred);
    if (residual) {
      __m128i sum = _mm_adds_epi16(_mm_unpacklo_epi8(p, zero),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual + 8 * r)));
      p = _mm_packus_epi16(sum, sum);
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), p);
  }
}

void putMacroblockSse2(std::uint8_t* dst, std::int32_t stride, const std::uint8_t* pred) {
  for (int r = 0; r < 16; ++r, dst += stride) {
    const std::uint8_t* left = pred + (r >= 8 ? 128 : 0) + (r & 7) * 8;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                     _mm_unpacklo_epi64(load8(left), load8(left + 64)));
  }
}

// 16 pels a step, 8 for the last ones of a row that is an odd number of blocks wide.
void predictSpanSse2(std::uint8_t* dst, std::int32_t stride, const std::uint8_t* a,
                     std::int32_t secondA, const std::uint8_t* b, std::int32_t secondB,
                     std::int32_t width, std::int32_t rows) {
  auto load16 = [](const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  };
  auto sample16 = [&](const std::uint8_t* p, std::int32_t second) {
    return second ? averageDown(load16(p), load16(p + second)) : load16(p);
  };
  auto sample8 = [&](const std::uint8_t* p, std::int32_t second) {
    return second ? averageDown(load8(p), load8(p + second)) : load8(p);
  };
  for (std::int32_t r = 0; r < rows; ++r, dst += stride, a += stride, b = b ? b + stride : b) {
    std::int32_t c = 0;
    for (; c + 16 <= width; c += 16) {
      __m128i v = sample16(a + c, secondA);
      if (b) v = averageDown(v, sample16(b + c, secondB));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + c), v);
    }
    if (c < width) {
      __m128i v = sample8(a + c, secondA);
      if (b) v = averageDown(v, sample8(b + c, secondB));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + c), v);
    }
  }
}

void putIntraSse2(std::uint8_t* dst, std::int32_t stride, const std::int16_t* block) {
  for (int r = 0; r < 8; ++r, dst += stride) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(v, v));
  }
}

// The conversion in 16-bit lanes. Because 256 * Y is a whole multiple of 256,
// (256 * Y + t) >> 8 equals Y + (t >> 8): each chrominance sample gives three small offsets
// (blue, green, red) and each pel is a saturating 16-bit add and a pack, the same bytes as the
// reference's arithmetic.
struct ChromaOffsets {
  __m128i blue, green, red;  // 8 chrominance samples each
};

// The offsets of a run of chrominance samples, written to arrays first: vectors loaded long
// after the scalar stores that made them do not stall on them.
constexpr int kOffsetRun = 256;
struct OffsetRun {
  std::int16_t blue[kOffsetRun];
  std::int16_t green[kOffsetRun];
  std::int16_t red[kOffsetRun];
};

inline void fillOffsets(OffsetRun& run, const std::uint8_t* u, const std::uint8_t* v, int count) {
  for (int k = 0; k < count; ++k) {
    run.blue[k] = static_cast<std::int16_t>(kCbToBlue[u[k]] >> 8);
    run.green[k] = static_cast<std::int16_t>((kCbToGreen[u[k]] + kCrToGreen[v[k]]) >> 8);
    run.red[k] = static_cast<std::int16_t>(kCrToRed[v[k]] >> 8);
  }
}

inline ChromaOffsets chromaOffsets(const OffsetRun& run, int k) {
  return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(run.blue + k)),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(run.green + k)),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(run.red + k))};
}

// 16 pels of one primary: each offset serves two neighbouring pels.
inline __m128i primary16(__m128i ylo, __m128i yhi, __m128i offsets) {
  return _mm_packus_epi16(_mm_adds_epi16(ylo, _mm_unpacklo_epi16(offsets, offsets)),
                          _mm_adds_epi16(yhi, _mm_unpackhi_epi16(offsets, offsets)));
}

// Four pixels as blue, green, red, 0 in 32-bit lanes -> their 12 bytes at the bottom.
inline __m128i pack12(__m128i v) {
  const __m128i first = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
  const __m128i second = _mm_set_epi32(0x00FFFFFF, 0, 0x00FFFFFF, 0);
  __m128i x = _mm_or_si128(_mm_and_si128(v, first), _mm_srli_epi64(_mm_and_si128(v, second), 8));
  const __m128i low6 = _mm_set_epi32(0, 0, 0x0000FFFF, -1);
  const __m128i middle6 = _mm_set_epi32(0, -1, static_cast<int>(0xFFFF0000u), 0);
  return _mm_or_si128(_mm_and_si128(x, low6), _mm_and_si128(_mm_srli_si128(x, 2), middle6));
}

// Writes 16 pixels (48 bytes) from their blue, green and red bytes.
inline void storePixels16(std::uint8_t* dst, __m128i b, __m128i g, __m128i r) {
  const __m128i zero = _mm_setzero_si128();
  __m128i bgLo = _mm_unpacklo_epi8(b, g), bgHi = _mm_unpackhi_epi8(b, g);
  __m128i rLo = _mm_unpacklo_epi8(r, zero), rHi = _mm_unpackhi_epi8(r, zero);
  __m128i p0 = pack12(_mm_unpacklo_epi16(bgLo, rLo));
  __m128i p1 = pack12(_mm_unpackhi_epi16(bgLo, rLo));
  __m128i p2 = pack12(_mm_unpacklo_epi16(bgHi, rHi));
  __m128i p3 = pack12(_mm_unpackhi_epi16(bgHi, rHi));
  auto* out = reinterpret_cast<__m128i*>(dst);
  _mm_storeu_si128(out, _mm_or_si128(p0, _mm_slli_si128(p1, 12)));
  _mm_storeu_si128(out + 1, _mm_or_si128(_mm_srli_si128(p1, 4), _mm_slli_si128(p2, 8)));
  _mm_storeu_si128(out + 2, _mm_or_si128(_mm_srli_si128(p2, 8), _mm_slli_si128(p3, 4)));
}

inline void convertRow16(const std::uint8_t* yRow, std::uint8_t* out, const ChromaOffsets& t) {
  const __m128i zero = _mm_setzero_si128();
  __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(yRow));
  __m128i ylo = _mm_unpacklo_epi8(y, zero), yhi = _mm_unpackhi_epi8(y, zero);
  storePixels16(out, primary16(ylo, yhi, t.blue), primary16(ylo, yhi, t.green),
                primary16(ylo, yhi, t.red));
}

void convertPictureSse2(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr,
                        std::int32_t lumaStride, std::int32_t width, std::int32_t height,
                        std::uint8_t* rgb, std::int32_t rgbStride) {
  const std::int32_t chromaStride = lumaStride / 2;
  // Groups of 16 pels, all of whose pixels lie inside the row; the rest pel by pel.
  const std::int32_t simdWidth = width & ~15;
  for (std::int32_t i = 0; i < height; i += 2) {
    const bool pair = i + 1 < height;
    std::uint8_t* row0 = rgb + static_cast<std::ptrdiff_t>(height - 1 - i) * rgbStride;
    std::uint8_t* row1 = row0 - rgbStride;
    const std::uint8_t* y0 = y + static_cast<std::ptrdiff_t>(i) * lumaStride;
    const std::uint8_t* y1 = y0 + lumaStride;
    const std::uint8_t* cbRow = cb + static_cast<std::ptrdiff_t>(i / 2) * chromaStride;
    const std::uint8_t* crRow = cr + static_cast<std::ptrdiff_t>(i / 2) * chromaStride;
    std::int32_t j = 0;
    OffsetRun run;
    while (j < simdWidth) {
      const std::int32_t end = simdWidth - j < 2 * kOffsetRun ? simdWidth : j + 2 * kOffsetRun;
      fillOffsets(run, cbRow + j / 2, crRow + j / 2, (end - j) / 2);
      for (std::int32_t k = 0; j < end; j += 16, k += 8) {
        const ChromaOffsets t = chromaOffsets(run, k);
        convertRow16(y0 + j, row0 + 3 * j, t);
        if (pair) convertRow16(y1 + j, row1 + 3 * j, t);
      }
    }
    for (; j < width; ++j) {
      const std::int32_t u = cbRow[j / 2], v = crRow[j / 2];
      const std::int32_t blue = kCbToBlue[u] >> 8, red = kCrToRed[v] >> 8;
      const std::int32_t green = (kCbToGreen[u] + kCrToGreen[v]) >> 8;
      for (int k = 0; k < (pair ? 2 : 1); ++k) {
        std::uint8_t* p = (k ? row1 : row0) + 3 * j;
        const std::int32_t luma = (k ? y1 : y0)[j];
        p[0] = clipPel(luma + blue);
        p[1] = clipPel(luma + green);
        p[2] = clipPel(luma + red);
      }
    }
  }
}

}  // namespace

const VideoDsp* sse2VideoDsp() {
  static const VideoDsp dsp{inverseTransformSse2, fetchBlockSse2, fetchMacroblockSse2,
                            averageBlockSse2,    putBlockSse2,   putMacroblockSse2,
                            predictSpanSse2,     putIntraSse2,
                            convertPictureSse2};
  return &dsp;
}

}  // namespace mpeg1::decoder

#else

namespace mpeg1::decoder {

const VideoDsp* sse2VideoDsp() { return nullptr; }

}  // namespace mpeg1::decoder

#endif
