// The Layer II audio encoder: a WAVE file in, an MPEG-1 audio elementary stream out. No
// psychoacoustic model: the level picks a fixed bit rate per channel, and the bit rate a fixed
// allocation. Two channels are coded as plain stereo.
#pragma once

#include <cstdint>

#include "audioenc/audio_stream_info.h"
#include "audioenc/filterbank.h"
#include "audioenc/scale_factors.h"
#include "audioenc/wave_input.h"
#include "common/status.h"

namespace mpeg1::audioenc {

// One channel's working storage for a frame.
struct AudioChannelState {
  float pcm[kFrameSamples];          // the frame's input, -1..+1
  float history[kHistoryLength];     // the filterbank's input, newest first
  float blockOut[kSubbands];         // the slot just filtered
  float subband[kSubbands][kSlots];  // subband samples, then their quantised values
  float normalised[kSubbands][kSlots];
  std::int16_t scaleFactorIndex[3][32];
  std::int16_t scfsi[32];
};

// Levels 1..10: 1-3 give 192000, 4-6 96000 and 7-10 32000 bit/s per channel. A level outside
// the range is taken as the nearest end of it.
std::int32_t bitRateForLevel(int level);

// The export settings' motion setting (1..100, 100 the best) as an audio level (1 the best):
// 10 - floor((m - 1) * 10 / 100), with m held to 1..100.
int audioLevelFromMotion(int motionMode);

// The frame length and its padding: frames are `frameBytes` long, one byte more when padded,
// so that on average a frame is 144 * total bit rate / sample rate bytes. The first frame is
// never padded.
struct FrameTiming {
  std::uint16_t frameBytes = 0;
  std::int32_t remainder = 0;  // the fractional part, in 1/sampleRate bytes
  std::int32_t accumulator = 0;
  std::int16_t padding = 0;

  void start(std::int32_t bitRatePerChannel, std::int32_t sampleRate, int channels);
  // Decides the padding of the next frame.
  void advance();
  int frameBits() const { return (frameBytes + padding) * 8; }

 private:
  std::int32_t sampleRate_ = 0;
};

// Sample positions by which a decoder's output trails this encoder's input: the analysis
// window's 512 taps and the synthesis window's, less the 32 samples of a subband slot, plus one.
inline constexpr std::int32_t kCodecDelaySamples = 481;

// Encodes the WAVE file `inputName` into `outputName`. On success fills `info` (its `level` is
// the input) and returns 0; otherwise returns the status and leaves `info` as it was. Whatever
// was written before a failure stays in the output file, ending on a whole frame.
// leadSamples: sample positions of the input left out at its start, with as many frames coded
// as without them. With kCodecDelaySamples, a decoder puts every later sample at its own time
// from the stream's start, where the system stream's time stamps say it is (the first 481 come
// out as the filter's start instead).
Status encodeAudioFile(const char* inputName, const char* outputName, AudioStreamInfo* info,
                       std::int32_t leadSamples = 0);

}  // namespace mpeg1::audioenc
