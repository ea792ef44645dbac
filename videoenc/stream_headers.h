// The header layers of an MPEG-1 video stream: sequence, group of pictures, picture, slice, and
// the sequence end code. Every field goes out through the encoder's bit writer.
#pragma once

#include <cstdint>

#include "dsp/bit_writer.h"
#include "videoenc/picture_rate.h"

namespace mpeg1::videoenc {

// A negative aspect code means 1 (square pixels), a negative rate code 2 (24 pictures per
// second), a negative bit rate the variable-rate value 0x3FFFF.
void writeSequenceHeader(dsp::BitWriter* w, std::int16_t width, std::int16_t height,
                         std::int16_t aspectCode, std::int16_t rateCode, std::int32_t bitRate);
// dropFrame: the time code is a drop-frame one (29.97 and 59.94 pictures per second).
void writeGopHeader(dsp::BitWriter* w, std::int16_t hours, std::int16_t minutes, std::int16_t seconds,
                    std::int16_t pictures, bool closed, bool dropFrame = false);
// codingType 1 (I), 2 (P) or 3 (B); the temporal reference is frameNumber mod 1024.
void writePictureHeader(dsp::BitWriter* w, int codingType, std::int16_t frameNumber, bool fullPel,
                        int fCode);
void writeSliceHeader(dsp::BitWriter* w, int verticalPosition, int quantiserScale);
inline void endSlice(dsp::BitWriter* w) { w->alignToByte(); }
inline void writeSequenceEnd(dsp::BitWriter* w) { w->putBits(0x000001B7, 32); }

}  // namespace mpeg1::videoenc
