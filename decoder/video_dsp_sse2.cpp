// SSE2 versions of the picture decoder's kernels; each gives the same bytes as its reference
// (the differential tests hold them to that).
#include "decoder/video_dsp.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstring>

namespace mpeg1::decoder {

namespace {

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

void putIntraSse2(std::uint8_t* dst, std::int32_t stride, const std::int16_t* block) {
  for (int r = 0; r < 8; ++r, dst += stride) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(v, v));
  }
}

// Four 32-bit lanes: each of two chrominance contributions twice.
inline __m128i pairs(std::int32_t a, std::int32_t b) { return _mm_setr_epi32(a, a, b, b); }

// clip((256 * Y + t) >> 8) for 8 pels: y holds them as 16-bit values.
inline __m128i primary(__m128i ylo32, __m128i yhi32, __m128i tlo, __m128i thi) {
  __m128i lo = _mm_srai_epi32(_mm_add_epi32(ylo32, tlo), 8);
  __m128i hi = _mm_srai_epi32(_mm_add_epi32(yhi32, thi), 8);
  __m128i w = _mm_packs_epi32(lo, hi);
  return _mm_packus_epi16(w, w);
}

// Writes 8 pixels as blue, green, red; each store of 4 bytes spills one byte into the next
// pixel, which the next store writes again, so the 8th pixel goes last and is written by 3 bytes.
inline void storePixels(std::uint8_t* dst, __m128i b8, __m128i g8, __m128i r8) {
  const __m128i zero = _mm_setzero_si128();
  __m128i bg = _mm_unpacklo_epi8(b8, g8);
  __m128i r0 = _mm_unpacklo_epi8(r8, zero);
  __m128i lo = _mm_unpacklo_epi16(bg, r0);
  __m128i hi = _mm_unpackhi_epi16(bg, r0);
  std::uint32_t px[8];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(px), lo);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(px + 4), hi);
  for (int k = 0; k < 7; ++k) std::memcpy(dst + 3 * k, &px[k], 4);
  std::memcpy(dst + 21, &px[7], 3);
}

void convertRowSse2(const std::uint8_t* yRow, std::uint8_t* out, const __m128i t[6]) {
  const __m128i zero = _mm_setzero_si128();
  __m128i y16 = _mm_unpacklo_epi8(load8(yRow), zero);
  __m128i ylo = _mm_slli_epi32(_mm_unpacklo_epi16(y16, zero), 8);
  __m128i yhi = _mm_slli_epi32(_mm_unpackhi_epi16(y16, zero), 8);
  storePixels(out, primary(ylo, yhi, t[0], t[1]), primary(ylo, yhi, t[2], t[3]),
              primary(ylo, yhi, t[4], t[5]));
}

inline void putPixel(std::uint8_t* p, std::int32_t y256, std::int32_t blue, std::int32_t green,
                     std::int32_t red) {
  p[0] = clipPel((y256 + blue) >> 8);
  p[1] = clipPel((y256 + green) >> 8);
  p[2] = clipPel((y256 + red) >> 8);
}

void convertPictureSse2(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr,
                        std::uint8_t* rgb, std::int32_t lumaStride, std::int32_t width,
                        std::int32_t height) {
  const std::int32_t s = bitmapStride(width);
  const std::int32_t chromaStride = lumaStride / 2;
  // Groups of 8 pels, all of whose pixels lie inside the row.
  const std::int32_t simdWidth = width & ~7;
  for (std::int32_t i = 0; i < height; i += 2) {
    std::uint8_t* row0 = rgb + static_cast<std::ptrdiff_t>(height - 1 - i) * s;
    std::uint8_t* row1 = i + 1 < height ? row0 - s : row0;
    const std::uint8_t* y0 = y + static_cast<std::ptrdiff_t>(i) * lumaStride;
    const std::uint8_t* y1 = y0 + lumaStride;
    const std::uint8_t* cbRow = cb + static_cast<std::ptrdiff_t>(i / 2) * chromaStride;
    const std::uint8_t* crRow = cr + static_cast<std::ptrdiff_t>(i / 2) * chromaStride;
    std::int32_t j = 0;
    for (; j < simdWidth; j += 8) {
      const std::uint8_t* u = cbRow + j / 2;
      const std::uint8_t* v = crRow + j / 2;
      __m128i t[6] = {
          pairs(kCbToBlue[u[0]], kCbToBlue[u[1]]),
          pairs(kCbToBlue[u[2]], kCbToBlue[u[3]]),
          pairs(kCbToGreen[u[0]] + kCrToGreen[v[0]], kCbToGreen[u[1]] + kCrToGreen[v[1]]),
          pairs(kCbToGreen[u[2]] + kCrToGreen[v[2]], kCbToGreen[u[3]] + kCrToGreen[v[3]]),
          pairs(kCrToRed[v[0]], kCrToRed[v[1]]),
          pairs(kCrToRed[v[2]], kCrToRed[v[3]]),
      };
      // Row i + 1 first: for an odd height it shares the bitmap row and row i must win.
      convertRowSse2(y1 + j, row1 + 3 * j, t);
      convertRowSse2(y0 + j, row0 + 3 * j, t);
    }
    for (; j < width; j += 2) {
      std::int32_t u = cbRow[j / 2], v = crRow[j / 2];
      std::int32_t red = kCrToRed[v];
      std::int32_t green = kCbToGreen[u] + kCrToGreen[v];
      std::int32_t blue = kCbToBlue[u];
      bool pair = j + 1 < width;
      putPixel(row1 + 3 * j, y1[j] << 8, blue, green, red);
      if (pair) putPixel(row1 + 3 * j + 3, y1[j + 1] << 8, blue, green, red);
      putPixel(row0 + 3 * j, y0[j] << 8, blue, green, red);
      if (pair) putPixel(row0 + 3 * j + 3, y0[j + 1] << 8, blue, green, red);
    }
  }
}

}  // namespace

const VideoDsp* sse2VideoDsp() {
  static const VideoDsp dsp{inverseTransformReference, fetchBlockSse2, averageBlockSse2,
                            putBlockSse2,              putIntraSse2,   convertPictureSse2};
  return &dsp;
}

}  // namespace mpeg1::decoder

#else

namespace mpeg1::decoder {

const VideoDsp* sse2VideoDsp() { return nullptr; }

}  // namespace mpeg1::decoder

#endif
