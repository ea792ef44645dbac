#include "audioenc/wave_input.h"

#include <gtest/gtest.h>

#include "wave_fixture.h"

namespace mpeg1::audioenc {
namespace {

using m1test::Bytes;
using m1test::WaveShape;

// Opens `bytes` as a file and reads its header.
struct Opened {
  WaveInput in;
  Status status;
  explicit Opened(const Bytes& bytes, const char* leaf = "header.wav") {
    const std::string name = m1test::tempName(leaf);
    m1test::writeFile(name, bytes);
    in.file = platform::fileOpenRead(name.c_str());
    status = in.file == platform::kNoFile ? Status(-1) : readWaveHeader(&in);
  }
  ~Opened() {
    if (in.file != platform::kNoFile) platform::fileClose(in.file);
  }
};

TEST(WaveHeader, ReadsTheFormatOfUsualFiles) {
  struct Case {
    const char* what;
    WaveShape shape;
    std::size_t dataBytes;
    std::int16_t stereo;
    std::int32_t frames;
  };
  WaveShape stereo16;
  WaveShape mono8;
  mono8.channels = 1;
  mono8.bits = 8;
  mono8.sampleRate = 32000;
  WaveShape fmt18 = stereo16;
  fmt18.fmtExtra = 2;  // the 18-byte format chunk many writers produce
  WaveShape list = stereo16;
  list.listBeforeData = true;  // odd-sized LIST, padded
  WaveShape extensible = stereo16;
  extensible.formatTag = 0xFFFE;
  extensible.fmtExtra = 24;  // cbSize, valid bits, channel mask, then the sub-format GUID
  const Case cases[] = {
      {"16-bit stereo", stereo16, 4608 * 3, 1, 3},
      {"8-bit mono", mono8, 1152 * 2 + 1, 0, 3},
      {"18-byte fmt", fmt18, 4608, 1, 1},
      {"LIST before data", list, 4608 * 2, 1, 2},
      {"extensible PCM", extensible, 4608, 1, 1},
      {"16-bit stereo with a partial frame", stereo16, 13924, 1, 4},
      {"empty data", stereo16, 0, 1, 0},
  };
  for (const Case& c : cases) {
    Opened o(m1test::makeWave(c.shape, Bytes(c.dataBytes, 0x80)));
    ASSERT_EQ(o.status, kOk) << c.what;
    EXPECT_EQ(o.in.sampleRate, static_cast<std::int32_t>(c.shape.sampleRate)) << c.what;
    EXPECT_EQ(o.in.bitsPerSample, static_cast<std::int16_t>(c.shape.bits)) << c.what;
    EXPECT_EQ(o.in.stereo, c.stereo) << c.what;
    EXPECT_EQ(o.in.frameCount, c.frames) << c.what;
    EXPECT_EQ(o.in.dataBytesLeft, c.dataBytes) << c.what;
  }
}

TEST(WaveHeader, RefusesWhatItCannotCode) {
  struct Case {
    const char* what;
    unsigned tag, channels, bits;
    std::uint32_t rate;
    Status expected;
  };
  const Case cases[] = {
      {"22050 Hz", 1, 2, 16, 22050, kStatusUnsupportedSampleRate},
      {"rate is checked first", 3, 6, 32, 11025, kStatusUnsupportedSampleRate},
      {"three channels", 1, 3, 16, 48000, kStatusUnsupportedWaveFormat},
      {"no channels", 1, 0, 16, 48000, kStatusUnsupportedWaveFormat},
      {"24-bit samples", 1, 2, 24, 44100, kStatusUnsupportedWaveFormat},
      {"float samples", 3, 2, 32, 44100, kStatusUnsupportedWaveFormat},
      {"a-law", 6, 1, 8, 32000, kStatusUnsupportedWaveFormat},
  };
  for (const Case& c : cases) {
    WaveShape s;
    s.formatTag = c.tag;
    s.channels = c.channels;
    s.bits = c.bits;
    s.sampleRate = c.rate;
    Opened o(m1test::makeWave(s, Bytes(4608, 0)));
    EXPECT_EQ(o.status, c.expected) << c.what;
  }
}

TEST(WaveHeader, BrokenFilesGiveTheirStatus) {
  const Bytes good = m1test::makeWave(WaveShape{}, Bytes(4608, 0));
  // Every cut inside the header is a short read.
  for (std::size_t cut = 0; cut < 44; ++cut) {
    Opened o(Bytes(good.begin(), good.begin() + static_cast<long>(cut)));
    EXPECT_EQ(o.status, kStatusFileError) << "cut at " << cut;
  }
  Bytes avi = good;
  std::copy_n("AVI ", 4, avi.begin() + 8);
  EXPECT_EQ(Opened(avi).status, kStatusNotWave);
  Bytes shortFmt = {'R', 'I', 'F', 'F'};
  m1test::put32(shortFmt, 30);
  m1test::putId(shortFmt, "WAVE");
  m1test::putChunk(shortFmt, "fmt ", Bytes(14, 1));
  EXPECT_EQ(Opened(shortFmt).status, kStatusNotWave);
  // A file without a data chunk ends while the chunks are walked.
  Bytes noData(good.begin(), good.begin() + 36);
  EXPECT_EQ(Opened(noData).status, kStatusFileError);
}

TEST(PcmFrame, ConvertsSamplesToTheUnitRange) {
  const std::vector<std::int16_t> s16 = {-32768, 32767, 0, -1, 16384, -16384};
  Opened o16(m1test::makeWave(WaveShape{}, m1test::pcm16(s16)));
  ASSERT_EQ(o16.status, kOk);
  std::vector<float> left(kFrameSamples, 9.0f), right(kFrameSamples, 9.0f);
  ASSERT_EQ(readPcmFrame(&o16.in, left.data(), right.data()), kOk);
  EXPECT_EQ(left[0], -1.0f);
  EXPECT_EQ(right[0], 32767.0f / 32768.0f);
  EXPECT_EQ(left[1], 0.0f);
  EXPECT_EQ(right[1], -1.0f / 32768.0f);
  EXPECT_EQ(left[2], 0.5f);
  EXPECT_EQ(right[2], -0.5f);
  for (int i = 3; i < kFrameSamples; ++i) ASSERT_TRUE(left[i] == 0.0f && right[i] == 0.0f) << i;
  EXPECT_TRUE(o16.in.endOfData);
  EXPECT_FALSE(o16.in.truncated);

  WaveShape mono8;
  mono8.channels = 1;
  mono8.bits = 8;
  Opened o8(m1test::makeWave(mono8, Bytes{0, 128, 255, 1}));
  ASSERT_EQ(o8.status, kOk);
  ASSERT_EQ(readPcmFrame(&o8.in, left.data(), nullptr), kOk);
  EXPECT_EQ(left[0], -1.0f);
  EXPECT_EQ(left[1], 0.0f);
  EXPECT_EQ(left[2], 32512.0f / 32768.0f);
  EXPECT_EQ(left[3], -32512.0f / 32768.0f);
  // Silence past the end is the 8-bit zero level, not -1.
  EXPECT_EQ(left[4], 0.0f);
  EXPECT_EQ(left[kFrameSamples - 1], 0.0f);
}

TEST(PcmFrame, ReadsOnlyTheDataChunk) {
  // A chunk after the samples must not be coded as the end of the audio.
  WaveShape s;
  s.channels = 1;
  s.listAfterData = true;
  Opened o(m1test::makeWave(s, m1test::pcm16(std::vector<std::int16_t>(1200, 1000))));
  ASSERT_EQ(o.status, kOk);
  ASSERT_EQ(o.in.frameCount, 2);
  std::vector<float> pcm(kFrameSamples);
  ASSERT_EQ(readPcmFrame(&o.in, pcm.data(), nullptr), kOk);
  EXPECT_FALSE(o.in.endOfData);
  ASSERT_EQ(readPcmFrame(&o.in, pcm.data(), nullptr), kOk);
  EXPECT_TRUE(o.in.endOfData);
  EXPECT_FALSE(o.in.truncated);
  for (int i = 0; i < 48; ++i) EXPECT_EQ(pcm[i], 1000.0f / 32768.0f);
  for (int i = 48; i < kFrameSamples; ++i) ASSERT_EQ(pcm[i], 0.0f) << i;
}

TEST(PcmFrame, NoticesAFileCutShort) {
  WaveShape s;
  s.dataSizeField = 4608 * 10;  // says ten frames; holds one and a half
  Bytes file = m1test::makeWave(s, Bytes(4608 + 2304, 0));
  Opened o(file);
  ASSERT_EQ(o.status, kOk);
  EXPECT_EQ(o.in.frameCount, 10);
  std::vector<float> l(kFrameSamples), r(kFrameSamples);
  ASSERT_EQ(readPcmFrame(&o.in, l.data(), r.data()), kOk);
  EXPECT_FALSE(o.in.truncated);
  ASSERT_EQ(readPcmFrame(&o.in, l.data(), r.data()), kOk);
  EXPECT_TRUE(o.in.truncated);
  EXPECT_EQ(o.in.lastBytesRead, 2304);
}

}  // namespace
}  // namespace mpeg1::audioenc
