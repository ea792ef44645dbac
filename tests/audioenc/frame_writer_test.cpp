#include "audioenc/frame_writer.h"

#include <gtest/gtest.h>

#include <random>

#include "wave_fixture.h"

namespace mpeg1::audioenc {
namespace {

// Runs `write` on a BitWriter over a temporary file and returns the bytes that reached it.
template <class Write>
m1test::Bytes written(Write write) {
  const std::string name = m1test::tempName("frame.mp2");
  platform::FileHandle f = platform::fileCreate(name.c_str());
  dsp::BitWriter* w = dsp::BitWriter::create(f);
  write(w);
  EXPECT_EQ(w->close(), 0);
  platform::fileClose(f);
  return m1test::readFile(name);
}

// Reads fields back, most significant bit first.
struct BitReader {
  const m1test::Bytes& b;
  std::size_t pos = 0;
  std::uint32_t get(int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++pos) v = v << 1 | ((b[pos / 8] >> (7 - pos % 8)) & 1u);
    return v;
  }
};

TEST(FrameHeader, Bytes) {
  struct Case {
    std::int32_t rate, bitRate;
    int mode, padding;
    std::uint8_t bytes[4];
  };
  const Case cases[] = {
      {44100, 32000, kModeSingleChannel, 0, {0xFF, 0xFD, 0x10, 0xC0}},
      {44100, 32000, kModeSingleChannel, 1, {0xFF, 0xFD, 0x12, 0xC0}},
      {48000, 96000, kModeStereo, 0, {0xFF, 0xFD, 0xA4, 0x00}},
      {32000, 192000, kModeStereo, 0, {0xFF, 0xFD, 0xE8, 0x00}},
      {44100, 32000, kModeStereo, 0, {0xFF, 0xFD, 0x40, 0x00}},
      {48000, 192000, kModeSingleChannel, 1, {0xFF, 0xFD, 0xA6, 0xC0}},
  };
  for (const Case& c : cases) {
    FrameHeader h{};
    setFrameHeader(&h, c.bitRate, c.rate, c.mode);
    h.paddingBit = static_cast<std::uint8_t>(c.padding);
    const m1test::Bytes b = written([&](dsp::BitWriter* w) { writeFrameHeader(h, w); });
    ASSERT_EQ(b.size(), 4u);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(b[i], c.bytes[i]) << c.rate << " " << c.bitRate << " " << i;
  }
  EXPECT_EQ(bitrateIndexOf(384000), 14);
  EXPECT_EQ(bitrateIndexOf(64000), 4);
  EXPECT_EQ(bitrateIndexOf(44100), 0);
}

// A channel whose quantised samples are all 0 (the middle level) and whose scale factors are
// the subband number and the part: easy to recognise when read back.
struct TestChannel {
  std::int16_t scfsi[32] = {};
  std::int16_t index[3][32] = {};
  float quantised[32][kSlots] = {};
  explicit TestChannel(int scfsiAll, int offset = 0) {
    for (int sb = 0; sb < 32; ++sb) {
      scfsi[sb] = static_cast<std::int16_t>(scfsiAll);
      for (int p = 0; p < 3; ++p) index[p][sb] = static_cast<std::int16_t>(offset + 3 * sb + p);
    }
  }
  ChannelFrame frame() const { return {scfsi, index, quantised}; }
};

TEST(FrameWriter, MonoLayoutAt44100And32k) {
  FrameHeader h{};
  setFrameHeader(&h, 32000, 44100, kModeSingleChannel);
  const AllocationTable& table = selectAllocationTable(44100, 32000);
  std::uint16_t nlevels[32] = {};
  fillStepCounts(nlevels, 32000, table.sblimit);
  const FrameLayout layout{&h, &table, nlevels};
  for (int scfsi : {0, 1, 2, 3}) {
    TestChannel ch(scfsi);
    std::uint16_t bits = 0;
    const m1test::Bytes b =
        written([&](dsp::BitWriter* w) { bits = writeFrameMono(layout, ch.frame(), w); });
    const int factors = scfsi == 0 ? 3 : scfsi == 2 ? 1 : 2;
    EXPECT_EQ(bits, 32 + 26 + 14 + 7 * 6 * factors + 624) << scfsi;
    const ChannelFrame f = ch.frame();
    EXPECT_EQ(frameBitCount(layout, &f, 1), bits);
    BitReader r{b};
    EXPECT_EQ(r.get(32), 0xFFFD10C0u);
    const int codes[8] = {5, 3, 2, 1, 1, 1, 0, 1};
    for (int sb = 0; sb < 8; ++sb) EXPECT_EQ(r.get(sb < 2 ? 4 : 3), unsigned(codes[sb])) << sb;
    for (int sb = 0; sb < 8; ++sb)
      if (codes[sb]) {
        EXPECT_EQ(r.get(2), unsigned(scfsi)) << sb;
      }
    for (int sb = 0; sb < 8; ++sb) {
      if (!codes[sb]) continue;
      EXPECT_EQ(r.get(6), unsigned(3 * sb)) << sb;
      if (scfsi == 0) {
        EXPECT_EQ(r.get(6), unsigned(3 * sb + 1));
      }
      if (scfsi != 2) {
        EXPECT_EQ(r.get(6), unsigned(3 * sb + 2));
      }
    }
    // Group 0 of the samples: quantised values of 0 are level 16 of 31 (three 5-bit codes),
    // 8 of 9 in subband 1 (one 10-bit group) and 4 of 5 in subband 2 (one 7-bit group).
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.get(5), 16u);
    EXPECT_EQ(r.get(10), 8u + 9 * 8 + 81 * 8);
    EXPECT_EQ(r.get(7), 4u + 5 * 4 + 25 * 4);
    EXPECT_EQ(b.size(), (bits + 7u) / 8u);
  }
}

TEST(FrameWriter, StereoVisitsBothChannelsInEachSubband) {
  FrameHeader h{};
  setFrameHeader(&h, 32000, 44100, kModeStereo);
  const AllocationTable& table = selectAllocationTable(44100, 32000);
  std::uint16_t nlevels[32] = {};
  fillStepCounts(nlevels, 32000, table.sblimit);
  const FrameLayout layout{&h, &table, nlevels};
  TestChannel left(0), right(2, 1);
  const m1test::Bytes b = written(
      [&](dsp::BitWriter* w) { writeFrameStereo(layout, left.frame(), right.frame(), w); });
  BitReader r{b};
  EXPECT_EQ(r.get(32), 0xFFFD4000u);
  const int codes[8] = {5, 3, 2, 1, 1, 1, 0, 1};
  for (int sb = 0; sb < 8; ++sb) {
    EXPECT_EQ(r.get(sb < 2 ? 4 : 3), unsigned(codes[sb])) << "left " << sb;
    EXPECT_EQ(r.get(sb < 2 ? 4 : 3), unsigned(codes[sb])) << "right " << sb;
  }
  for (int sb = 0; sb < 8; ++sb) {
    if (!codes[sb]) continue;
    EXPECT_EQ(r.get(2), 0u);
    EXPECT_EQ(r.get(2), 2u);
  }
  for (int sb = 0; sb < 8; ++sb) {
    if (!codes[sb]) continue;
    EXPECT_EQ(r.get(6), unsigned(3 * sb));
    EXPECT_EQ(r.get(6), unsigned(3 * sb + 1));
    EXPECT_EQ(r.get(6), unsigned(3 * sb + 2));
    EXPECT_EQ(r.get(6), unsigned(3 * sb + 1)) << "right carries one factor";
  }
}

TEST(FrameWriter, CountsWhatItWrites) {
  // For every table and both channel counts, with random selection codes and samples: the
  // returned count, the predicted count and the bytes written agree.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> q(-0.999f, 0.999f);
  for (std::int32_t rate : {32000, 44100, 48000})
    for (std::int32_t bitRate : {32000, 96000, 192000})
      for (int channels : {1, 2}) {
        FrameHeader h{};
        setFrameHeader(&h, bitRate, rate, channels == 2 ? kModeStereo : kModeSingleChannel);
        const AllocationTable& table = selectAllocationTable(rate, bitRate);
        std::uint16_t nlevels[32] = {};
        fillStepCounts(nlevels, bitRate, table.sblimit);
        const FrameLayout layout{&h, &table, nlevels};
        TestChannel ch[2] = {TestChannel(0), TestChannel(0)};
        for (auto& c : ch) {
          for (auto& s : c.scfsi) s = static_cast<std::int16_t>(rng() % 4);
          for (auto& row : c.quantised)
            for (float& v : row) v = q(rng);
        }
        const ChannelFrame frames[2] = {ch[0].frame(), ch[1].frame()};
        std::uint16_t bits = 0;
        const m1test::Bytes b = written([&](dsp::BitWriter* w) {
          bits = channels == 2 ? writeFrameStereo(layout, frames[0], frames[1], w)
                               : writeFrameMono(layout, frames[0], w);
        });
        EXPECT_EQ(frameBitCount(layout, frames, channels), bits) << rate << " " << bitRate;
        EXPECT_EQ(b.size(), (bits + 7u) / 8u);
      }
}

}  // namespace
}  // namespace mpeg1::audioenc
