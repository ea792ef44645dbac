#include "audioenc/audio_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>

#include "common/memory.h"
#include "wave_fixture.h"

namespace mpeg1::audioenc {
namespace {

using m1test::Bytes;
using m1test::WaveShape;

struct Encoded {
  Status status;
  AudioStreamInfo info;
  Bytes stream;
};

Encoded encodeWave(const Bytes& wave, int level, const char* leaf = "enc") {
  const std::string in = m1test::tempName(std::string(leaf) + ".wav");
  const std::string out = m1test::tempName(std::string(leaf) + ".mp2");
  m1test::writeFile(in, wave);
  std::filesystem::remove(out);
  Encoded e;
  e.info = AudioStreamInfo{};
  e.info.level = static_cast<std::int16_t>(level);
  e.info.frameCount = -7;  // a failure must leave these alone
  e.status = encodeAudioFile(in.c_str(), out.c_str(), &e.info);
  e.stream = m1test::readFile(out);
  return e;
}

WaveShape shape(unsigned channels, std::uint32_t rate, unsigned bits) {
  WaveShape s;
  s.channels = channels;
  s.sampleRate = rate;
  s.bits = bits;
  return s;
}

std::uint32_t fnv(const Bytes& b) {
  std::uint32_t h = 2166136261u;
  for (std::uint8_t v : b) h = (h ^ v) * 16777619u;
  return h;
}

TEST(Levels, MapToBitRates) {
  struct Case {
    int level;
    std::int32_t bitRate;
  };
  const Case cases[] = {{1, 192000}, {3, 192000}, {4, 96000},   {6, 96000},  {7, 32000},
                        {10, 32000}, {0, 192000}, {-4, 192000}, {11, 32000}, {32767, 32000}};
  for (const Case& c : cases) EXPECT_EQ(bitRateForLevel(c.level), c.bitRate) << c.level;
  struct Motion {
    int motion, level;
  };
  const Motion motions[] = {{100, 1}, {91, 1}, {90, 2}, {50, 6},  {11, 9},
                            {10, 10}, {1, 10}, {0, 10}, {-3, 10}, {500, 1}};
  for (const Motion& m : motions) EXPECT_EQ(audioLevelFromMotion(m.motion), m.level) << m.motion;
}

TEST(FrameTiming, LengthsAndPadding) {
  struct Case {
    std::int32_t rate, bitRate;
    int channels;
    int frameBytes;
    int padding[4];
  };
  const Case cases[] = {
      {44100, 32000, 1, 104, {0, 1, 0, 1}},  {44100, 32000, 2, 208, {0, 1, 1, 1}},
      {44100, 96000, 1, 313, {0, 1, 0, 1}},  {44100, 96000, 2, 626, {0, 1, 1, 1}},
      {44100, 192000, 1, 626, {0, 1, 1, 1}}, {44100, 192000, 2, 1253, {0, 1, 1, 1}},
      {48000, 32000, 1, 96, {0, 0, 0, 0}},   {48000, 192000, 2, 1152, {0, 0, 0, 0}},
      {32000, 32000, 1, 144, {0, 0, 0, 0}},  {32000, 192000, 2, 1728, {0, 0, 0, 0}},
      {48000, 96000, 1, 288, {0, 0, 0, 0}},  {32000, 96000, 2, 864, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    FrameTiming t;
    t.start(c.bitRate, c.rate, c.channels);
    EXPECT_EQ(t.frameBytes, c.frameBytes) << c.rate << " " << c.bitRate << " " << c.channels;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(t.padding, c.padding[i]) << c.rate << " " << c.bitRate << " frame " << i;
      t.advance();
    }
    // Over a long run the frames average exactly 144 * total bit rate / rate bytes.
    t.start(c.bitRate, c.rate, c.channels);
    long long bytes = 0;
    const int frames = 44100;
    for (int i = 0; i < frames; ++i, t.advance()) bytes += t.frameBytes + t.padding;
    const long long exact = 144LL * c.bitRate * c.channels * frames / c.rate;
    EXPECT_LE(std::llabs(bytes - exact), 1) << c.rate << " " << c.bitRate;
  }
}

TEST(Encoder, WritesOneFramePerStartedFrameOfInput) {
  struct Case {
    const char* what;
    WaveShape shape;
    std::size_t dataBytes;
    int level;
    int frames;
  };
  const Case cases[] = {
      {"no data: one silent frame", shape(2, 44100, 16), 0, 1, 1},
      {"16-bit stereo, 100 bytes into a fourth frame", shape(2, 44100, 16), 13924, 4, 4},
      {"8-bit mono with a partial frame", shape(1, 32000, 8), 1152 * 3 + 5, 7, 4},
      {"16-bit mono, whole frames", shape(1, 48000, 16), 2304 * 5, 1, 5},
  };
  for (const Case& c : cases) {
    std::mt19937 rng(3);
    Bytes data(c.dataBytes);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    const Encoded e = encodeWave(m1test::makeWave(c.shape, data), c.level);
    ASSERT_EQ(e.status, kOk) << c.what;
    EXPECT_EQ(e.info.frameCount, c.frames) << c.what;
    EXPECT_EQ(e.info.sampleRate, static_cast<std::int32_t>(c.shape.sampleRate));
    EXPECT_EQ(e.info.channels, static_cast<std::int16_t>(c.shape.channels));
    EXPECT_EQ(e.info.bitRatePerChannel, bitRateForLevel(c.level));
    EXPECT_EQ(e.info.level, c.level);
    const m1test::StreamWalk w = m1test::walkLayer2(e.stream);
    EXPECT_TRUE(w.valid) << c.what;
    EXPECT_EQ(w.frames, c.frames) << c.what;
    FrameTiming t;
    t.start(e.info.bitRatePerChannel, e.info.sampleRate, e.info.channels);
    for (int i = 0; i < w.frames; ++i, t.advance()) {
      EXPECT_EQ(w.lengths[i], t.frameBytes + t.padding) << c.what << " frame " << i;
      EXPECT_EQ(w.padding[i], t.padding);
    }
  }
}

TEST(Encoder, SilenceCarriesTheFloorScaleFactor) {
  const Encoded e =
      encodeWave(m1test::makeWave(shape(1, 44100, 16), Bytes(2304 * 2, 0)), 7, "silence");
  ASSERT_EQ(e.status, kOk);
  // Header, allocation (26 bits: 5,3,2,1,1,1,0,1), seven selections of 2 ("one factor"), then
  // seven factors of 63.
  struct {
    const Bytes& b;
    std::size_t pos = 0;
    unsigned get(int n) {
      unsigned v = 0;
      for (int i = 0; i < n; ++i, ++pos) v = v << 1 | ((b[pos / 8] >> (7 - pos % 8)) & 1u);
      return v;
    }
  } r{e.stream};
  EXPECT_EQ(r.get(32), 0xFFFD10C0u);
  const unsigned codes[8] = {5, 3, 2, 1, 1, 1, 0, 1};
  for (int sb = 0; sb < 8; ++sb) EXPECT_EQ(r.get(sb < 2 ? 4 : 3), codes[sb]);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(r.get(2), 2u);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(r.get(6), 63u);
}

TEST(Encoder, BadInputGivesItsStatusAndKeepsWhatWasWritten) {
  const Bytes good = m1test::makeWave(shape(2, 44100, 16), Bytes(4608 * 3, 0));
  Bytes notWave = good;
  std::copy_n("AVI ", 4, notWave.begin() + 8);
  WaveShape cut = shape(2, 44100, 16);
  cut.dataSizeField = 4608 * 20;  // says twenty frames, holds two and a half
  struct Case {
    const char* what;
    Bytes wave;
    Status status;
    int framesKept;
  };
  const Case cases[] = {
      {"not a WAVE file", notWave, kStatusNotWave, 0},
      {"22050 Hz", m1test::makeWave(shape(2, 22050, 16), Bytes(4608, 0)),
       kStatusUnsupportedSampleRate, 0},
      {"24-bit", m1test::makeWave(shape(2, 44100, 24), Bytes(4608, 0)),
       kStatusUnsupportedWaveFormat, 0},
      {"header cut short", Bytes(good.begin(), good.begin() + 30), kStatusFileError, 0},
      {"data cut inside a frame", m1test::makeWave(cut, Bytes(4608 * 2 + 2304, 0)),
       kStatusFileError, 3},
      {"data cut on a frame boundary", m1test::makeWave(cut, Bytes(4608 * 2, 0)), kStatusFileError,
       2},
  };
  for (const Case& c : cases) {
    const Encoded e = encodeWave(c.wave, 1, "bad");
    EXPECT_EQ(e.status, c.status) << c.what;
    EXPECT_EQ(e.info.frameCount, -7) << c.what;
    const m1test::StreamWalk w = m1test::walkLayer2(e.stream);
    EXPECT_TRUE(w.valid) << c.what;
    EXPECT_EQ(w.frames, c.framesKept) << c.what;
  }
  AudioStreamInfo info{};
  info.level = 1;
  EXPECT_EQ(encodeAudioFile(m1test::tempName("missing.wav").c_str(),
                            m1test::tempName("missing.mp2").c_str(), &info),
            kStatusFileError);
  const std::string in = m1test::tempName("good.wav");
  m1test::writeFile(in, good);
  EXPECT_EQ(encodeAudioFile(in.c_str(), m1test::tempName("no/such/dir/x.mp2").c_str(), &info),
            kStatusFileError);
}

TEST(Encoder, DamagedHeadersGiveAStatusNeverACrash) {
  // Random damage to the first 64 bytes of a file with a LIST chunk: every outcome is one of
  // the encoder's statuses, and whatever it wrote is whole frames.
  WaveShape s = shape(2, 44100, 16);
  s.listBeforeData = true;
  const Bytes good = m1test::makeWave(s, m1test::sineSamples(2, 44100, 16, 0.1, 440.0, 0.5));
  std::mt19937 rng(2024);
  for (int round = 0; round < 400; ++round) {
    Bytes damaged = good;
    const int hits = 1 + static_cast<int>(rng() % 4);
    for (int h = 0; h < hits; ++h) damaged[rng() % 64] = static_cast<std::uint8_t>(rng());
    if (round % 7 == 0) damaged.resize(rng() % damaged.size());
    const Encoded e = encodeWave(damaged, 1 + static_cast<int>(rng() % 10), "damaged");
    const Status allowed[] = {kOk, kStatusFileError, kStatusNotWave, kStatusUnsupportedSampleRate,
                              kStatusUnsupportedWaveFormat};
    EXPECT_NE(std::find(std::begin(allowed), std::end(allowed), e.status), std::end(allowed))
        << "round " << round << " status " << e.status;
    EXPECT_TRUE(m1test::walkLayer2(e.stream).valid) << "round " << round;
  }
}

TEST(Encoder, NoMemoryAnywhereIs5000) {
  // Every allocation of an encoding, made to fail in turn: 5000 each time. What was written
  // before stays: whole frames, but for the frame in which the stream writer lost a field.
  const Bytes wave =
      m1test::makeWave(shape(2, 44100, 16), m1test::sineSamples(2, 44100, 16, 1.0, 440.0, 0.5));
  const long before = memAllocationCount();
  ASSERT_EQ(encodeWave(wave, 1, "mem").status, kOk);
  const long allocations = memAllocationCount() - before;
  ASSERT_GT(allocations, 4);
  for (long n = 1; n <= allocations; ++n) {
    memFailAllocation(n);
    const Encoded e = encodeWave(wave, 1, "mem");
    memFailAllocation(0);
    EXPECT_EQ(e.status, kStatusNoMemory) << "allocation " << n;
    const m1test::StreamWalk w = m1test::walkLayer2(e.stream);
    EXPECT_TRUE(w.valid || w.tailBytes < 1254) << "allocation " << n;
  }
}

// Bursts of noise that rise and fall by large steps inside every frame: every part of every
// subband wants its own scale factor.
Bytes burstyNoise(unsigned channels, std::uint32_t rate, double seconds) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const auto n = static_cast<std::size_t>(seconds * rate);
  Bytes b;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t slot = (i / 384) % 6;
    const double gain = slot == 0   ? 0.9
                        : slot == 1 ? 0.002
                        : slot == 2 ? 0.3
                        : slot == 3 ? 0.9
                        : slot == 4 ? 0.0005
                                    : 0.05;
    for (unsigned c = 0; c < channels; ++c)
      m1test::put16(b,
                    static_cast<std::uint16_t>(static_cast<std::int16_t>(gain * u(rng) * 32767)));
  }
  return b;
}

TEST(Encoder, FramesAt48kAnd32kAlwaysFit) {
  for (unsigned channels : {1u, 2u}) {
    const Encoded e = encodeWave(
        m1test::makeWave(shape(channels, 48000, 16), burstyNoise(channels, 48000, 3.0)), 7, "fit");
    ASSERT_EQ(e.status, kOk) << channels;
    const m1test::StreamWalk w = m1test::walkLayer2(e.stream);
    EXPECT_TRUE(w.valid);
    EXPECT_EQ(w.frames, e.info.frameCount);
    EXPECT_EQ(w.frames, 125);
  }
}

TEST(Encoder, StreamsAreTheSameOnEveryBuild) {
  // The arithmetic is single precision in a fixed order: the 32-bit and Windows builds must
  // write these very bytes.
  struct Case {
    unsigned channels;
    std::uint32_t rate;
    unsigned bits;
    int level;
    std::uint32_t hash;
  };
  const Case cases[] = {
      {2, 44100, 16, 1, 0x87cfc3ecu},
      {1, 48000, 16, 4, 0x97c84ab0u},
      {2, 32000, 8, 7, 0x53b60535u},
      {1, 48000, 16, 7, 0x0273e2feu},
  };
  for (const Case& c : cases) {
    Bytes samples =
        c.level == 7 && c.channels == 1
            ? burstyNoise(1, c.rate, 1.0)
            : m1test::sineSamples(c.channels, c.rate, c.bits, 1.0, 1000.0,
                                  [](std::size_t i) { return 0.2 + 0.7 * ((i / 700) % 2); });
    const Encoded e =
        encodeWave(m1test::makeWave(shape(c.channels, c.rate, c.bits), samples), c.level, "golden");
    ASSERT_EQ(e.status, kOk);
    EXPECT_EQ(fnv(e.stream), c.hash)
        << c.channels << " " << c.rate << " " << c.level << " 0x" << std::hex << fnv(e.stream);
  }
}

}  // namespace
}  // namespace mpeg1::audioenc
