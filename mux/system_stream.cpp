#include "mux/system_stream.h"

#include <algorithm>
#include <cstring>

namespace mpeg1::mux {

namespace {

using platform::FileHandle;
using platform::kNoFile;

inline constexpr std::int32_t kPackHeaderTicksTimesRate = 1080000;
inline constexpr std::int32_t kHeadersTicksTimesRate = 2700000;
inline constexpr std::int32_t kPacketHeaderTicksTimesRate = 1800000;  // 20 bytes
inline constexpr std::int32_t kStdSizeMax = 0x1FFF;                   // 13-bit field

// A 33-bit time stamp in five bytes behind a 4-bit prefix; bit 32 is always 0 here.
void putStamp(std::uint8_t* p, std::uint8_t prefix, std::int32_t stamp) {
  const auto v = static_cast<std::uint32_t>(stamp);
  p[0] = static_cast<std::uint8_t>(prefix | ((v >> 30) & 0x3) << 1 | 1);
  p[1] = static_cast<std::uint8_t>(v >> 22);
  p[2] = static_cast<std::uint8_t>(((v >> 15) & 0x7F) << 1 | 1);
  p[3] = static_cast<std::uint8_t>(v >> 7);
  p[4] = static_cast<std::uint8_t>((v & 0x7F) << 1 | 1);
}

// A 22-bit rate between markers.
void putRate(std::uint8_t* p, std::int32_t muxRate) {
  const auto v = static_cast<std::uint32_t>(muxRate / 50);
  p[0] = static_cast<std::uint8_t>(0x80 | ((v >> 15) & 0x7F));
  p[1] = static_cast<std::uint8_t>(v >> 7);
  p[2] = static_cast<std::uint8_t>((v & 0x7F) << 1 | 1);
}

std::int32_t stdUnits(std::int32_t bytes, std::int32_t unit) {
  std::int32_t units = (bytes + unit - 1) / unit;
  return std::clamp(units, std::int32_t{0}, kStdSizeMax);
}

// Writes of the system stream: a failure here is the disk's (full, or not writable), and is told
// apart from a failure to read the elementary streams.
Status writeAll(FileHandle f, const void* data, std::int32_t bytes) {
  return platform::fileWrite(f, data, bytes) == bytes ? kOk : kStatusSystemStreamNotWritten;
}

// Layer II frame bytes from a frame header, or 0 when these bytes are no such header.
std::int32_t layer2FrameBytes(const std::uint8_t h[3]) {
  static constexpr std::int32_t kKbps[16] = {0, 32, 48, 56, 64, 80, 96, 112,
                                             128, 160, 192, 224, 256, 320, 384, 0};
  static constexpr std::int32_t kRates[4] = {44100, 48000, 32000, 0};
  if (h[0] != 0xFF || (h[1] & 0xFE) != 0xFC) return 0;  // sync, MPEG-1, Layer II
  const std::int32_t kbps = kKbps[h[2] >> 4];
  const std::int32_t rate = kRates[(h[2] >> 2) & 0x3];
  if (kbps == 0 || rate == 0) return 0;
  return 144000 * kbps / rate + ((h[2] >> 1) & 1);
}

// The audio the stream carries: the audio file's bytes up to the frames of audioFramesForVideo,
// and where the last of those frames starts. The frames are found by their headers; where they
// cannot be followed, everything is sent.
struct AudioExtent {
  std::int32_t bytes;
  std::int32_t lastFrameStart;  // 0 when not known
};

AudioExtent audioToSend(const MuxPlan& plan, FileHandle file, std::int32_t fileBytes) {
  const std::int64_t frames = audioFramesForVideo(plan);
  std::int32_t offset = 0, lastStart = 0;
  for (std::int64_t k = 0; offset < fileBytes; ++k) {
    if (k >= frames) return {offset, lastStart};
    std::uint8_t header[3];
    if (platform::fileSeek(file, offset, platform::SeekFrom::Begin) != offset ||
        platform::fileRead(file, header, 3) != 3)
      return {fileBytes, 0};
    const std::int32_t bytes = layer2FrameBytes(header);
    if (bytes == 0) return {fileBytes, 0};
    lastStart = offset;
    offset += bytes;
  }
  return {fileBytes, offset == fileBytes ? lastStart : 0};
}

std::int32_t fileLength(FileHandle file) {
  const std::int32_t size = platform::fileSeek(file, 0, platform::SeekFrom::End);
  if (size < 0 || platform::fileSeek(file, 0, platform::SeekFrom::Begin) != 0) return -1;
  return size;
}

bool usableAudio(const AudioStreamInfo& info) {
  return info.sampleRate > 0 && info.channels > 0 && info.bitRatePerChannel > 0 &&
         std::int64_t{info.bitRatePerChannel} * info.channels * 144 < (std::int64_t{1} << 31);
}

// One run of the writer over the plan's open files.
class StreamWriter {
 public:
  explicit StreamWriter(MuxPlan& plan) : plan_(plan), R_(plan.muxRate) {}

  Status run(std::int32_t videoBytes, std::int32_t audioBytes, std::int32_t lastFrameStart) {
    videoBytes_ = videoBytes;
    audioBytes_ = audioBytes;
    lastFrameStart_ = lastFrameStart;
    std::int32_t latest = 0;
    for (std::int32_t i = 0; i < plan_.pictureCount; ++i) {
      if (plan_.pictures[i].pts >= latest) {
        latest = plan_.pictures[i].pts;
        lastShownStart_ = plan_.pictures[i].startOffset;
      }
    }
    if (Status st = writePackHeader(plan_, 0)) return st;
    if (Status st = writeSystemHeader(plan_.outputFile, R_, plan_.video.bufferSize,
                                      plan_.audio.bufferSize))
      return st;
    scr_ = kHeadersTicksTimesRate / R_;

    const std::int32_t prefill = plan_.video.prefillPackets + plan_.audio.prefillPackets;
    for (std::int32_t i = 0; i < prefill; ++i) {
      const bool audio = prefillPacketIsAudio(plan_, i);
      if (!audio && !videoLeft()) continue;
      if (Status st = packHeaderRule()) return st;
      if (Status st = audio ? sendAudio() : sendVideo()) return st;
    }
    // The regular schedule. Once the video is out, the audio that belongs to its time follows
    // at the same pace, filler standing in for the video so that the mux rate stays fixed.
    while (videoLeft() || audioLeft()) {
      if (Status st = packHeaderRule()) return st;
      const std::int64_t t = std::int64_t{scr_} - plan_.startDelay;
      const std::int64_t audioNeed =
          t * plan_.audio.rate / kTicksPerSecond + plan_.audio.prefillBytes - audioSent_;
      const std::int64_t videoNeed =
          t * plan_.video.rate / kTicksPerSecond + plan_.video.prefillBytes - videoPaced_;
      Status st;
      if (audioNeed < videoNeed) {
        if (videoLeft()) {
          st = sendVideo();
        } else {
          st = sendFiller(0);
          videoPaced_ += kPayloadSize;
        }
      } else {
        st = sendAudio();
      }
      if (st) return st;
    }
    return writeEndCode(plan_);
  }

 private:
  bool videoLeft() const { return !videoEnded_ && videoSent_ < videoBytes_; }
  bool audioLeft() const { return !audioEnded_ && audioSent_ < audioBytes_; }

  Status packHeaderRule() {
    if (packetNumber_ % 4 != 0) return kOk;
    if (Status st = writePackHeader(plan_, scr_)) return st;
    scr_ += kPackHeaderTicksTimesRate / R_;
    return kOk;
  }

  void packetSent(std::int32_t n) {
    ++packetNumber_;
    scr_ += static_cast<std::int32_t>((std::int64_t{n} * kTicksPerSecond + kPacketHeaderTicksTimesRate) / R_);
  }

  Status sendVideo() {
    // The picture shown last starts a packet of its own, so that it is stamped: readers take
    // the video's length from its stamp. At the end small pictures would otherwise share one
    // packet, stamped with the first of them.
    std::int32_t want = kPayloadSize;
    if (lastShownStart_ > videoSent_ && lastShownStart_ - videoSent_ < want)
      want = lastShownStart_ - videoSent_;
    const std::int32_t n = platform::fileRead(plan_.videoFile, packetPayload(plan_), want);
    if (n < 0) return kStatusFileError;
    if (n == 0) {  // shorter than it was: what there was has been sent
      videoEnded_ = true;
      return kOk;
    }
    const PacketStamps s = videoPacketStamps(videoSent_, n, plan_.pictures, plan_.pictureCount);
    if (Status st = writePacket(plan_, kVideoStreamId, n, s.pts, s.dts)) return st;
    videoSent_ += n;
    videoPaced_ += n;
    packetSent(n);
    return kOk;
  }

  Status sendAudio() {
    const std::int32_t stamp = audioPacketStamp(plan_, audioSent_);
    std::int32_t n = 0;
    if (audioLeft()) {
      // The last frame, like the last picture, starts a packet so that it is stamped.
      std::int32_t want = std::min<std::int32_t>(kPayloadSize, audioBytes_ - audioSent_);
      if (lastFrameStart_ > audioSent_ && lastFrameStart_ - audioSent_ < want)
        want = lastFrameStart_ - audioSent_;
      n = platform::fileRead(plan_.audioFile, packetPayload(plan_), want);
    }
    if (n > 0) {
      // A packet cut short before the last frame may hold no frame start at all; the stamp
      // then belongs to the next packet.
      const bool frameStarts = audioFrameIndex(plan_, audioSent_ + n) > audioFrameIndex(plan_, audioSent_);
      const std::int32_t pts = frameStarts ? stamp : 0;
      if (Status st = writePacket(plan_, kAudioStreamId, n, pts, pts)) return st;
      audioSent_ += n;
      packetSent(n);
      return kOk;
    }
    // The audio has ended (or cannot be read): its turns keep their time with filler.
    audioEnded_ = true;
    if (Status st = sendFiller(stamp)) return st;
    audioSent_ += kPayloadSize;
    return kOk;
  }

  Status sendFiller(std::int32_t stamp) {
    std::memset(packetPayload(plan_), 0xFF, kPayloadSize);
    if (Status st = writePacket(plan_, kFillerStreamId, kPayloadSize, stamp, stamp)) return st;
    packetSent(kPayloadSize);
    return kOk;
  }

  MuxPlan& plan_;
  const std::int32_t R_;
  std::int32_t videoBytes_ = 0, audioBytes_ = 0;
  std::int32_t scr_ = 0;
  std::int32_t packetNumber_ = 1;
  std::int32_t videoSent_ = 0, audioSent_ = 0;
  std::int64_t videoPaced_ = 0;  // video bytes, and the filler sent in the video's turns
  std::int32_t lastShownStart_ = 0;
  std::int32_t lastFrameStart_ = 0;
  bool videoEnded_ = false, audioEnded_ = false;
};

Status openAndWrite(MuxPlan& plan, const char* audioName, const char* videoName,
                    const char* systemName, bool& created) {
  plan.audioFile = platform::fileOpenRead(audioName);
  plan.videoFile = platform::fileOpenRead(videoName);
  if (plan.audioFile == kNoFile || plan.videoFile == kNoFile) return kStatusFileError;
  const std::int32_t videoBytes = fileLength(plan.videoFile);
  const std::int32_t audioFileBytes = fileLength(plan.audioFile);
  if (videoBytes < 0 || audioFileBytes < 0) return kStatusFileError;
  const AudioExtent audio = audioToSend(plan, plan.audioFile, audioFileBytes);
  if (platform::fileSeek(plan.audioFile, 0, platform::SeekFrom::Begin) != 0) return kStatusFileError;
  plan.outputFile = platform::fileCreate(systemName);
  if (plan.outputFile == kNoFile) return kStatusSystemStreamNotWritten;
  created = true;
  StreamWriter writer(plan);
  const Status st = writer.run(videoBytes, audio.bytes, audio.lastFrameStart);
  // The close writes what the system still holds: a full disk may show only here.
  const bool closed = platform::fileClose(plan.outputFile);
  plan.outputFile = kNoFile;
  if (st == kOk && !closed) return kStatusSystemStreamNotWritten;
  return st;
}

}  // namespace

void encodePackHeader(std::uint8_t out[kPackHeaderSize], std::int32_t scr, std::int32_t muxRate) {
  out[0] = 0x00;
  out[1] = 0x00;
  out[2] = 0x01;
  out[3] = 0xBA;
  putStamp(out + 4, 0x20, scr);
  putRate(out + 9, muxRate);
}

void encodeSystemHeader(std::uint8_t out[kSystemHeaderSize], std::int32_t muxRate,
                        std::int32_t videoBufferSize, std::int32_t audioBufferSize) {
  out[0] = 0x00;
  out[1] = 0x00;
  out[2] = 0x01;
  out[3] = 0xBB;
  out[4] = 0x00;
  out[5] = kSystemHeaderSize - 6;
  putRate(out + 6, muxRate);
  out[9] = 0x06;   // audio bound 1, fixed rate, not constrained
  out[10] = 0xE1;  // audio and video locked to the system clock, video bound 1
  out[11] = 0xFF;
  const std::int32_t audioUnits = stdUnits(audioBufferSize, 128);
  out[12] = kAudioStreamId;
  out[13] = static_cast<std::uint8_t>(0xC0 | audioUnits >> 8);
  out[14] = static_cast<std::uint8_t>(audioUnits);
  const std::int32_t videoUnits = stdUnits(videoBufferSize, 1024);
  out[15] = kVideoStreamId;
  out[16] = static_cast<std::uint8_t>(0xE0 | videoUnits >> 8);
  out[17] = static_cast<std::uint8_t>(videoUnits);
}

void encodePacketHeader(std::uint8_t out[kPacketHeaderSize], std::uint8_t streamId, std::int32_t n,
                        std::int32_t pts, std::int32_t dts, std::int32_t videoBufferSize,
                        std::int32_t audioBufferSize) {
  out[0] = 0x00;
  out[1] = 0x00;
  out[2] = 0x01;
  out[3] = streamId;
  const std::int32_t length = n + kPacketHeaderSize - 6;
  out[4] = static_cast<std::uint8_t>(length >> 8);
  out[5] = static_cast<std::uint8_t>(length);
  const int stampBytes = (pts == 0 && dts == 0) ? 1 : (pts == dts ? 5 : 10);
  const int stuffing = kPacketHeaderSize - 6 - 2 - stampBytes;
  std::uint8_t* p = out + 6;
  std::memset(p, 0xFF, static_cast<std::size_t>(stuffing));
  p += stuffing;
  if (streamId == kVideoStreamId) {
    const std::int32_t units = stdUnits(videoBufferSize, 1024);
    p[0] = static_cast<std::uint8_t>(0x60 | units >> 8);
    p[1] = static_cast<std::uint8_t>(units);
  } else if (streamId == kAudioStreamId) {
    const std::int32_t units = stdUnits(audioBufferSize, 128);
    p[0] = static_cast<std::uint8_t>(0x40 | units >> 8);
    p[1] = static_cast<std::uint8_t>(units);
  } else {
    p[0] = p[1] = 0x00;
  }
  p += 2;
  if (stampBytes == 1) {
    p[0] = 0x0F;
  } else if (stampBytes == 5) {
    putStamp(p, 0x20, pts);
  } else {
    putStamp(p, 0x30, pts);
    putStamp(p + 5, 0x10, dts);
  }
}

Status writePackHeader(MuxPlan& plan, std::int32_t scr) {
  std::uint8_t header[kPackHeaderSize];
  encodePackHeader(header, scr, plan.muxRate);
  return writeAll(plan.outputFile, header, kPackHeaderSize);
}

Status writeSystemHeader(platform::FileHandle out, std::int32_t muxRate,
                         std::int32_t videoBufferSize, std::int32_t audioBufferSize) {
  std::uint8_t header[kSystemHeaderSize];
  encodeSystemHeader(header, muxRate, videoBufferSize, audioBufferSize);
  return writeAll(out, header, kSystemHeaderSize);
}

Status writePacket(MuxPlan& plan, std::uint8_t streamId, std::int32_t n, std::int32_t pts,
                   std::int32_t dts) {
  n = std::clamp(n, std::int32_t{0}, kPayloadSize);
  encodePacketHeader(plan.packetBuffer, streamId, n, pts, dts, plan.video.bufferSize,
                     plan.audio.bufferSize);
  // The header sits right before the payload, so the packet goes out in one write.
  return writeAll(plan.outputFile, plan.packetBuffer, kPacketHeaderSize + n);
}

Status writeEndCode(MuxPlan& plan) {
  static constexpr std::uint8_t kEndCode[4] = {0x00, 0x00, 0x01, 0xB9};
  return writeAll(plan.outputFile, kEndCode, 4);
}

PacketStamps videoPacketStamps(std::int32_t sent, std::int32_t bytes, const PictureLogEntry* log,
                               std::int16_t pictureCount) {
  // Offsets rise in log order, so the first picture starting at or after `sent` is found by
  // bisection.
  const PictureLogEntry* end = log + std::max<std::int16_t>(pictureCount, 0);
  const PictureLogEntry* e = std::lower_bound(
      log, end, sent, [](const PictureLogEntry& x, std::int32_t s) { return x.startOffset < s; });
  if (e == end || e->startOffset - sent >= bytes) return {0, 0};
  return {e->pts, e->dts};
}

std::int64_t audioFrameIndex(const MuxPlan& plan, std::int32_t audioSent) {
  const double b = plan.audioFrameBytes;
  return static_cast<std::int64_t>((audioSent + b - kStartSlack) / b);
}

std::int32_t audioPacketStamp(const MuxPlan& plan, std::int32_t audioSent) {
  return audioFrameStamp(plan, audioFrameIndex(plan, audioSent));
}

Status multiplexStreams(const PictureLogEntry* log, std::int16_t pictureCount,
                        PictureRate pictureRate, const AudioStreamInfo& audioInfo,
                        const char* audioStreamName, const char* videoStreamName,
                        const char* systemStreamName) {
  // The rate fit needs two decoding times; the clock needs a picture rate the video stream can
  // declare (so that 32,767 pictures' stamps fit 32 bits) and an audio rate.
  if (!log || pictureCount < 2 || !videoenc::declarable(pictureRate) ||
      !usableAudio(audioInfo) || !audioStreamName || !videoStreamName || !systemStreamName)
    return kStatusFileError;
  MuxPlan* plan = nullptr;
  if (Status st = createMuxPlan(log, pictureCount, pictureRate, audioInfo, &plan)) return st;
  // Refused when its rate or its buffers do not fit the headers' fields.
  Status st = runMuxPlan(*plan);
  bool created = false;
  if (st == kOk) st = openAndWrite(*plan, audioStreamName, videoStreamName, systemStreamName, created);
  closeMuxPlan(plan);
  // A system stream cut short where the failure met it would pass for a whole one; only the
  // file this call created goes, never one that was there and never opened.
  if (st != kOk && created) platform::fileDelete(systemStreamName);
  return st;
}

}  // namespace mpeg1::mux
