// P and B pictures: the macroblock loops, prediction and residual of the six blocks, motion
// vector coding, the coded block pattern and skipped macroblocks.
#pragma once

#include <cstdint>

#include "common/status.h"
#include "videoenc/block_coding.h"
#include "videoenc/motion_search.h"

namespace mpeg1::videoenc {

struct VideoEncoder;
struct PictureStore;

// The 8 x 8 prediction of block (row, column), in 8-pixel units of a plane of the given width,
// displaced by (v, h) half-pels of that plane.
void predictBlock(const std::uint8_t* plane, std::int32_t width, int row, int column,
                  MotionVector m, std::uint8_t out[64]);
// Each of a macroblock's six blocks less its prediction, then the forward DCT of each.
void subtractAndTransform(std::int16_t* const blocks[6], const std::uint8_t prediction[6][64]);
// motion_code and residual of one vector difference d (coded units) for f = 2^(fCode - 1).
void encodeVectorDelta(int d, int f, std::int16_t* code, std::int16_t* residual);

Status codePPicture(VideoEncoder* e, PictureStore* current, PictureStore* reference);
Status codeBPicture(VideoEncoder* e, PictureStore* current, PictureStore* forward,
                    PictureStore* backward);

}  // namespace mpeg1::videoenc
