// Picture rates and the group time codes they count at: the eight declarable rates and their
// codes, and drop-frame time codes at 29.97 and 59.94 against their known values.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/memory.h"
#include "video_test_support.h"
#include "videoenc/picture_rate.h"
#include "videoenc/video_encoder.h"

namespace mpeg1::videoenc {
namespace {

using testing::BitReader;

std::string text(TimeCode t, bool drop) {
  char s[32];
  std::snprintf(s, sizeof s, "%02d:%02d:%02d%c%02d", t.hours, t.minutes, t.seconds,
                drop ? ';' : ':', t.pictures);
  return s;
}

TEST(PictureRate, EightCodesAndNoOthers) {
  const struct {
    PictureRate rate;
    int code;
  } cases[] = {{{24000, 1001}, 1}, {24, 2}, {25, 3}, {{30000, 1001}, 4}, {30, 5}, {50, 6},
               {{60000, 1001}, 7}, {60, 8}, {{48, 2}, 2}, {23, -1}, {15, -1}, {100, -1},
               {{2997, 100}, -1}, {{0, 0}, -1}, {{24, 0}, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(pictureRateCode(c.rate), c.code) << c.rate.num << "/" << c.rate.den;
    if (c.code > 0) {
      EXPECT_TRUE(rateOfCode(c.code) == c.rate);
    }
  }
}

TEST(PictureRate, PictureTimesAreExactAndDoNotDrift) {
  const struct {
    PictureRate rate;
    long long n, ticks;
  } cases[] = {
      {24, 1, 3750},       {{30000, 1001}, 1, 3003},        {{30000, 1001}, 17982, 53999946},
      {{24000, 1001}, 1, 3753}, {{24000, 1001}, 4, 15015}, {{60000, 1001}, 2, 3003},
      {{60000, 1001}, 1, 1501}, {{24000, 1001}, -1, -3754}, {25, -1, -3600},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pictureTicks(c.rate, c.n), c.ticks) << c.rate.num << "/" << c.rate.den << " " << c.n;
}

TEST(TimeCode, KnownValues) {
  const struct {
    PictureRate rate;
    int count;
    const char* expected;
  } cases[] = {
      // Drop-frame at 29.97: numbers 0 and 1 skipped at each minute but every tenth.
      {{30000, 1001}, 0, "00:00:00;00"},    {{30000, 1001}, 1799, "00:00:59;29"},
      {{30000, 1001}, 1800, "00:01:00;02"}, {{30000, 1001}, 3597, "00:01:59;29"},
      {{30000, 1001}, 3598, "00:02:00;02"}, {{30000, 1001}, 17981, "00:09:59;29"},
      {{30000, 1001}, 17982, "00:10:00;00"}, {{30000, 1001}, 17983, "00:10:00;01"},
      {{30000, 1001}, 19781, "00:10:59;29"}, {{30000, 1001}, 19782, "00:11:00;02"}, {{30000, 1001}, 107892, "01:00:00;00"},
      // At 59.94 four numbers go.
      {{60000, 1001}, 3599, "00:00:59;59"}, {{60000, 1001}, 3600, "00:01:00;04"},
      {{60000, 1001}, 35964, "00:10:00;00"}, {{60000, 1001}, 215784, "01:00:00;00"},
      // The other rates count every picture at their nominal rate.
      {{24000, 1001}, 24, "00:00:01:00"}, {{24000, 1001}, 86400, "01:00:00:00"},
      {25, 1500, "00:01:00:00"}, {30, 1800, "00:01:00:00"}, {60, 3599, "00:00:59:59"},
  };
  for (const auto& c : cases) {
    const bool drop = dropFrameTimeCode(c.rate);
    EXPECT_EQ(text(timeCodeAfter(c.rate, c.count), drop), c.expected)
        << c.rate.num << "/" << c.rate.den << " after " << c.count;
  }
}

void flatGrey(std::vector<std::uint8_t>& y, std::vector<std::uint8_t>& cb,
              std::vector<std::uint8_t>& cr) {
  std::fill(y.begin(), y.end(), 128);
  std::fill(cb.begin(), cb.end(), 128);
  std::fill(cr.begin(), cr.end(), 128);
}

std::vector<std::uint8_t> encodeFlat(PictureRate rate, int frames) {
  const std::string path = testing::tempPath("timecode.m1v");
  const platform::FileHandle file = platform::fileCreate(path.c_str());
  VideoEncoder* e = nullptr;
  EXPECT_EQ(openVideoEncoderAtLevel(file, 16, 16, frames, 2, 1, rate, &e), kOk);
  std::vector<std::uint8_t> y(256), cb(64), cr(64);
  flatGrey(y, cb, cr);
  for (int f = 0; f < frames && e; ++f)
    EXPECT_EQ(encodeVideoFrame(e, static_cast<std::int16_t>(f), y.data(), cb.data(), cr.data()), kOk);
  if (e) {
    EXPECT_EQ(closeVideoEncoder(e), kOk);
  }
  platform::fileClose(file);
  std::vector<std::uint8_t> stream = testing::readAll(path);
  std::remove(path.c_str());
  return stream;
}

// A later group header of a stream: its time code after the pictures coded before it, its
// drop_frame_flag, and the sequence header's rate code.
TEST(TimeCode, GroupHeadersOfEachRate) {
  const struct {
    PictureRate rate;
    int frames, gop, before;
    int code;
    bool drop;
    const char* expected;
  } cases[] = {
      {{30000, 1001}, 2100, 2, 2050, 4, true, "00:01:08;12"},
      {{60000, 1001}, 4200, 4, 4102, 7, true, "00:01:08;26"},
      {30, 2100, 2, 2050, 5, false, "00:01:08:10"},
      {{24000, 1001}, 2100, 2, 2050, 1, false, "00:01:25:10"},
      {50, 2100, 2, 2050, 6, false, "00:00:41:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate.num) + "/" + std::to_string(c.rate.den));
    const std::vector<std::uint8_t> stream = encodeFlat(c.rate, c.frames);
    ASSERT_GT(stream.size(), 8u);
    EXPECT_EQ(stream[7] & 0x0F, c.code);
    const auto gops = testing::findStartCodes(stream, 0xB8);
    const auto pictures = testing::findStartCodes(stream, 0x00);
    ASSERT_GT(gops.size(), static_cast<std::size_t>(c.gop));
    EXPECT_EQ(std::lower_bound(pictures.begin(), pictures.end(), gops[c.gop]) - pictures.begin(),
              c.before);
    for (std::size_t g = 0; g < gops.size(); ++g) {
      BitReader b(stream, gops[g] + 4);
      EXPECT_EQ(b.bits(1), c.drop ? 1u : 0u) << g;
      if (static_cast<int>(g) != c.gop) continue;
      TimeCode t{};
      t.hours = static_cast<std::int16_t>(b.bits(5));
      t.minutes = static_cast<std::int16_t>(b.bits(6));
      b.bits(1);
      t.seconds = static_cast<std::int16_t>(b.bits(6));
      t.pictures = static_cast<std::int16_t>(b.bits(6));
      EXPECT_EQ(text(t, c.drop), c.expected);
    }
  }
}

}  // namespace
}  // namespace mpeg1::videoenc
