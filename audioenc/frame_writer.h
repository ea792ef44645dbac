// The Layer II frame: the 32-bit header, then the bit allocation, the scale-factor selection
// information, the scale factors and the sample codes. Frames carry no CRC.
#pragma once

#include <cstdint>

#include "audioenc/allocation.h"
#include "dsp/bit_writer.h"

namespace mpeg1::audioenc {

inline constexpr int kModeStereo = 0;
inline constexpr int kModeSingleChannel = 3;

struct FrameHeader {
  std::uint16_t syncword;          // 12 bits, 0xFFF
  std::uint8_t id;                 // 1: MPEG-1
  std::uint8_t layer;              // 2: the code of Layer II
  std::uint8_t protectionBit;      // 1: no CRC
  std::uint8_t bitrateIndex;       // 4 bits
  std::uint8_t samplingFrequency;  // 44100 -> 0, 48000 -> 1, 32000 -> 2
  std::uint8_t paddingBit;
  std::uint8_t privateBit;
  std::uint8_t mode;  // 0 stereo, 3 single channel
  std::uint8_t modeExtension;
  std::uint8_t copyright;
  std::uint8_t original;
  std::uint8_t emphasis;
};

// The Layer II bitrate_index of a total bit rate; 0 (free format) for a rate without one.
int bitrateIndexOf(std::int32_t totalBitRate);

// Fills every field but the padding bit.
void setFrameHeader(FrameHeader* header, std::int32_t bitRatePerChannel, std::int32_t sampleRate,
                    int mode);
void writeFrameHeader(const FrameHeader& header, dsp::BitWriter* writer);

// One channel's part of a frame.
struct ChannelFrame {
  const std::int16_t* scfsi;                   // [32]
  const std::int16_t (*scaleFactorIndex)[32];  // [3][32]
  const float (*quantised)[kSlots];            // [32][36]
};

// What both writers need besides the channels.
struct FrameLayout {
  const FrameHeader* header;
  const AllocationTable* table;  // gives sblimit and the allocation fields
  const std::uint16_t* nlevels;  // [32], shared by both channels
};

// Each writes one frame and returns the number of bits written.
std::uint16_t writeFrameMono(const FrameLayout& frame, const ChannelFrame& channel,
                             dsp::BitWriter* writer);
std::uint16_t writeFrameStereo(const FrameLayout& frame, const ChannelFrame& left,
                               const ChannelFrame& right, dsp::BitWriter* writer);

// The bits the writers would write for these channels (one or two), without writing them.
int frameBitCount(const FrameLayout& frame, const ChannelFrame* channels, int channelCount);

}  // namespace mpeg1::audioenc
