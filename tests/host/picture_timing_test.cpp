// How a host's frame rate becomes the rate a stream declares and the pictures it codes.
#include "host/picture_timing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "host/export_session_stages.h"

using namespace mpeg1;
using namespace mpeg1::host;

namespace {

// Comparing as text makes a failure print both terms. It also compares the terms as written, not
// the value: 50/2 has to come back as 25/1, already in lowest terms, to pass.
std::string show(PictureRate r) { return std::to_string(r.num) + "/" + std::to_string(r.den); }

// Zero over zero means no rate: the table entry for refused text, and the stated rate when the
// host gives none.
const PictureRate kNone{0, 0};

}  // namespace

TEST(PictureTiming, RatesAsHostsWriteThem) {
  const struct {
    const char* text;
    bool ok;
    PictureRate rate;
  } cases[] = {
      {"30000/1001", true, {30000, 1001}}, {"29.97", true, {30000, 1001}},
      {"23.976", true, {24000, 1001}},     {"23.98", true, {24000, 1001}},
      {"59.94", true, {60000, 1001}},      {" 25 ", true, {25, 1}},
      {"50/2", true, {25, 1}},             {"12.5", true, {25, 2}},
      {"15", true, {15, 1}},               {"29.9", true, {299, 10}},
      {"", false, kNone},                  {"abc", false, kNone},
      {"30/0", false, kNone},              {"0", false, kNone},
      {"-25", false, kNone},               {"25fps", false, kNone},
      {"1/2000", false, kNone},            {"99999999999999", false, kNone},
  };
  for (const auto& c : cases) {
    // Starting each case from 0/0 keeps an earlier result from passing for this one. What a
    // refused text leaves in r is not checked.
    PictureRate r{0, 0};
    EXPECT_EQ(parsePictureRate(c.text, &r), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(show(r), show(c.rate)) << c.text;
    }
  }
}

// A whole number of milliseconds cannot tell 30 from 30000/1001, so the stated rate settles it if
// its own duration rounds or truncates to the given one. At 40 ms, 30000/1001 (33.37 ms) is too
// far off and 1000/40 = 25 wins. Without a stated rate, 1000/42 = 23.8 becomes 24, and a duration
// of zero or less also gives 24.
TEST(PictureTiming, StatedRateCountsWhenItAgreesWithTheDuration) {
  const struct {
    int frameMs;
    PictureRate stated, host;
  } cases[] = {
      {33, {30000, 1001}, {30000, 1001}},  // 33.37 ms, rounded
      {34, {30000, 1001}, {30000, 1001}},  // rounded up
      {33, {30, 1}, {30, 1}},
      {42, {24000, 1001}, {24000, 1001}},
      {41, {24000, 1001}, {24000, 1001}},  // truncated
      {17, {60000, 1001}, {60000, 1001}},
      {67, {15, 1}, {15, 1}},
      {10, {100, 1}, {100, 1}},
      {0, {30000, 1001}, {30000, 1001}},  // no duration: the stated rate alone
      {40, {30000, 1001}, {25, 1}},       // disagrees: the duration decides
      {33, kNone, {30, 1}},
      {42, kNone, {24, 1}},
      {41, kNone, {24, 1}},
      {40, kNone, {25, 1}},
      {20, kNone, {50, 1}},
      {17, kNone, {60, 1}},
      {16, kNone, {60, 1}},
      {67, kNone, {1000, 67}},  // no declarable rate: its own
      {0, kNone, {24, 1}},
      {-5, kNone, {24, 1}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(show(hostFrameRate(c.frameMs, c.stated)), show(c.host)) << c.frameMs << " " << show(c.stated);
}

// For 15 a second both 30 and 60 would keep the duration, and 30 wins with two pictures per frame
// instead of four. Where the rate is inexact the nearest whole rate is taken: 1000/37 = 27.03 lies
// closer to 25, 1000/36 = 27.78 closer to 30.
TEST(PictureTiming, DeclaredRateKeepsTheDurationWithTheFewestRepeats) {
  const struct {
    PictureRate host;
    bool exact;
    PictureRate declared;
  } cases[] = {
      {{15, 1}, true, {30, 1}},     {{12, 1}, true, {24, 1}},   {{10, 1}, true, {30, 1}},
      {{20, 1}, true, {60, 1}},     {{25, 2}, true, {25, 1}},   {{100, 1}, true, {50, 1}},
      {{120, 1}, true, {60, 1}},    {{48, 1}, true, {24, 1}},   {{1, 1}, true, {24, 1}},
      {{15000, 1001}, true, {30000, 1001}}, {{12000, 1001}, true, {24000, 1001}},
      {{120000, 1001}, true, {60000, 1001}},
      // Known by its milliseconds only: among the whole rates.
      {{1000, 67}, false, {30, 1}}, {{1000, 37}, false, {25, 1}}, {{1000, 36}, false, {30, 1}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(show(declaredRateFor(c.host, c.exact)), show(c.declared)) << show(c.host);
  // Each of the eight declares itself.
  for (int code = 1; code <= 8; ++code) {
    const PictureRate r = videoenc::rateOfCode(code);
    EXPECT_EQ(show(declaredRateFor(r, true)), show(r));
  }
}

// The counts are frames times declared over host, rounded up. Thirty frames of 67 ms last 2010 ms,
// which at 30 a second is 60.3 pictures, so 61. Three frames at 100 a second last 30 ms and take
// the pictures at 0 and 20 ms, hence 2.
TEST(PictureTiming, FramesRepeatedOrDroppedAsTheirTimesFall) {
  const struct {
    PictureRate host, declared;
    long long frames, pictures;
  } cases[] = {
      {{15, 1}, {30, 1}, 30, 60},      {{15, 1}, {30, 1}, 1, 2},
      {{12, 1}, {24, 1}, 25, 50},      {{10, 1}, {30, 1}, 7, 21},
      {{20, 1}, {60, 1}, 3, 9},        {{100, 1}, {50, 1}, 200, 100},
      {{100, 1}, {50, 1}, 1, 1},       {{100, 1}, {50, 1}, 2, 1},  // the second frame falls between
      {{100, 1}, {50, 1}, 3, 2},       {{1000, 67}, {30, 1}, 30, 61},
      {{30, 1}, {30, 1}, 12345, 12345}, {{30000, 1001}, {30000, 1001}, 17982, 17982},
      {{15, 1}, {30, 1}, 0, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(picturesForFrames(c.host, c.declared, c.frames), c.pictures)
        << show(c.host) << " -> " << show(c.declared) << " x" << c.frames;
}

// Section and key match in any case, with blanks allowed around the equals sign. A value that does
// not parse, or one in another section, counts as no stated rate, so 33 ms alone gives 30/1.
TEST(PictureTiming, ProfileKeyBesideTheSettings) {
  const std::string name = std::string(::testing::TempDir()) + "m1t_rate.ini";
  const struct {
    const char* lines;
    int frameMs;
    PictureRate host, declared;
  } cases[] = {
      {"[MPEG-1 Export]\nQuality=50\nPictureRate=30000/1001\n", 33, {30000, 1001}, {30000, 1001}},
      {"[mpeg-1 export]\npicturerate = 29.97\n", 33, {30000, 1001}, {30000, 1001}},
      {"[MPEG-1 Export]\nPictureRate=15\n", 67, {15, 1}, {30, 1}},
      {"[MPEG-1 Export]\nPictureRate=100\n", 10, {100, 1}, {50, 1}},
      {"[MPEG-1 Export]\nPictureRate=nonsense\n", 33, {30, 1}, {30, 1}},
      {"[Other]\nPictureRate=30000/1001\n", 33, {30, 1}, {30, 1}},
      {"[MPEG-1 Export]\nQuality=50\n", 42, {24, 1}, {24, 1}},
  };
  for (const auto& c : cases) {
    // The unnamed stream closes at the end of this statement, so the text is on disk before
    // pictureTiming reads it. Opening it also truncates what the previous case wrote.
    std::ofstream(name, std::ios::binary) << c.lines;
    const PictureTiming t = pictureTiming(c.frameMs, name.c_str());
    EXPECT_EQ(show(t.host), show(c.host)) << c.lines;
    EXPECT_EQ(show(t.declared), show(c.declared)) << c.lines;
  }
  std::remove(name.c_str());
  // A null profile name leaves only the duration to go by: 1000/40 = 25.
  const PictureTiming none = pictureTiming(40, nullptr);
  EXPECT_EQ(show(none.declared), "25/1");
}
