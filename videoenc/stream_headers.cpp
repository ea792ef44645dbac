/*
 * Packs the headers of an MPEG-1 video stream field by field, in the order a decoder parses them.
 * The functions keep no state of their own: the caller's bit writer holds the position, so call
 * order is stream order. Sequence, group and picture headers end on a byte boundary because the
 * next start code must begin on one.
 */
#include "videoenc/stream_headers.h"

namespace mpeg1::videoenc {

void writeSequenceHeader(dsp::BitWriter* w, std::int16_t width, std::int16_t height,
                         std::int16_t aspectCode, std::int16_t rateCode, std::int32_t bitRate) {
  w->putBits(0x000001B3, 32);
  w->putBits(static_cast<std::uint32_t>(width), 12);
  w->putBits(static_cast<std::uint32_t>(height), 12);
  w->putBits(aspectCode < 0 ? 1u : static_cast<std::uint32_t>(aspectCode), 4);
  w->putBits(rateCode < 0 ? 2u : static_cast<std::uint32_t>(rateCode), 4);
  // The field counts units of 400 bit/s, rounded down: 1,150,000 gives 2875.
  w->putBits(bitRate < 0 ? 0x3FFFFu : static_cast<std::uint32_t>(bitRate / 400), 18);
  w->putBits(1, 1);   // marker
  w->putBits(64, 10); // vbv_buffer_size
  w->putBits(0, 1);   // constrained_parameters_flag
  w->putBits(0, 1);   // load_intra_quantiser_matrix
  w->putBits(0, 1);   // load_non_intra_quantiser_matrix
  w->alignToByte();
}

void writeGopHeader(dsp::BitWriter* w, std::int16_t hours, std::int16_t minutes, std::int16_t seconds,
                    std::int16_t pictures, bool closed, bool dropFrame) {
  w->putBits(0x000001B8, 32);
  w->putBits(dropFrame ? 1 : 0, 1);
  w->putBits(static_cast<std::uint32_t>(hours), 5);
  w->putBits(static_cast<std::uint32_t>(minutes), 6);
  w->putBits(1, 1);  // marker
  w->putBits(static_cast<std::uint32_t>(seconds), 6);
  w->putBits(static_cast<std::uint32_t>(pictures), 6);
  w->putBits(closed ? 1 : 0, 1);
  w->putBits(0, 1);  // broken_link
  w->alignToByte();
}

void writePictureHeader(dsp::BitWriter* w, int codingType, std::int16_t frameNumber, bool fullPel,
                        int fCode) {
  w->putBits(0x00000100, 32);
  // Ten bits hold 0 to 1023, so frame 1030 is written as 6.
  w->putBits(static_cast<std::uint32_t>(frameNumber) % 1024u, 10);
  w->putBits(static_cast<std::uint32_t>(codingType), 3);
  w->putBits(0xFFFF, 16);  // vbv_delay: variable rate
  if (codingType == 2 || codingType == 3) {
    w->putBits(fullPel ? 1 : 0, 1);
    w->putBits(static_cast<std::uint32_t>(fCode), 3);
  }
  // B pictures repeat both fields for backward vectors, so the two directions share one range.
  if (codingType == 3) {
    w->putBits(fullPel ? 1 : 0, 1);
    w->putBits(static_cast<std::uint32_t>(fCode), 3);
  }
  w->putBits(0, 1);  // extra_bit_picture
  w->alignToByte();
}

void writeSliceHeader(dsp::BitWriter* w, int verticalPosition, int quantiserScale) {
  // The row is part of the start code, counted from 1: row 1 gives 0x00000101, while 0 would make
  // a picture start code.
  w->putBits(0x00000100u + static_cast<std::uint32_t>(verticalPosition), 32);
  w->putBits(static_cast<std::uint32_t>(quantiserScale), 5);
  // No alignment here: macroblock bits follow directly, and endSlice pads after them.
  w->putBits(0, 1);  // extra_bit_slice
}

}  // namespace mpeg1::videoenc
