#include "videoenc/stream_headers.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "video_test_support.h"

namespace mpeg1::videoenc {
namespace {

using testing::BitReader;

void flatGrey(int w, int h, int, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr) {
  std::fill(y, y + w * h, 128);
  std::fill(cb, cb + w * h / 4, 128);
  std::fill(cr, cr + w * h / 4, 128);
}

// The sequence header's fields, read back from a one-frame stream.
TEST(StreamHeaders, SequenceHeaderDeclaresTheSizeBeforeRoundingAndTheRate) {
  struct Case {
    int codedW, codedH, declaredW, declaredH, pps;
    std::uint32_t rateCode;
  };
  const Case cases[] = {{320, 240, 320, 240, 24, 2},
                        {320, 240, 318, 238, 24, 2},
                        {32, 32, 32, 32, 25, 3},
                        {32, 32, 32, 32, 30, 5},
                        {32, 32, 32, 32, 50, 6},
                        {32, 32, 32, 32, 60, 8},
                        {32, 32, 32, 32, 29, 2}};  // a rate the stream cannot declare: 24
  for (const Case& c : cases) {
    const auto r = testing::encodeFrames("seq", c.codedW, c.codedH, 1, 2, 3, flatGrey, -1, c.pps,
                                         c.declaredW, c.declaredH);
    ASSERT_EQ(r.openStatus, 0);
    BitReader b(r.stream);
    EXPECT_EQ(b.bits(32), 0x000001B3u);
    EXPECT_EQ(b.bits(12), static_cast<std::uint32_t>(c.declaredW));
    EXPECT_EQ(b.bits(12), static_cast<std::uint32_t>(c.declaredH));
    EXPECT_EQ(b.bits(4), 1u);
    EXPECT_EQ(b.bits(4), c.rateCode) << c.pps;
    EXPECT_EQ(b.bits(18), 0x3FFFFu);
    EXPECT_EQ(b.bits(1), 1u);
    EXPECT_EQ(b.bits(10), 64u);
    EXPECT_EQ(b.bits(3), 0u);
    EXPECT_EQ(b.bitPosition(), 96u);  // a whole number of bytes: no stuffing
  }
}

TEST(StreamHeaders, OneFrameStreamHasEveryLayerOnce) {
  const auto r = testing::encodeFrames("one", 32, 32, 1, 2, 3, flatGrey);
  ASSERT_EQ(r.closeStatus, 0);
  BitReader b(r.stream, 12);
  EXPECT_EQ(b.bits(32), 0x000001B8u);
  EXPECT_EQ(b.bits(1), 0u);                      // drop frame
  EXPECT_EQ(b.bits(5 + 6), 0u);                  // 0 h 0 min
  EXPECT_EQ(b.bits(1), 1u);                      // marker
  EXPECT_EQ(b.bits(12), 0u);                     // 0 s 0 pictures
  EXPECT_EQ(b.bits(2), 2u);                      // closed, not broken
  b.align();
  EXPECT_EQ(b.bits(32), 0x00000100u);
  EXPECT_EQ(b.bits(10), 0u);                     // temporal reference
  EXPECT_EQ(b.bits(3), 1u);                      // I
  EXPECT_EQ(b.bits(16), 0xFFFFu);
  EXPECT_EQ(b.bits(1), 0u);                      // extra_bit_picture
  b.align();
  EXPECT_EQ(b.bits(32), 0x00000101u);
  EXPECT_EQ(b.bits(5), 2u);                      // I quantiser of level 2
  EXPECT_EQ(testing::findStartCodes(r.stream, 0x01).size(), 1u);
  ASSERT_GE(r.stream.size(), 4u);
  EXPECT_EQ(std::vector<std::uint8_t>(r.stream.end() - 4, r.stream.end()),
            (std::vector<std::uint8_t>{0, 0, 1, 0xB7}));
  ASSERT_EQ(r.log.size(), 1u);
  EXPECT_EQ(r.log[0].pictureType, 'I');
  // The first picture's bytes include the sequence and group headers.
  EXPECT_EQ(r.log[0].codedBytes + 4, static_cast<std::int32_t>(r.stream.size()));
}

TEST(StreamHeaders, PictureHeaderFields) {
  struct Case {
    int type;
    std::int16_t frame;
    bool fullPel;
    int fCode;
    std::string bits;  // after the start code, up to the stuffing
  };
  const Case cases[] = {
      {1, 1030, false, 2, "0000000110" "001" "1111111111111111" "0"},
      {2, 5, true, 1, "0000000101" "010" "1111111111111111" "1001" "0"},
      {3, 1023, false, 2, "1111111111" "011" "1111111111111111" "0010" "0010" "0"},
  };
  for (const Case& c : cases) {
    const std::string path = testing::tempPath("pic");
    const platform::FileHandle f = platform::fileCreate(path.c_str());
    dsp::BitWriter* w = dsp::BitWriter::create(f);
    writePictureHeader(w, c.type, c.frame, c.fullPel, c.fCode);
    w->close();
    platform::fileClose(f);
    const auto bytes = testing::readAll(path);
    BitReader b(bytes);
    EXPECT_EQ(b.bits(32), 0x00000100u);
    EXPECT_EQ(b.bitString(static_cast<int>(c.bits.size())), c.bits) << c.type;
    EXPECT_EQ(bytes.size(), (32 + c.bits.size() + 7) / 8);
  }
}

// Time codes and group headers of a long all-I-and-P run: group headers come every 1,024
// pictures, at the next I picture, carrying the count of pictures coded before it.
TEST(StreamHeaders, GroupHeadersOfA9LetterPatternAfter1024Pictures) {
  const auto r = testing::encodeFrames("gop", 16, 16, 1040, 2, 1, flatGrey);
  ASSERT_EQ(r.closeStatus, 0);
  const auto gops = testing::findStartCodes(r.stream, 0xB8);
  ASSERT_EQ(gops.size(), 2u);
  BitReader b(r.stream, gops[1] + 4);
  b.bits(1);
  const std::uint32_t hours = b.bits(5), minutes = b.bits(6);
  b.bits(1);
  const std::uint32_t seconds = b.bits(6), pictures = b.bits(6), closed = b.bits(1);
  EXPECT_EQ(hours, 0u);
  EXPECT_EQ(minutes, 0u);
  EXPECT_EQ(seconds, 42u);
  EXPECT_EQ(pictures, 16u);  // 1,024 pictures at 24 per second
  EXPECT_EQ(closed, 0u);     // B frames 1,024 and 1,025 follow it
  // The picture after the group header is the I picture of display number 1,026 (ref 2).
  b.align();
  EXPECT_EQ(b.bits(32), 0x00000100u);
  EXPECT_EQ(b.bits(10), 1026u % 1024u);
  EXPECT_EQ(b.bits(3), 1u);
  // Pictures in coding order: the one logged 1,024th (index 1024) is that I picture.
  ASSERT_EQ(r.log.size(), 1040u);
  EXPECT_EQ(r.log[1024].displayNumber, 1026);
  EXPECT_EQ(r.log[1024].pictureType, 'I');
}

// Every group header carries the number of pictures coded before it, counted at the declared
// rate: pictures, then seconds, then minutes.
TEST(StreamHeaders, TimeCodeCountsAtTheDeclaredRate) {
  struct Case {
    int pps, frames;
  };
  for (const Case c : {Case{24, 2100}, Case{25, 1040}, Case{30, 1040}, Case{60, 1040}}) {
    const auto r = testing::encodeFrames("tc", 16, 16, c.frames, 2, 1, flatGrey, -1, c.pps);
    const auto gops = testing::findStartCodes(r.stream, 0xB8);
    const auto pictures = testing::findStartCodes(r.stream, 0x00);
    ASSERT_EQ(gops.size(), c.frames > 2048 ? 3u : 2u);
    for (std::size_t g : gops) {
      const std::uint32_t before = static_cast<std::uint32_t>(
          std::lower_bound(pictures.begin(), pictures.end(), g) - pictures.begin());
      BitReader b(r.stream, g + 4);
      b.bits(1);
      const std::uint32_t hours = b.bits(5), minutes = b.bits(6);
      b.bits(1);
      const std::uint32_t seconds = b.bits(6), count = b.bits(6);
      const std::uint32_t pps = static_cast<std::uint32_t>(c.pps);
      EXPECT_EQ(((hours * 60 + minutes) * 60 + seconds) * pps + count, before) << c.pps;
      EXPECT_LT(count, pps);
      EXPECT_LT(seconds, 60u);
    }
  }
  // 2,048 or more pictures at 24 per second reach the minutes field.
  const auto r = testing::encodeFrames("tcmin", 16, 16, 2100, 2, 1, flatGrey);
  BitReader b(r.stream, testing::findStartCodes(r.stream, 0xB8)[2] + 4);
  b.bits(6);
  EXPECT_EQ(b.bits(6), 1u);
}

TEST(StreamHeaders, PictureRateCodes) {
  EXPECT_EQ(pictureRateCode(24), 2);
  EXPECT_EQ(pictureRateCode(25), 3);
  EXPECT_EQ(pictureRateCode(30), 5);
  EXPECT_EQ(pictureRateCode(50), 6);
  EXPECT_EQ(pictureRateCode(60), 8);
  EXPECT_EQ(pictureRateCode(23), -1);
}

}  // namespace
}  // namespace mpeg1::videoenc
