// The system stream writer: packs and packets of the video and audio elementary streams,
// interleaved by which stream lags its planned byte rate more, in one MPEG-1 system stream.
#pragma once

#include <cstdint>

#include "mux/mux_plan.h"

namespace mpeg1::mux {

inline constexpr std::uint8_t kVideoStreamId = 0xE0;
inline constexpr std::uint8_t kAudioStreamId = 0xC0;
inline constexpr std::uint8_t kFillerStreamId = 0xBF;

// The bytes of the headers, as they are written.
void encodePackHeader(std::uint8_t out[kPackHeaderSize], std::int32_t scr, std::int32_t muxRate);
void encodeSystemHeader(std::uint8_t out[kSystemHeaderSize], std::int32_t muxRate,
                        std::int32_t videoBufferSize, std::int32_t audioBufferSize);
// A packet header for n payload bytes. PTS and DTS both 0: no time stamps; equal: the PTS only.
void encodePacketHeader(std::uint8_t out[kPacketHeaderSize], std::uint8_t streamId, std::int32_t n,
                        std::int32_t pts, std::int32_t dts, std::int32_t videoBufferSize,
                        std::int32_t audioBufferSize);

// Each writes to the plan's output file (the system header to `out`) and returns 0, or 2000
// when fewer bytes were written than asked.
Status writePackHeader(MuxPlan& plan, std::int32_t scr);
Status writeSystemHeader(platform::FileHandle out, std::int32_t muxRate,
                         std::int32_t videoBufferSize, std::int32_t audioBufferSize);
// Writes a packet of n bytes (at most 2048) from the plan's packet payload.
Status writePacket(MuxPlan& plan, std::uint8_t streamId, std::int32_t n, std::int32_t pts,
                   std::int32_t dts);
Status writeEndCode(MuxPlan& plan);

struct PacketStamps {
  std::int32_t pts;
  std::int32_t dts;
};
// The stamps of the first picture that starts among the `bytes` video bytes from offset `sent`,
// or 0 and 0 when none does.
PacketStamps videoPacketStamps(std::int32_t sent, std::int32_t bytes, const PictureLogEntry* log,
                               std::int16_t pictureCount);
// The number of the first audio frame that starts at or after byte `audioSent`, and its stamp,
// which stands as both PTS and DTS.
std::int64_t audioFrameIndex(const MuxPlan& plan, std::int32_t audioSent);
std::int32_t audioPacketStamp(const MuxPlan& plan, std::int32_t audioSent);

// Plans and writes the system stream from the two elementary stream files. Result 0, 2000 (a
// file could not be opened, read or written, or the streams cannot be multiplexed) or 5000.
Status multiplexStreams(const PictureLogEntry* log, std::int16_t pictureCount,
                        PictureRate pictureRate, const AudioStreamInfo& audioInfo,
                        const char* audioStreamName, const char* videoStreamName,
                        const char* systemStreamName);

}  // namespace mpeg1::mux
