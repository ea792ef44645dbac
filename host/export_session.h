// The state of one export through the request record: a copy of the settings followed by the
// session. The stages of every encoder take it as their argument.
#pragma once

#include <cstdint>

#include "mpeg1plugin/plugin.h"
#include "audioenc/audio_stream_info.h"
#include "platform/platform.h"
#include "videoenc/picture_log.h"
#include "videoenc/picture_rate.h"

namespace mpeg1 {

namespace videoenc {
struct VideoEncoder;
}  // namespace videoenc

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
  videoenc::VideoEncoder* videoEncoder;
  audioenc::AudioStreamInfo audioInfo;
  videoenc::PictureLogEntry* pictureLog;
  std::uint8_t* planeY;
  std::uint8_t* planeCb;
  std::uint8_t* planeCr;
  StreamLayout streamLayout;
  std::int32_t announcedFrames;
  // Beyond the record as the stages know it: the picture rate the video stream declares (one of
  // the eight), which the multiplexer times the system stream by; the rate of the host's frames,
  // which is another when the host's cannot be declared; and the host frames taken so far. Each
  // host frame is coded as the declared rate's pictures that fall in its time: once when the
  // two rates agree, repeated below the declared rate, dropped now and then above it.
  videoenc::PictureRate pictureRate;
  videoenc::PictureRate hostRate;
  std::int32_t hostFrames;
  // What the video encoder predicts from (the profile's Prediction key).
  std::int16_t prediction;
  // The video encoder's threads (the profile's Threads key; 0: one per processor).
  std::int32_t threads;
};

// The session block: the settings copy, then the session.
struct SessionBlock {
  ExportSettings settings;
  ExportSession session;
};

}  // namespace mpeg1
