#include "videoenc/picture_reconstruction.h"

#include "dsp/reconstruction.h"
#include "videoenc/dsp.h"
#include "videoenc/source_picture.h"
#include "videoenc/vlc_tables.h"

namespace mpeg1::videoenc {
namespace {

inline std::uint8_t limitPel(std::int32_t v) {
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Block b of macroblock (row, column): its first pel in the store's reconstruction and stride.
std::uint8_t* blockOrigin(PictureStore* s, int row, int column, int b, std::int32_t* stride) {
  if (b < 4) {
    *stride = s->width;
    const std::intptr_t y = row * 16 + (b >> 1) * 8, x = column * 16 + (b & 1) * 8;
    return s->reconY + y * s->width + x;
  }
  *stride = s->width / 2;
  return (b == 4 ? s->reconCb : s->reconCr) + static_cast<std::intptr_t>(row) * 8 * *stride + column * 8;
}

// The residual of one block: levels dequantised into raster order, then inverse transformed.
// Blocks with nothing but a DC term, the most common coded blocks, skip the full transform.
void residual(const std::int16_t levels[64], int scale, bool intra, std::int16_t out[64]) {
  bool hasAc = false;
  for (int i = 0; i < 64; ++i) out[i] = 0;
  if (intra) {
    out[0] = static_cast<std::int16_t>(8 * levels[0]);
    for (int k = 1; k < 64; ++k)
      if (levels[k] != 0) {
        out[kZigzag[k]] = static_cast<std::int16_t>(dsp::dequantiseIntra(levels[k], scale, kIntraMatrixScan[k]));
        hasAc = true;
      }
  } else {
    if (levels[0] != 0) out[0] = static_cast<std::int16_t>(dsp::dequantiseNonIntra(levels[0], scale, 16));
    for (int k = 1; k < 64; ++k)
      if (levels[k] != 0) {
        out[kZigzag[k]] = static_cast<std::int16_t>(dsp::dequantiseNonIntra(levels[k], scale, 16));
        hasAc = true;
      }
  }
  if (hasAc) {
    dsp::reconstruction().inverseDct(out);
    return;
  }
  const std::int16_t v = dsp::inverseDctDcOnly(out[0]);
  for (int i = 0; i < 64; ++i) out[i] = v;
}

}  // namespace

void reconstructIntraMacroblock(PictureStore* s, int row, int column,
                                const std::int16_t levels[6][64], int scale) {
  std::int16_t block[64];
  for (int b = 0; b < 6; ++b) {
    residual(levels[b], scale, true, block);
    std::int32_t stride;
    std::uint8_t* out = blockOrigin(s, row, column, b, &stride);
    for (int r = 0; r < 8; ++r, out += stride)
      for (int c = 0; c < 8; ++c) out[c] = limitPel(block[r * 8 + c]);
  }
}

void reconstructInterMacroblock(PictureStore* s, int row, int column,
                                const std::int16_t levels[6][64], int pattern, int scale,
                                const std::uint8_t prediction[6][64]) {
  std::int16_t block[64];
  for (int b = 0; b < 6; ++b) {
    std::int32_t stride;
    std::uint8_t* out = blockOrigin(s, row, column, b, &stride);
    const std::uint8_t* p = prediction[b];
    if (!(pattern & (32 >> b))) {
      for (int r = 0; r < 8; ++r, out += stride, p += 8)
        for (int c = 0; c < 8; ++c) out[c] = p[c];
      continue;
    }
    residual(levels[b], scale, false, block);
    for (int r = 0; r < 8; ++r, out += stride, p += 8)
      for (int c = 0; c < 8; ++c) out[c] = limitPel(p[c] + block[r * 8 + c]);
  }
}

}  // namespace mpeg1::videoenc
