// The state of one export through the request record: a copy of the settings followed by the
// session. The stages of every encoder take it as their argument.
#pragma once

#include <cstdint>

#include "mpeg1plugin/plugin.h"
#include "platform/platform.h"

namespace mpeg1 {

namespace videoenc {
class VideoEncoder;
struct PictureLogEntry;
}  // namespace videoenc

// The audio stream's parameters that the audio stage leaves for the multiplexer.
struct AudioStreamInfo {
  std::int16_t level;              // input: 1..10, from the export's motion setting
  std::int32_t frameCount;         // audio frames written
  std::int32_t sampleRate;         // 32000, 44100 or 48000
  std::int16_t channels;           // 1 or 2
  std::int32_t bitRatePerChannel;  // 32000, 96000 or 192000
};
static_assert(sizeof(AudioStreamInfo) == 20, "AudioStreamInfo is 20 bytes");

struct StreamLayout {
  std::uint8_t reserved[64];
  std::int16_t videoStreams;
  std::int16_t audioStreams;
};

struct ExportSession {
  char videoStreamName[256];   // the target name until the output names are made
  char audioStreamName[256];   // replaced by the first audio piece's name
  char systemStreamName[256];
  char audioNamePattern[256];  // one integer field: the audio piece number
  void* parentWindow;
  platform::FileHandle videoFile;
  std::uint8_t quiet;             // the request's flags & 0x4
  std::uint8_t withAudio;
  std::uint8_t keepVideoStream;
  std::uint8_t keepAudioStream;   // never set
  std::uint8_t makeSystemStream;
  std::int16_t audioPieceCount;
  std::int16_t stage;             // 0 created, 3 layout accepted, 4 failed or multiplexed
  std::int16_t width, height;
  std::int16_t codedWidth, codedHeight;
  std::int16_t pictureCount;
  std::int16_t frameIndex;
  std::int16_t motionMode;        // the settings' 1..100 scale
  std::int16_t quality;           // the settings' 1..100 scale
  std::int32_t picturesPerSecond; // the picture rate the video stream declares
  videoenc::VideoEncoder* videoEncoder;
  AudioStreamInfo audioInfo;
  videoenc::PictureLogEntry* pictureLog;
  std::uint8_t* planeY;
  std::uint8_t* planeCb;
  std::uint8_t* planeCr;
  StreamLayout streamLayout;
  std::int32_t announcedFrames;
};

// The session block: the settings copy, then the session.
struct SessionBlock {
  ExportSettings settings;
  ExportSession session;
};

}  // namespace mpeg1
