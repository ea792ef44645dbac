// The host's audio: a RIFF WAVE file of 8- or 16-bit PCM, one or two channels, read one frame of
// 1152 sample positions at a time.
#pragma once

#include <cstdint>

#include "common/status.h"
#include "platform/platform.h"

namespace mpeg1::audioenc {

inline constexpr int kFrameSamples = 1152;

struct WaveInput {
  platform::FileHandle file = platform::kNoFile;
  std::int32_t sampleRate = 0;
  std::int16_t bitsPerSample = 0;
  std::int16_t stereo = 0;          // 1 for two channels
  std::int32_t frameCount = 0;      // frames the data chunk holds, the last one maybe partial
  std::uint32_t dataBytesLeft = 0;  // bytes of the data chunk not read yet
  std::int32_t lastBytesRead = 0;   // bytes the last frame read gave
  bool endOfData = false;           // a read came back with less than a whole frame
  bool truncated = false;           // the file ended before its data chunk did
};

// Reads the header of the open file up to the first byte of the samples: "RIFF", "WAVE", the
// format chunk and the data chunk, found by walking the chunks by their sizes. 2000 when a read
// fails or the file ends first, 6002 when it is not a WAVE file, 6000 for a sample rate other than
// 32000, 44100 or 48000, 6001 for a format this encoder does not code.
Status readWaveHeader(WaveInput* input);

// Leaves out the next `positions` sample positions (fewer when the data ends first); the frame
// count stays, so that the stream lasts as long as the file. 2000 when the read fails.
Status skipPcmSamples(WaveInput* input, std::int32_t positions);

// Reads the next frame into `left` (and `right` when stereo) as samples in -1..+1, 1152 each.
// Positions past the end of the data are silence. 2000 when the read fails.
Status readPcmFrame(WaveInput* input, float* left, float* right);

}  // namespace mpeg1::audioenc
