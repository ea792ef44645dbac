// The platform's 40-byte bitmap information header, as frames and pictures cross the host
// interface.
#pragma once

#include <cstdint>

namespace mpeg1::host {

struct BitmapInfoHeader {
  std::uint32_t size;
  std::int32_t width;
  std::int32_t height;
  std::uint16_t planes;
  std::uint16_t bitCount;
  std::uint32_t compression;
  std::uint32_t sizeImage;
  std::int32_t xPelsPerMeter;
  std::int32_t yPelsPerMeter;
  std::uint32_t clrUsed;
  std::uint32_t clrImportant;
};
static_assert(sizeof(BitmapInfoHeader) == 40, "a bitmap information header is 40 bytes");

}  // namespace mpeg1::host
