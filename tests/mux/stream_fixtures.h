// Test helpers for the multiplexer: elementary streams read back into the records the encoders
// hand over, a reader of system streams, and a decoder buffer check that knows nothing of the
// plan.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audioenc/audio_stream_info.h"
#include "videoenc/picture_log.h"

namespace muxtest {

using Bytes = std::vector<std::uint8_t>;
using mpeg1::audioenc::AudioStreamInfo;
using mpeg1::videoenc::PictureLogEntry;

std::string tempPath(const std::string& leaf);
Bytes readBytes(const std::string& name);
void writeBytes(const std::string& name, const Bytes& bytes);
bool fileThere(const std::string& name);

// A video elementary stream's pictures in coding order, as the video encoder logs them: each
// with the sequence and group headers just before it.
struct VideoUnit {
  std::int32_t start, end;  // byte range in the stream
  std::int16_t displayNumber;
  char type;
};
std::vector<VideoUnit> videoUnits(const Bytes& m1v);
std::vector<PictureLogEntry> pictureLog(const std::vector<VideoUnit>& units);

// Layer II frames of an audio elementary stream.
struct AudioFrames {
  std::vector<std::int32_t> starts;  // byte offset of every frame
  std::int32_t end = 0;              // end of the last whole frame
  AudioStreamInfo info{};
};
AudioFrames audioFrames(const Bytes& mp2);
// Frames with valid headers and silent content: `frames` frames at the given rates, padded the
// way a constant bit rate stream is.
Bytes synthAudio(int frames, int sampleRate, int kbps, int channels);
// A stand-in video stream: a picture start code at the head of each unit, then filler bytes.
Bytes synthVideo(const std::vector<std::int32_t>& unitBytes);

// Everything a system stream holds, in file order.
struct Packet {
  std::uint8_t streamId;
  std::int64_t offset;         // of the start code
  std::int32_t payloadOffset;  // in the file
  std::int32_t payloadBytes;
  std::int64_t pts = -1, dts = -1;
  std::int32_t stdBytes = 0;  // buffer size the packet declares, 0 when none
  std::int32_t packScr = 0;   // SCR of the pack it belongs to
  std::int64_t packOffset = 0;
};
struct SystemStream {
  bool ok = false;
  std::string error;
  std::vector<std::int64_t> packOffsets;
  std::vector<std::int32_t> scrs;
  std::int32_t muxRate = 0;  // bytes per second
  std::int32_t videoBound = 0, audioBound = 0;  // system header's buffer bounds, bytes
  std::vector<Packet> packets;
  bool endCode = false;
};
SystemStream readSystemStream(const Bytes& mpg);
Bytes payloadOf(const Bytes& mpg, const SystemStream& s, std::uint8_t streamId);

// The decoder buffers as the standard's target decoder models them: bytes arrive at the mux rate
// from each pack's SCR, a picture leaves the video buffer at its DTS (or PTS) and an audio frame
// the audio buffer at its PTS, unstamped ones one period after the one before. Empty when the
// stream keeps every buffer within its size and no unit is needed before it has arrived.
std::string checkDecoderBuffers(const Bytes& mpg, int picturesPerSecond);

// Peer tools.
bool haveTool(const char* name);
// Runs a shell command; its output (stdout and stderr) and exit status.
int runCommand(const std::string& command, std::string* output);

}  // namespace muxtest
