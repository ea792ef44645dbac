#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/memory.h"
#include "mux/system_stream.h"
#include "tests/mux/stream_fixtures.h"

using namespace mpeg1;
using namespace mpeg1::mux;
using namespace muxtest;

namespace {

Bytes bytesOf(const std::uint8_t* p, std::size_t n) { return Bytes(p, p + n); }

// Coding order of I B B P B B P ..., the last anchor closing the sequence.
std::vector<int> ibbpOrder(int n) {
  std::vector<int> order{0};
  for (int anchor = 3; order.size() < static_cast<std::size_t>(n); anchor += 3) {
    const int a = anchor < n ? anchor : n - 1;
    order.push_back(a);
    for (int b = anchor - 2; b < a; ++b) order.push_back(b);
  }
  return order;
}

// Elementary streams on disk and the log the video encoder would have handed over.
struct Streams {
  std::string video, audio, system;
  std::vector<PictureLogEntry> log;
  AudioStreamInfo info{};
  Bytes videoBytes, audioBytes;

  Streams(const std::string& name, const std::vector<std::int32_t>& sizesByType, int pictures,
          int sampleRate, int kbps, int audioFrameCount)
      : video(tempPath(name + ".m1v")), audio(tempPath(name + ".mp2")), system(tempPath(name + ".mpg")) {
    const std::vector<int> order = ibbpOrder(pictures);
    std::vector<std::int32_t> sizes;
    int shown = -1;
    for (std::size_t j = 0; j < order.size(); ++j) {
      // I pictures take the first size, P the second, B the third. An anchor is shown after
      // every picture coded before it.
      const int d = order[j];
      const int kind = d % 12 == 0 ? 0 : d > shown ? 1 : 2;
      shown = std::max(shown, d);
      sizes.push_back(sizesByType[kind]);
      PictureLogEntry e{};
      e.displayNumber = static_cast<std::int16_t>(d);
      e.pictureType = kind == 0 ? 'I' : kind == 1 ? 'P' : 'B';
      e.codedBytes = sizesByType[kind];
      log.push_back(e);
    }
    videoBytes = synthVideo(sizes);
    audioBytes = synthAudio(audioFrameCount, sampleRate, kbps, 2);
    writeBytes(video, videoBytes);
    writeBytes(audio, audioBytes);
    std::remove(system.c_str());
    info = audioFrames(audioBytes).info;
  }
  ~Streams() {
    std::remove(video.c_str());
    std::remove(audio.c_str());
    std::remove(system.c_str());
  }
  Status mux(int pps = 24) {
    return multiplexStreams(log.data(), static_cast<std::int16_t>(log.size()),
                            static_cast<std::int16_t>(pps), info, audio.c_str(), video.c_str(),
                            system.c_str());
  }
};

}  // namespace

TEST(SystemStreamBytes, HeadersAndStamps) {
  std::uint8_t b[kPacketHeaderSize];
  encodePackHeader(b, 0, 176400);
  EXPECT_EQ(bytesOf(b, 12), (Bytes{0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x1B, 0x91}));
  encodePackHeader(b, 37500, 176400);
  EXPECT_EQ(bytesOf(b, 12), (Bytes{0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x03, 0x24, 0xF9, 0x80, 0x1B, 0x91}));
  encodePackHeader(b, 0x7FFFFFFF, 176400);  // SCR bits 31..30 land in byte 4
  EXPECT_EQ(bytesOf(b + 4, 5), (Bytes{0x23, 0xFF, 0xFF, 0xFF, 0xFF}));

  std::uint8_t s[kSystemHeaderSize];
  encodeSystemHeader(s, 176400, 40960, 8192);
  EXPECT_EQ(bytesOf(s, 18), (Bytes{0x00, 0x00, 0x01, 0xBB, 0x00, 0x0C, 0x80, 0x1B, 0x91, 0x06, 0xE1,
                                   0xFF, 0xC0, 0xC0, 0x40, 0xE0, 0xE0, 0x28}));
  encodeSystemHeader(s, 176400, 40961, 8193);  // sizes round up to whole units
  EXPECT_EQ(bytesOf(s + 13, 5), (Bytes{0xC0, 0x41, 0xE0, 0xE0, 0x29}));

  struct Case {
    std::uint8_t id;
    int n, pts, dts;
    Bytes expected;
  } cases[] = {
      // A full video packet with no picture starting in it.
      {0xE0, 2048, 0, 0,
       {0, 0, 1, 0xE0, 0x08, 0x0E, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0x60, 0x28, 0x0F}},
      // A PTS only.
      {0xC0, 2048, 3750, 3750,
       {0, 0, 1, 0xC0, 0x08, 0x0E, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x40, 0x40, 0x21,
        0x00, 0x01, 0x1D, 0x4D}},
      // PTS and DTS.
      {0xE0, 100, 20250, 12750,
       {0, 0, 1, 0xE0, 0x00, 0x72, 0xFF, 0xFF, 0x60, 0x28, 0x31, 0x00, 0x01, 0x9E, 0x35, 0x11,
        0x00, 0x01, 0x63, 0x9D}},
      // Filler: no buffer size.
      {0xBF, 2048, 0, 0,
       {0, 0, 1, 0xBF, 0x08, 0x0E, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0x00, 0x00, 0x0F}},
  };
  for (const Case& c : cases) {
    encodePacketHeader(b, c.id, c.n, c.pts, c.dts, 40960, 8192);
    EXPECT_EQ(bytesOf(b, 20), c.expected) << int(c.id) << " " << c.pts;
  }
}

TEST(VideoPacketStamps, FirstPictureStartingInThePacket) {
  std::vector<PictureLogEntry> log(4);
  const int starts[] = {0, 2048, 2100, 6144};
  for (int i = 0; i < 4; ++i) {
    log[i].startOffset = starts[i];
    log[i].pts = 1000 * (i + 1);
    log[i].dts = 1000 * (i + 1) - 10 * (i == 0);
  }
  struct Case {
    int sent, bytes, pts, dts;
  } cases[] = {
      {0, 2048, 1000, 990},     // picture 1 starts exactly at s + 2048: not in this packet
      {2048, 2048, 2000, 2000},  // two start here; the first gives the stamps
      {4096, 2048, 0, 0},        // none starts in [4096, 6144)
      {6144, 10, 4000, 4000},
      {6000, 144, 0, 0},         // a short packet ends before 6144
      {8192, 2048, 0, 0},
  };
  for (const Case& c : cases) {
    const PacketStamps s = videoPacketStamps(c.sent, c.bytes, log.data(), 4);
    EXPECT_EQ(s.pts, c.pts) << c.sent;
    EXPECT_EQ(s.dts, c.dts) << c.sent;
  }
}

TEST(AudioPacketStamp, FirstFrameAtOrAfterThePacket) {
  std::vector<PictureLogEntry> log(5);
  MuxPlan* plan = nullptr;
  AudioStreamInfo a{};
  a.sampleRate = 48000;
  a.channels = 2;
  a.bitRatePerChannel = 96000;  // 576-byte frames every 2160 ticks
  ASSERT_EQ(createMuxPlan(log.data(), 5, 24, a, &plan), kOk);
  planAudio(*plan);
  plan->startDelay = 10000;
  struct Case {
    int sent, stamp;
  } cases[] = {
      {0, 10000},            // frame 0: with the first picture, at the delay
      {1, 10000 + 2160},     // frame 0 began before this packet
      {576, 10000 + 2160},   // frame 1 begins at byte 576
      {577, 10000 + 4320},
      {2048, 10000 + 4 * 2160},
  };
  for (const Case& c : cases) EXPECT_EQ(audioPacketStamp(*plan, c.sent), c.stamp) << c.sent;
  // The first picture is shown at the delay whatever the picture rate, and so is the sound.
  for (const PictureRate rate : {PictureRate{30}, PictureRate{24000, 1001}, PictureRate{60}}) {
    plan->pictureRate = rate;
    EXPECT_EQ(audioPacketStamp(*plan, 0), 10000);
  }
  closeMuxPlan(plan);
}

TEST(MultiplexStreams, PacketScheduleAndClock) {
  // Equal pictures of 5278 bytes at 24 per second and 384 kbit/s audio give 176400 bytes/s.
  Streams st("clock", {5278, 5278, 5278}, 48, 48000, 384, 90);
  ASSERT_EQ(st.mux(), kOk);
  const Bytes mpg = readBytes(st.system);
  const SystemStream s = readSystemStream(mpg);
  ASSERT_TRUE(s.ok) << s.error;
  ASSERT_EQ(s.muxRate, 176400);
  EXPECT_TRUE(s.endCode);
  // One pack header at SCR 0, then the system header; packets follow.
  ASSERT_GE(s.packOffsets.size(), 2u);
  EXPECT_EQ(s.packOffsets[0], 0);
  EXPECT_EQ(s.scrs[0], 0);
  EXPECT_EQ(mpg[12 + 3], 0xBB);
  EXPECT_EQ(s.packets[0].offset, 30);
  // Pack headers before packets 4, 8, 12, ...; SCR from 15, 1055 per full packet, 6 per pack.
  std::int32_t scr = 15;
  std::size_t pack = 1;
  for (std::size_t i = 0; i < s.packets.size(); ++i) {
    const int number = static_cast<int>(i) + 1;
    const Packet& k = s.packets[i];
    if (number % 4 == 0) {
      ASSERT_LT(pack, s.packOffsets.size());
      EXPECT_EQ(s.packOffsets[pack], k.offset - 12) << number;
      EXPECT_EQ(s.scrs[pack], scr) << number;
      ++pack;
      scr += 6;
    }
    EXPECT_EQ(k.packScr, s.scrs[pack - 1]);
    const int n = (mpg[k.offset + 4] << 8 | mpg[k.offset + 5]) - 14;
    EXPECT_EQ(k.offset + 20 + n, k.payloadOffset + k.payloadBytes);
    if (k.streamId == 0xBF) {
      EXPECT_EQ(n, 2048);
    }
    scr += n == 2048 ? 1055 : (n * 90000 + 1800000) / 176400;
  }
  EXPECT_EQ(pack, s.packOffsets.size());
  // The prefill: the first video packet, the audio's, then the rest of the video's, so that a
  // prober reading only the start of a long stream finds both streams.
  ASSERT_GE(s.packets.size(), 6u);
  EXPECT_EQ(s.packets[0].streamId, 0xE0);
  std::size_t afterAudio = 1;
  while (afterAudio < s.packets.size() && s.packets[afterAudio].streamId == 0xC0) ++afterAudio;
  EXPECT_GE(afterAudio, 2u);
  EXPECT_EQ(s.packets[afterAudio].streamId, 0xE0);
  EXPECT_EQ(s.packets[afterAudio + 1].streamId, 0xE0);
  // Both streams whole, buffer fields those of the system header.
  EXPECT_EQ(payloadOf(mpg, s, 0xE0), st.videoBytes);
  EXPECT_EQ(payloadOf(mpg, s, 0xC0), Bytes(st.audioBytes.begin(), st.audioBytes.begin() + 84 * 1152));
  for (const Packet& k : s.packets) {
    if (k.streamId == 0xE0) {
      EXPECT_EQ(k.stdBytes, s.videoBound);
    } else if (k.streamId == 0xC0) {
      EXPECT_EQ(k.stdBytes, s.audioBound);
    }
  }
  EXPECT_EQ(checkDecoderBuffers(mpg, 24), "");
}

TEST(MultiplexStreams, StampsOfPicturesAndAudio) {
  Streams st("stamps", {24000, 5000, 1500}, 60, 44100, 192, 100);
  ASSERT_EQ(st.mux(), kOk);
  const Bytes mpg = readBytes(st.system);
  const SystemStream s = readSystemStream(mpg);
  ASSERT_TRUE(s.ok) << s.error;
  const std::vector<VideoUnit> units = videoUnits(st.videoBytes);
  std::int64_t at = 0;
  std::int64_t lastDts = -1, lastAudio = -1, audioAt = 0;
  const AudioFrames frames = audioFrames(st.audioBytes);
  bool firstVideo = true;
  for (const Packet& k : s.packets) {
    if (k.streamId == 0xC0) {
      // An audio packet is stamped when a frame starts in it, and the stamps rise.
      bool starts = false;
      for (std::int32_t f : frames.starts) starts |= f >= audioAt && f < audioAt + k.payloadBytes;
      audioAt += k.payloadBytes;
      EXPECT_EQ(k.pts >= 0, starts) << audioAt;
      if (k.pts >= 0) {
        EXPECT_GT(k.pts, lastAudio);
        lastAudio = k.pts;
      }
      continue;
    }
    if (k.streamId != 0xE0) continue;
    const PictureLogEntry* first = nullptr;
    for (std::size_t u = 0; u < units.size(); ++u)
      if (units[u].start >= at && units[u].start < at + k.payloadBytes) {
        first = &st.log[u];
        break;
      }
    at += k.payloadBytes;
    if (!first) {
      EXPECT_EQ(k.pts, -1);
      continue;
    }
    ASSERT_GE(k.pts, 0);
    EXPECT_LE(k.dts, k.pts);
    EXPECT_GT(k.dts, lastDts);
    lastDts = k.dts;
    // Only anchors are decoded ahead of their display: B pictures carry the PTS alone.
    const std::uint8_t flags = mpg[k.payloadOffset - (k.pts == k.dts ? 5 : 10)];
    EXPECT_EQ(flags & 0xF0, first->pictureType == 'B' ? 0x20 : 0x30);
    if (firstVideo) {
      EXPECT_EQ(k.dts, k.pts - 3750);
    }
    firstVideo = false;
  }
  // No stamp lies before the clock reaches the packet that carries it... minus the prefill:
  // the first picture is decoded after the stream has started.
  EXPECT_GT(s.packets[0].dts, s.packets[0].packScr);
  EXPECT_EQ(checkDecoderBuffers(mpg, 24), "");
}

TEST(MultiplexStreams, DecoderBuffersHoldForVariedStreams) {
  struct Case {
    const char* name;
    std::vector<std::int32_t> sizes;
    int pictures, pps, sampleRate, kbps;
  } cases[] = {
      {"flat", {3000, 3000, 3000}, 72, 24, 44100, 192},
      {"bigI", {60000, 8000, 2000}, 96, 25, 48000, 384},
      {"tinyB", {9000, 4000, 200}, 120, 30, 44100, 64},
      {"lowRate", {1500, 400, 150}, 60, 24, 32000, 64},
      {"highRate", {120000, 40000, 15000}, 60, 30, 48000, 384},
      {"fast", {20000, 6000, 3000}, 120, 60, 48000, 192},
      {"pal50", {20000, 6000, 3000}, 100, 50, 44100, 384},
  };
  for (const Case& c : cases) {
    const int frames = c.pictures * c.sampleRate / c.pps / 1152 + 2;
    Streams st(c.name, c.sizes, c.pictures, c.sampleRate, c.kbps, frames);
    ASSERT_EQ(st.mux(c.pps), kOk) << c.name;
    const Bytes mpg = readBytes(st.system);
    const SystemStream s = readSystemStream(mpg);
    ASSERT_TRUE(s.ok) << c.name << ": " << s.error;
    EXPECT_EQ(payloadOf(mpg, s, 0xE0), st.videoBytes) << c.name;
    EXPECT_EQ(checkDecoderBuffers(mpg, c.pps), "") << c.name;
    for (std::size_t i = 1; i < s.scrs.size(); ++i) EXPECT_GT(s.scrs[i], s.scrs[i - 1]) << c.name;
  }
}

TEST(MultiplexStreams, ShortAudioIsFollowedByFiller) {
  // 2 s of pictures, 0.5 s of audio.
  Streams st("short", {12000, 4000, 2000}, 48, 44100, 192, 19);
  ASSERT_EQ(st.mux(), kOk);
  const Bytes mpg = readBytes(st.system);
  const SystemStream s = readSystemStream(mpg);
  ASSERT_TRUE(s.ok) << s.error;
  EXPECT_EQ(payloadOf(mpg, s, 0xE0), st.videoBytes);
  EXPECT_EQ(payloadOf(mpg, s, 0xC0), st.audioBytes);
  std::size_t firstFiller = s.packets.size(), fillers = 0, videoAfter = 0;
  for (std::size_t i = 0; i < s.packets.size(); ++i) {
    if (s.packets[i].streamId == 0xBF) {
      firstFiller = std::min(firstFiller, i);
      ++fillers;
      EXPECT_EQ(s.packets[i].payloadBytes, 2048 + 14);  // all private data to a reader
    } else if (i > firstFiller) {
      EXPECT_EQ(s.packets[i].streamId, 0xE0);
      ++videoAfter;
    }
  }
  EXPECT_GT(fillers, 5u);
  EXPECT_GT(videoAfter, 5u);
  EXPECT_EQ(s.packets.back().streamId, 0xE0);
}

TEST(MultiplexStreams, LongAudioIsCutAtTheVideosLength) {
  // 2 s of pictures, 4 s of audio: 77 frames of 44.1 kHz sound are kept, whole.
  Streams st("long", {12000, 4000, 2000}, 48, 44100, 192, 154);
  ASSERT_EQ(st.mux(), kOk);
  const Bytes mpg = readBytes(st.system);
  const SystemStream s = readSystemStream(mpg);
  ASSERT_TRUE(s.ok) << s.error;
  const AudioFrames f = audioFrames(st.audioBytes);
  const Bytes sent = payloadOf(mpg, s, 0xC0);
  EXPECT_EQ(sent, Bytes(st.audioBytes.begin(), st.audioBytes.begin() + f.starts[77]));
  EXPECT_EQ(payloadOf(mpg, s, 0xE0), st.videoBytes);
  // The sound's tail after the last video packet keeps pace, filler in the video's turns.
  std::size_t lastVideo = 0;
  for (std::size_t i = 0; i < s.packets.size(); ++i)
    if (s.packets[i].streamId == 0xE0) lastVideo = i;
  int audioAfter = 0;
  for (std::size_t i = lastVideo + 1; i < s.packets.size(); ++i) audioAfter += s.packets[i].streamId == 0xC0;
  EXPECT_GT(audioAfter, 0);
  EXPECT_EQ(s.packets.back().streamId, 0xC0);
  EXPECT_EQ(checkDecoderBuffers(mpg, 24), "");
}

TEST(MultiplexStreams, VideoThatFitsInThePrefillStillGetsItsAudio) {
  Streams st("tiny", {900, 300, 100}, 6, 48000, 192, 20);
  ASSERT_EQ(st.mux(), kOk);
  const Bytes mpg = readBytes(st.system);
  const SystemStream s = readSystemStream(mpg);
  ASSERT_TRUE(s.ok) << s.error;
  EXPECT_EQ(payloadOf(mpg, s, 0xE0), st.videoBytes);
  // 0.25 s of pictures: 11 frames of 24 ms begin within it.
  const AudioFrames f = audioFrames(st.audioBytes);
  EXPECT_EQ(payloadOf(mpg, s, 0xC0), Bytes(st.audioBytes.begin(), st.audioBytes.begin() + f.starts[11]));
}

TEST(MultiplexStreams, BytesAfterTheLastPictureAreSent) {
  // A sequence end code behind the last logged picture, the last picture ending on a packet.
  Streams st("endcode", {2048, 2048, 2048}, 10, 44100, 192, 20);
  Bytes v = st.videoBytes;
  v.insert(v.end(), {0x00, 0x00, 0x01, 0xB7});
  writeBytes(st.video, v);
  ASSERT_EQ(st.mux(), kOk);
  const Bytes mpg = readBytes(st.system);
  const SystemStream s = readSystemStream(mpg);
  ASSERT_TRUE(s.ok) << s.error;
  EXPECT_EQ(payloadOf(mpg, s, 0xE0), v);
}

TEST(MultiplexStreams, FailuresReportAndLeaveNoStream) {
  // Inputs that cannot be opened: no system stream is created.
  {
    Streams st("missing", {3000, 1000, 500}, 12, 44100, 192, 20);
    std::remove(st.audio.c_str());
    EXPECT_EQ(st.mux(), kStatusFileError);
    EXPECT_FALSE(fileThere(st.system));
  }
  {
    Streams st("missingv", {3000, 1000, 500}, 12, 44100, 192, 20);
    std::remove(st.video.c_str());
    EXPECT_EQ(st.mux(), kStatusFileError);
    EXPECT_FALSE(fileThere(st.system));
  }
  // Records that cannot be planned.
  {
    Streams st("unusable", {3000, 1000, 500}, 12, 44100, 192, 20);
    EXPECT_EQ(st.mux(0), kStatusFileError);
    st.info.sampleRate = 0;
    EXPECT_EQ(st.mux(), kStatusFileError);
    EXPECT_EQ(multiplexStreams(st.log.data(), 1, 24, audioFrames(st.audioBytes).info, st.audio.c_str(),
                               st.video.c_str(), st.system.c_str()),
              kStatusFileError);
    EXPECT_FALSE(fileThere(st.system));
  }
  // Logs whose stream the headers cannot describe truthfully: a picture larger than the largest
  // video buffer they declare, a stream longer than 32-bit offsets reach, a rate no picture
  // rate code names. Refused before a file is opened; the elementary streams stay as they were.
  for (int spoil = 0; spoil < 3; ++spoil) {
    Streams st("unplannable", {3000, 1000, 500}, 12, 44100, 192, 20);
    if (spoil == 0) st.log[6].codedBytes = 9000000;
    if (spoil == 1) st.log[6].codedBytes = INT32_MAX - 10000;
    const Status result = spoil == 2 ? st.mux(20) : st.mux();
    EXPECT_EQ(result, kStatusFileError) << spoil;
    EXPECT_FALSE(fileThere(st.system)) << spoil;
    EXPECT_EQ(readBytes(st.video), st.videoBytes) << spoil;
    EXPECT_EQ(readBytes(st.audio), st.audioBytes) << spoil;
  }
  // Memory, at every allocation the run makes.
  {
    Streams st("memory", {3000, 1000, 500}, 12, 44100, 192, 20);
    const long before = memAllocationCount();
    ASSERT_EQ(st.mux(), kOk);
    const long allocations = memAllocationCount() - before;
    ASSERT_GT(allocations, 0);
    std::remove(st.system.c_str());
    for (long n = 1; n <= allocations; ++n) {
      memFailAllocation(n);
      EXPECT_EQ(st.mux(), kStatusNoMemory) << n;
      memFailAllocation(0);
      EXPECT_FALSE(fileThere(st.system)) << n;
    }
  }
}

TEST(MultiplexStreams, WriteFailureStopsTheStream) {
  if (!fileThere("/dev/full")) GTEST_SKIP() << "no /dev/full";
  Streams st("full", {3000, 1000, 500}, 12, 44100, 192, 20);
  EXPECT_EQ(multiplexStreams(st.log.data(), static_cast<std::int16_t>(st.log.size()), 24, st.info,
                             st.audio.c_str(), st.video.c_str(), "/dev/full"),
            kStatusFileError);
}

TEST(DecoderBufferCheck, SeesOverflowAndUnderflow) {
  // The check the streams above pass must fail streams that break the buffers.
  Streams st("spoilt", {30000, 6000, 2000}, 48, 44100, 192, 80);
  ASSERT_EQ(st.mux(), kOk);
  const Bytes good = readBytes(st.system);
  ASSERT_EQ(checkDecoderBuffers(good, 24), "");
  const SystemStream s = readSystemStream(good);
  // Every packet declares a video buffer of 16 KB, less than an I picture.
  Bytes small = good;
  for (const Packet& k : s.packets) {
    if (k.streamId != 0xE0) continue;
    const std::int64_t at = k.payloadOffset - (k.pts < 0 ? 1 : k.pts == k.dts ? 5 : 10) - 2;
    small[at] = 0x60;
    small[at + 1] = 16;
  }
  // and so does the system header
  small[12 + 16] = 0xE0;
  small[12 + 17] = 16;
  EXPECT_NE(checkDecoderBuffers(small, 24).find("video buffer holds"), std::string::npos)
      << checkDecoderBuffers(small, 24);
  // The first picture decoded at 0.1 s, before its 30000 bytes can have arrived.
  Bytes early = good;
  const Packet& first = s.packets[0];
  std::uint8_t header[kPacketHeaderSize];
  encodePacketHeader(header, 0xE0, first.payloadBytes, static_cast<std::int32_t>(first.pts),
                     9000, s.videoBound, s.audioBound);
  std::copy(header, header + kPacketHeaderSize, early.begin() + first.offset);
  EXPECT_NE(checkDecoderBuffers(early, 24).find("video unit 0 needed"), std::string::npos)
      << checkDecoderBuffers(early, 24);
}
