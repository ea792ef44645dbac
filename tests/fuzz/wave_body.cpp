// The export's WAVE reader on a whole file: the header walk, then every PCM frame.
#include <cstdlib>
#include <memory>

#include "audioenc/wave_input.h"
#include "tests/fuzz/fuzz_bodies.h"

namespace mpeg1::fuzz {

int fuzzWave(const std::uint8_t* data, std::size_t size) {
  InputFile file("wave", data, size);
  if (!file.ok()) return 0;
  audioenc::WaveInput input{};
  input.file = platform::fileOpenRead(file.path());
  if (input.file == platform::kNoFile) return 0;
  if (audioenc::readWaveHeader(&input) == kOk) {
    if (input.sampleRate != 32000 && input.sampleRate != 44100 && input.sampleRate != 48000)
      std::abort();
    if (input.bitsPerSample != 8 && input.bitsPerSample != 16) std::abort();
    // Exactly one frame each, so that a write past a frame is caught; the right channel only
    // when the file is stereo, as the encoder passes it.
    auto left = std::make_unique<float[]>(audioenc::kFrameSamples);
    auto right = std::make_unique<float[]>(audioenc::kFrameSamples);
    // A data chunk may claim far more than the file holds; the reads end with the file.
    for (std::int32_t i = 0; i < input.frameCount && !input.endOfData; ++i) {
      if (audioenc::readPcmFrame(&input, left.get(), input.stereo ? right.get() : nullptr) != kOk)
        break;
      for (int s = 0; s < audioenc::kFrameSamples; ++s)
        if (!(left[s] >= -1.0f && left[s] <= 1.0f)) std::abort();
    }
  }
  platform::fileClose(input.file);
  return 0;
}

}  // namespace mpeg1::fuzz
