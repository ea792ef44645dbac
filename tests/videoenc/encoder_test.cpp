#include "videoenc/video_encoder.h"

#include <gtest/gtest.h>

#include <string>

#include "common/memory.h"
#include "videoenc/stream_headers.h"
#include "video_test_support.h"

namespace mpeg1::videoenc {
namespace {

using testing::BitReader;
using testing::encodeFrames;

void flat(int w, int h, int, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr) {
  std::fill(y, y + w * h, 90);
  std::fill(cb, cb + w * h / 4, 120);
  std::fill(cr, cr + w * h / 4, 140);
}

// Integer arithmetic only, so that every build sees the same pixels: a texture moving right
// and a block moving down.
void integerPattern(int w, int h, int f, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr) {
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      int v = (((c - 2 * f) * 7) ^ (r * 5)) & 0x7F;
      v = 64 + v + ((c - f) & 16) * 2;
      if (r >= 8 + 3 * f % (h - 16) && r < 24 + 3 * f % (h - 16) && c >= 16 && c < 40) v = 230 - (r + c) % 9;
      y[r * w + c] = static_cast<std::uint8_t>(v);
    }
  for (int i = 0; i < w * h / 4; ++i) {
    cb[i] = static_cast<std::uint8_t>(100 + (i + f) % 40);
    cr[i] = static_cast<std::uint8_t>(150 - (i / 7 + 2 * f) % 30);
  }
}

// Wider motion than the search ranges reach: the top half drifts right 5 pixels a frame, the
// bottom half left 3 and down 2. Flat tiles, where many vectors score alike and the order of the
// search decides, beside tiles of fine texture. Integer arithmetic only.
void wideMotion(int w, int h, int f, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr) {
  const auto texture = [](int x, int r) {
    const int tile = ((x >> 4) + (r >> 4)) & 3;
    return 40 + tile * 50 + (tile == 3 ? ((x * 13) ^ (r * 7)) & 31 : 0);
  };
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      y[r * w + c] = static_cast<std::uint8_t>(r < h / 2 ? texture(c - 5 * f, r)
                                                         : texture(c + 3 * f, r - 2 * f));
  for (int i = 0; i < w * h / 4; ++i) {
    cb[i] = static_cast<std::uint8_t>(110 + (i / 3 + f) % 30);
    cr[i] = static_cast<std::uint8_t>(140 - (i / 5 + 3 * f) % 20);
  }
}

// Gradients that brighten and slide, under a textured block that moves diagonally: areas whose
// sums tell many candidate vectors apart, as the joint search's bound needs, beside areas where
// they do not. Integer arithmetic only.
void gradedScene(int w, int h, int f, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr) {
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      int v = r < h / 2 ? (c + 2 * f) * 3 / 2 + r / 2 : (r + f) * 2 + c / 4 + 4 * f;
      const int bx = c - 20 - 3 * f, by = r - 12 - 2 * f;
      if (bx >= 0 && bx < 40 && by >= 0 && by < 32) v = 120 + (((bx * 11) ^ (by * 5)) & 63);
      y[r * w + c] = static_cast<std::uint8_t>(v & 255);
    }
  for (int i = 0; i < w * h / 4; ++i) {
    cb[i] = static_cast<std::uint8_t>(120 + (i / 9 + f) % 16);
    cr[i] = static_cast<std::uint8_t>(132 - (i / 11 + f) % 12);
  }
}

std::string order(const std::vector<PictureLogEntry>& log) {
  std::string s;
  for (const auto& e : log) s += std::to_string(e.displayNumber) + static_cast<char>(e.pictureType) + " ";
  return s;
}

TEST(Schedule, ReordersBPicturesBehindTheirAnchorAndCodesLeftoversAsI) {
  struct Case {
    int frames, level;
    std::string order;
  };
  const Case cases[] = {
      {1, 1, "0I "},
      {7, 1, "0I 3P 1B 2B 6I 4B 5B "},               // level 1: i b b p b b
      {6, 1, "0I 3P 1B 2B 4I 5I "},
      {3, 1, "0I 1I 2I "},
      {13, 1, "0I 3P 1B 2B 6I 4B 5B 9P 7B 8B 12I 10B 11B "},
      {10, 2, "0I 3P 1B 2B 6P 4B 5B 9I 7B 8B "},      // other levels: i b b p b b p b b
      {11, 4, "0I 3P 1B 2B 6P 4B 5B 9I 7B 8B 10I "},
  };
  for (const Case& c : cases) {
    const auto r = encodeFrames("order", 32, 32, c.frames, c.level, 3, integerPattern);
    ASSERT_EQ(r.closeStatus, 0);
    EXPECT_EQ(order(r.log), c.order) << c.frames;
    // Pictures in the stream match the log, and their bytes add up to the stream.
    EXPECT_EQ(testing::findStartCodes(r.stream, 0x00).size(), r.log.size());
    std::int64_t bytes = 0;
    for (const auto& e : r.log) bytes += e.codedBytes;
    EXPECT_EQ(bytes + 4, static_cast<std::int64_t>(r.stream.size()));
  }
}

TEST(Schedule, LeftoverPicturesUseTheBQuantiser) {
  const auto r = encodeFrames("leftq", 32, 32, 5, 3, 3, integerPattern);  // 0I 3P 1B 2B 4I
  const auto pictures = testing::findStartCodes(r.stream, 0x00);
  ASSERT_EQ(pictures.size(), 5u);
  const auto quantiserOf = [&](std::size_t picture) {
    BitReader b(r.stream, testing::findStartCodes(r.stream, 0x01)[picture] + 4);
    return b.bits(5);
  };
  EXPECT_EQ(quantiserOf(0), 4u);  // I at level 3
  EXPECT_EQ(quantiserOf(1), 6u);  // P
  EXPECT_EQ(quantiserOf(2), 8u);  // B
  EXPECT_EQ(quantiserOf(4), 8u);  // the held B frame 4, coded as I
  BitReader b(r.stream, pictures[4] + 4);
  b.bits(10);
  EXPECT_EQ(b.bits(3), 1u);
}

TEST(Schedule, MoreFramesThanAnnouncedGrowTheLog) {
  const auto r = encodeFrames("grow", 32, 32, 40, 2, 3, integerPattern, /*announced*/ 3);
  EXPECT_EQ(r.frameStatus, 0);
  EXPECT_EQ(r.closeStatus, 0);
  ASSERT_EQ(r.log.size(), 40u);
  EXPECT_EQ(testing::findStartCodes(r.stream, 0x00).size(), 40u);
}

// A P picture identical to its reference: the first macroblock goes out as a zero forward
// vector without coefficients, the middle ones are skipped, and the last, which may not be,
// carries one +1 coefficient in its Cr block.
TEST(PPicture, IdenticalToItsReferenceCodesAlmostNothing) {
  const auto r = encodeFrames("pstatic", 32, 32, 4, 2, 3, flat);
  const auto pictures = testing::findStartCodes(r.stream, 0x00);
  ASSERT_EQ(pictures.size(), 4u);
  BitReader b(r.stream, pictures[1] + 4);
  b.bits(10);
  ASSERT_EQ(b.bits(3), 2u);
  b.bits(16);
  EXPECT_EQ(b.bits(4), 0x2u);  // half-pel vectors, f_code 2
  b.align();
  EXPECT_EQ(b.bits(32), 0x00000101u);
  EXPECT_EQ(b.bits(5), 3u);
  b.bits(1);
  EXPECT_EQ(b.bitString(5), "1" "001" "1");    // increment 1, forward only, horizontal code 0
  EXPECT_EQ(b.bitString(1), "1");              // vertical code 0
  EXPECT_EQ(b.bitString(3 + 2 + 5 + 4), "010" "01" "01011" "1010");  // increment 3
  b.align();
  EXPECT_EQ(b.bitPosition() / 8, pictures[2]);
}

TEST(Encoder, RejectsSizesTheStreamCannotCarry) {
  VideoEncoder* e = reinterpret_cast<VideoEncoder*>(1);
  EXPECT_NE(openVideoEncoderAtLevel(platform::kNoFile, 0, 16, 1, 2, 3, 24, &e), 0);
  EXPECT_EQ(e, nullptr);
  EXPECT_NE(openVideoEncoderAtLevel(platform::kNoFile, 4096, 16, 1, 2, 3, 24, &e), 0);
}

TEST(Encoder, SettingsScalesMapToLevelsAndModes) {
  struct Case {
    std::int16_t setting, level, mode;
  };
  // Motion bands in the order of the modes' measured quality: 1, 2, 4, 6, 3, 5.
  const Case cases[] = {{1, 8, 1},  {13, 8, 1}, {14, 7, 1}, {17, 7, 1},  {18, 7, 2}, {34, 6, 2},
                        {35, 6, 4}, {50, 5, 4}, {51, 4, 6}, {67, 3, 6},  {68, 3, 3}, {84, 2, 3},
                        {85, 2, 5}, {88, 2, 5}, {89, 1, 5}, {100, 1, 5}, {0, 8, 1},  {300, 1, 5}};
  for (const Case& c : cases) {
    EXPECT_EQ(qualityLevelFromSetting(c.setting), c.level) << c.setting;
    EXPECT_EQ(motionModeFromSetting(c.setting), c.mode) << c.setting;
  }
}

// Every allocation of a run, made to fail in turn: a status comes back, nothing crashes and
// nothing leaks (the sanitizer build checks the latter).
TEST(Encoder, EveryAllocationFailureIsReported) {
  // Reconstructed prediction allocates a second block of planes per store as well.
  for (const std::int16_t prediction : {kPredictFromSource, kPredictFromReconstruction}) {
    const long before = memAllocationCount();
    encodeFrames("count", 32, 32, 8, 2, 5, integerPattern, -1, 24, 0, 0, prediction);
    const long allocations = memAllocationCount() - before;
    ASSERT_GT(allocations, 10);
    int failures = 0;
    for (long n = 1; n <= allocations; ++n) {
      memFailAllocation(n);
      const auto r = encodeFrames("fail", 32, 32, 8, 2, 5, integerPattern, -1, 24, 0, 0, prediction);
      memFailAllocation(0);
      const bool failed = r.openStatus || r.frameStatus || r.closeStatus;
      if (failed) {
        ++failures;
        EXPECT_TRUE(r.openStatus == kStatusNoMemory || r.frameStatus == kStatusNoMemory ||
                    r.closeStatus == kStatusNoMemory)
            << n << " prediction " << prediction;
      }
    }
    EXPECT_GT(failures, 5);
  }
}

TEST(Encoder, FramesAfterAFailureGetTheSameStatus) {
  const std::string path = testing::tempPath("sticky");
  const platform::FileHandle f = platform::fileCreate(path.c_str());
  VideoEncoder* e = nullptr;
  ASSERT_EQ(openVideoEncoderAtLevel(f, 32, 32, 10, 2, 3, 24, &e), 0);
  std::vector<std::uint8_t> y(32 * 32), cb(256), cr(256);
  integerPattern(32, 32, 0, y.data(), cb.data(), cr.data());
  ASSERT_EQ(encodeVideoFrame(e, 0, y.data(), cb.data(), cr.data()), 0);
  EXPECT_EQ(encodeVideoFrame(e, 1, y.data(), cb.data(), cr.data()), 0);  // held
  EXPECT_EQ(encodeVideoFrame(e, 2, y.data(), cb.data(), cr.data()), 0);
  memFailAllocation(1, true);
  const Status st = encodeVideoFrame(e, 3, y.data(), cb.data(), cr.data());
  memFailAllocation(0);
  EXPECT_EQ(st, kStatusNoMemory);
  EXPECT_EQ(encodeVideoFrame(e, 4, y.data(), cb.data(), cr.data()), kStatusNoMemory);
  EXPECT_EQ(closeVideoEncoder(e), kStatusNoMemory);
  platform::fileClose(f);
  std::remove(path.c_str());
}

// The same pixels give the same bytes in every build (native, 32-bit, sanitizer): the
// encoder is integer arithmetic throughout. The constants pin today's streams.
TEST(Encoder, StreamsAreIdenticalInEveryBuild) {
  struct Case {
    int level, mode;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {1, 1, 1415535463339340220ull}, {2, 2, 9831773714633994600ull}, {5, 3, 1665370280178724948ull},
      {8, 4, 17250003425167580277ull}, {3, 5, 13307739461232637687ull}, {4, 6, 2345995160873427814ull},
  };
  for (const Case& c : cases) {
    const auto r = encodeFrames("hash", 64, 48, 20, c.level, c.mode, integerPattern);
    ASSERT_EQ(r.closeStatus, 0);
    EXPECT_EQ(testing::fnv1a(r.stream), c.hash) << "level " << c.level << " mode " << c.mode
                                                << " bytes " << r.stream.size();
  }
}

// A picture large enough to have macroblocks whose searches never meet the picture's edge beside
// ones whose searches are cut by it, with motion beyond every range: each mode's decisions in
// both kinds are pinned.
TEST(Encoder, StreamsOfWideMotionAreIdenticalInEveryBuild) {
  // Modes 2, 4 and 6 write out the whole-pixel B macroblocks that repeat a moving vector.
  const std::uint64_t hashes[6] = {18439719441675056134ull, 11096893977322785937ull,
                                   16644929604388812486ull, 5475105537152115331ull,
                                   16395532826725097612ull, 11245559691981381057ull};
  for (int mode = 1; mode <= 6; ++mode) {
    const auto r = encodeFrames("wide", 144, 96, 13, 2, mode, wideMotion);
    ASSERT_EQ(r.closeStatus, 0);
    EXPECT_EQ(testing::fnv1a(r.stream), hashes[mode - 1]) << "mode " << mode << " bytes "
                                                          << r.stream.size();
  }
}

// The joint search of mode 6 leaves out the forward vectors whose pel sums show they cannot
// beat the best pair so far; the decisions must be those of the search that tries them all.
// This hash was taken from the encoder before it left any out.
TEST(Encoder, JointSearchDecidesAsIfEveryForwardVectorWereSearched) {
  const auto r = encodeFrames("graded", 160, 112, 13, 2, 6, gradedScene);
  ASSERT_EQ(r.closeStatus, 0);
  EXPECT_EQ(testing::fnv1a(r.stream), 8881408519404723265ull) << "bytes " << r.stream.size();
}

}  // namespace
}  // namespace mpeg1::videoenc
