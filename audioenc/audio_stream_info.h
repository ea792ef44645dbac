// The audio stream's parameters that the audio encoder leaves for the multiplexer.
#pragma once

#include <cstdint>

namespace mpeg1::audioenc {

struct AudioStreamInfo {
  std::int16_t level;              // input: 1..10 (1 the best)
  std::int32_t frameCount;         // audio frames written
  std::int32_t sampleRate;         // 32000, 44100 or 48000
  std::int16_t channels;           // 1 or 2
  std::int32_t bitRatePerChannel;  // 32000, 96000 or 192000
};
static_assert(sizeof(AudioStreamInfo) == 20, "AudioStreamInfo is 20 bytes");

}  // namespace mpeg1::audioenc
