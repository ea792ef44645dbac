// One record per coded picture, in coding order: the video encoder fills the first three
// fields, the multiplexer's plan the time stamps and offsets.
#pragma once

#include <cstdint>

namespace mpeg1::videoenc {

struct PictureLogEntry {
  std::int16_t displayNumber;  // frame number in display order, from 0
  std::int16_t pictureType;    // 'I', 'P' or 'B'
  std::int32_t codedBytes;     // bytes in the stream, with a sequence or group header before it
  std::int32_t pts;            // 90 kHz ticks
  std::int32_t dts;
  std::int32_t startOffset;    // byte offset of the picture's first byte in the video stream
  std::int32_t endOffset;      // startOffset + codedBytes
};
static_assert(sizeof(PictureLogEntry) == 24, "PictureLogEntry is 24 bytes");

}  // namespace mpeg1::videoenc
