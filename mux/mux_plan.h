// The multiplexer's plan: time stamps of every picture, the stream and mux rates, the prefill
// that is sent ahead of the first decoding time, and the decoder buffer sizes. A dry run of the
// packet schedule checks the first estimate and enlarges buffers and prefill where it was tight.
#pragma once

#include <cstdint>

#include "audioenc/audio_stream_info.h"
#include "common/status.h"
#include "platform/platform.h"
#include "videoenc/picture_log.h"
#include "videoenc/picture_rate.h"

namespace mpeg1::mux {

using audioenc::AudioStreamInfo;
using videoenc::PictureLogEntry;
using videoenc::PictureRate;

inline constexpr std::int32_t kPayloadSize = 2048;  // payload bytes of a full packet
inline constexpr std::int32_t kPacketHeaderSize = 20;
inline constexpr std::int32_t kPackHeaderSize = 12;
inline constexpr std::int32_t kSystemHeaderSize = 18;
inline constexpr std::int32_t kTicksPerSecond = 90000;
// 1152 samples per audio frame, in ticks times the sample rate.
inline constexpr std::int32_t kAudioFrameTicksTimesRate = 1152 * kTicksPerSecond;

// The payload rates are raised by a full packet's bytes over its payload to give the mux rate,
// so that the prefill's bytes, converted into time at the mux rate, take exactly as long as the
// packets that carry them.
inline constexpr std::int64_t kPacketOverheadNum = kPayloadSize + kPacketHeaderSize;  // 2068
inline constexpr std::int64_t kPacketOverheadDen = kPayloadSize;                      // 2048
// Margin over the spread of the fitted line's lead, for the first video buffer estimate: the
// prefill margin, plus a packet for the schedule running ahead of its line and a packet for the
// rounding of the prefill up to whole packets.
inline constexpr float kBufferMargin = 8192.0f;
// Margin over the fitted line's largest lag, for the first video prefill estimate: the 2048 bytes
// that must stay in the buffer after every removal, and a packet for the schedule lagging its line.
inline constexpr float kPrefillMargin = 4096.0f;
// The longest video stream a plan takes: the platform's file offsets are 32-bit, and so are the
// log's offsets and the plan's byte counts. A longer stream is refused (kStatusFileError).
inline constexpr std::int64_t kMaxVideoStreamBytes = INT32_MAX;
// The largest decoder buffers the headers can declare: 13 bits of 1,024-byte units for video,
// of 128-byte units for audio. A plan that needs more is refused rather than declared smaller
// than it is: a decoder that sized its buffer by the header would overflow it.
inline constexpr std::int32_t kMaxStdBufferUnits = 0x1FFF;
inline constexpr std::int32_t kMaxVideoBufferBytes = kMaxStdBufferUnits * 1024;
inline constexpr std::int32_t kMaxAudioBufferBytes = kMaxStdBufferUnits * 128;
// The mux rate field: 22 bits of 50 bytes per second.
inline constexpr std::int32_t kMaxMuxRate = ((1 << 22) - 1) * 50;
// Audio frame bytes and audio time stamps are rounded to the nearest unit.
inline constexpr double kRoundingOffset = 0.5;
// The first audio frame stamped in a packet is the first that starts at or after its first byte.
inline constexpr double kStartSlack = 1.0;
// The first audio frame is presented with the first picture: the sound and the pictures the host
// handed over together start together.
inline constexpr double kAudioOffset = 0.0;

struct StreamModel {
  std::int32_t rate;          // bytes per second
  std::int32_t bufferSize;    // decoder buffer, bytes
  std::int32_t prefillBytes;  // sent before the regular schedule starts
  // 32-bit: a hopeless plan's prefill is counted before the plan refuses its delay or buffers.
  std::int32_t prefillPackets;
  // The modelled content is counted in 64 bits: a dry run over a stream near the longest has
  // sums beyond 32 bits before its buffers are found too large and the plan is refused.
  std::int64_t fullness;      // modelled decoder buffer content
  std::int64_t minFullness;   // lowest after a removal
  std::int64_t maxFullness;   // highest after an arrival
};

struct MuxPlan {
  PictureLogEntry* pictures;  // the plan's own copy of the log, in coding order
  AudioStreamInfo audioInfo;
  std::int16_t pictureCount;
  std::int16_t payloadSize;  // always 2048
  PictureRate pictureRate;        // the rate the video stream declares
  std::int32_t videoTotalBytes;  // the last picture's endOffset
  std::int32_t muxRate;          // bytes per second, a multiple of 50
  std::int32_t startDelay;       // ticks
  StreamModel video;
  platform::FileHandle videoFile;
  StreamModel audio;
  platform::FileHandle audioFile;
  platform::FileHandle outputFile;
  // One packet: its 20 header bytes, then up to 2048 payload bytes (see packetPayload).
  std::uint8_t* packetBuffer;
  float audioFrameBytes;

  // Where the dry run's decoders have got to: the next picture to leave the video buffer and
  // the next audio frame to leave the audio buffer.
  std::int32_t nextPictureOut;
  std::int32_t nextAudioFrameOut;
};

inline std::uint8_t* packetPayload(MuxPlan& plan) { return plan.packetBuffer + kPacketHeaderSize; }

// A zero-filled plan with copies of the log and the audio parameters and a packet buffer; its
// files are not open. Result 5000 when memory runs out, 2000 when the pictures' bytes add up to
// more than kMaxVideoStreamBytes (and *out stays none).
Status createMuxPlan(const PictureLogEntry* log, std::int16_t pictureCount,
                     PictureRate pictureRate, const AudioStreamInfo& audioInfo, MuxPlan** out);
// Closes whichever files of the plan are open and releases it; none is allowed.
void closeMuxPlan(MuxPlan* plan);

// The steps of the plan, in this order. Those that return a status refuse (2000) a plan the
// system stream cannot carry truthfully: fitVideoRate when the first video buffer estimate is
// already beyond what the header can declare (the dry run only enlarges it), computeMuxRate
// when the mux rate does not fit its field, simulateBuffers when a buffer it settles on does
// not. Nothing after a refusal may run.
void planTimestamps(MuxPlan& plan);
Status fitVideoRate(MuxPlan& plan);
void planAudio(MuxPlan& plan);
Status computeMuxRate(MuxPlan& plan);
Status simulateBuffers(MuxPlan& plan);
void shiftTimestamps(MuxPlan& plan);
// Runs all of the above; the first refusal ends it.
Status runMuxPlan(MuxPlan& plan);

// The order of the prefill's packets: the first video packet (the sequence header), the audio's
// prefill, then the rest of the video's. A prober that reads the first few megabytes of a long
// clip, whose video prefill can be larger than that, meets both streams' headers and first time
// stamps at once, video before audio.
inline bool prefillPacketIsAudio(const MuxPlan& plan, std::int32_t packet) {
  if (plan.video.prefillPackets == 0) return packet < plan.audio.prefillPackets;
  return packet >= 1 && packet <= plan.audio.prefillPackets;
}

// Removes from the two models what the decoders take out during the SCR interval [t0, t1).
// Intervals must follow each other in time (the dry run's order).
void advanceDecoders(MuxPlan& plan, std::int32_t t0, std::int32_t t1);

// Ticks from the start of the prefill, at the mux rate, that `packets` full packets take.
std::int32_t prefillDelay(const MuxPlan& plan, std::int32_t packets);
// The start of picture n, in ticks from the first picture's.
inline std::int32_t pictureTime(const MuxPlan& plan, std::int64_t n) {
  return static_cast<std::int32_t>(videoenc::pictureTicks(plan.pictureRate, n));
}
// The total audio bit rate the audio encoder wrote.
inline std::int32_t audioBitRate(const MuxPlan& plan) {
  return plan.audioInfo.bitRatePerChannel * plan.audioInfo.channels;
}
// The presentation time stamp of audio frame k.
std::int32_t audioFrameStamp(const MuxPlan& plan, std::int64_t k);
// How long the pictures are shown: from the first picture's display to the end of the last's.
std::int32_t videoDuration(const MuxPlan& plan);
// The audio frames that begin, in the sound's own time, while pictures are shown: the audio
// the system stream carries. Frames beyond it are sound past the end of the video.
std::int64_t audioFramesForVideo(const MuxPlan& plan);

}  // namespace mpeg1::mux
