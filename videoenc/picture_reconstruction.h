// Reconstructed prediction: what a decoder rebuilds of each coded macroblock of an I or P
// picture, written into the store's reconstruction planes, which then replace the source planes
// as the picture later ones are predicted from. The arithmetic is the standard reconstruction a
// conforming decoder performs (dsp/reconstruction.h): dequantisation with oddification and
// limiting, the accurate inverse transform, the prediction plus the residual limited to 0..255.
#pragma once

#include <cstdint>

namespace mpeg1::videoenc {

struct PictureStore;

// levels: the six blocks' levels in scan order as they were coded (Y0, Y1, Y2, Y3, Cb, Cr), the
// intra DC level included; scale: the quantiser scale they were coded with.
void reconstructIntraMacroblock(PictureStore* s, int row, int column,
                                const std::int16_t levels[6][64], int scale);
// A non-intra macroblock: prediction (six 8 x 8 blocks) plus the blocks the pattern has.
void reconstructInterMacroblock(PictureStore* s, int row, int column,
                                const std::int16_t levels[6][64], int pattern, int scale,
                                const std::uint8_t prediction[6][64]);

}  // namespace mpeg1::videoenc
