// The Layer II audio decoder: MPEG-1 audio frames, one per call, into interleaved 8- or 16-bit
// PCM of 1,152 samples per channel. The reader creates it at audio index 0 and uses the same
// record, with the header parse alone, for its open-time scan.
//
// All arithmetic is integer with fixed shifts; the synthesis filter is the polyphase filter of
// ISO/IEC 11172-3 in fixed point. Output values beyond the 16-bit range are saturated, never
// wrapped, so a loud passage clips instead of clicking.
#pragma once

#include <cstdint>

#include "common/status.h"
#include "decoder/audio_decoder_kernels.h"
#include "decoder/stream_input.h"
#include "platform/platform.h"

namespace mpeg1::decoder {

// Statuses of this decoder (each is also the number of the user's message).
inline constexpr Status kStatusAudioNoSync = 8001;         // syncword not 4,095, or ID not 1
inline constexpr Status kStatusAudioNotLayer2 = 8002;      // layer code not 2
inline constexpr Status kStatusAudioBadBitRate = 8003;     // bitrate_index 15
inline constexpr Status kStatusAudioRateForMode = 8004;    // the free format
inline constexpr Status kStatusAudioReservedRate = 8005;   // sampling_frequency code 3
inline constexpr Status kStatusAudioBadClass = 8006;       // a quantisation class outside 1..17

// Bytes of PCM one frame can take: 1,152 samples x 2 channels x 2 bytes.
inline constexpr std::int32_t kAudioFrameBytes = 4608;
inline constexpr std::int32_t kSamplesPerFrame = 1152;

struct AudioDecoder {
  // The last frame header, field by field.
  std::int16_t syncword = 0;
  std::int16_t id = 0;
  std::int16_t layer = 0;
  std::int16_t protectionBit = 0;  // 0: a 16-bit CRC follows the header
  std::int16_t bitRateIndex = 0;
  std::int16_t samplingIndex = 0;  // 0 44,100 Hz, 1 48,000 Hz, 2 32,000 Hz
  std::int16_t padding = 0;
  std::int16_t mode = 0;           // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
  std::int16_t modeExtension = 0;
  std::int16_t markFlag = 0;
  std::int16_t copyFlag = 0;
  std::int16_t emphasis = 0;
  std::uint16_t crc = 0;           // read, not verified
  std::int16_t outputBits = 16;    // 8 or 16
  const AudioKernels* kernels = nullptr;  // the synthesis kernels (audioKernels() by default)
  StreamInput input;

  // Working storage of one frame.
  std::int16_t allocation[2][32];
  std::int16_t scaleSelect[2][32];
  std::int32_t scaleFactor[2][3][32];
  std::int32_t samples[2][36][32];
  SynthesisHistory history[2];
  // The subbands of each channel that hold values from the last frame (bit sb), in `samples` and
  // `exactSamples`: every other subband is zero in all 36 slots, so a frame clears only those
  // that held values and were not coded again.
  std::uint32_t heldSubbands[2] = {};
  std::uint32_t heldExactSubbands[2] = {};

  // Standard reconstruction: the requantised values and scale factors exactly, and a synthesis in
  // double precision rounded to the nearest sample (no truncation, so no bias).
  std::uint8_t standard = 0;
  std::int8_t scaleIndex[2][3][32];
  double exactSamples[2][36][32];
  ExactSynthesisHistory exactHistory[2];
};

// Creates a decoder on `file` (positioned where the stream starts) and parses the first frame
// header. 0 with the decoder behind that header in *out; 5000 without memory; otherwise the
// header's status, with nothing left allocated.
Status createAudioDecoder(std::int32_t bufferBytes, platform::FileHandle file,
                          std::int16_t outputBits, AudioDecoder** out);
// Frees the buffers and the record; none is allowed.
void destroyAudioDecoder(AudioDecoder* decoder);

// Parses the next frame header, which must start where the last frame ended: 0, 8001 to 8005,
// or a refill status (8009, 8010).
Status parseFrameHeader(AudioDecoder* decoder);
// The frame's length in bytes, header included (0 for a header that did not parse).
std::int32_t frameLength(const AudioDecoder* decoder);
// Bytes of the frame behind its header and CRC.
std::int32_t frameBodyBytes(const AudioDecoder* decoder);

// Decodes one frame into `out` (kAudioFrameBytes bytes); with `parseHeader` the next header is
// parsed first. Returns the status; the PCM is interleaved left, right.
Status decodeFrame(AudioDecoder* decoder, std::uint8_t* out, bool parseHeader);

// For the open-time scan: steps over the body of the frame whose header was parsed last and
// parses the next header. 8010 when the data ends inside the body.
Status skipFrame(AudioDecoder* decoder);

// The last header's parameters.
std::int32_t audioSampleRate(const AudioDecoder* decoder);  // Hz; 0 for a reserved code
std::int32_t audioBitRate(const AudioDecoder* decoder);     // bit/s; -1 for index 15
std::int32_t audioChannels(const AudioDecoder* decoder);    // 1 or 2
// Bytes of PCM one frame gives at the decoder's output bits.
std::int32_t audioFrameBytes(const AudioDecoder* decoder);

struct AllocationTable;
// The allocation table the last header selects by its bit rate per channel and sampling rate;
// none for the free format.
const AllocationTable* allocationTableFor(const AudioDecoder* decoder);
// False when the last header's bit rate and mode are a combination the standard's table does not
// list (decoded all the same), or the free format.
bool audioRateListedForMode(const AudioDecoder* decoder);

// ---- Kernels, exposed for their tests ----
// One slot of the polyphase synthesis: 32 subband samples in, 32 output values out (not yet
// saturated). The reference follows the filter's definition step by step on a linear history
// of 1,024 values; the production kernels (audioKernels()) give the same values from a
// SynthesisHistory, and synthesize() calls the one in use.
void synthesizeReference(std::int32_t history[1024], const std::int32_t subbands[32],
                         std::int32_t out[32]);
void synthesize(SynthesisHistory& history, const std::int32_t subbands[32], std::int32_t out[32]);

// The standard reconstruction's synthesis of one slot (the kernel in use).
void synthesizeExact(ExactSynthesisHistory& history, const double subbands[32], double out[32]);

// Dequantisation of one code (or grouped digit) v of b bits in class q (1..17), in units of 2^-30.
std::int32_t dequantise(int q, std::uint32_t v, int b);

}  // namespace mpeg1::decoder
