/*
 * Checks the encoder's block-level steps against hand-worked results: forward transform,
 * quantisation, choice of scale, variable-length codes, vector differences and half-pel
 * prediction. The tests share no state, and most walk a table of cases. Coefficients go into the
 * quantiser in natural order and levels come out in zigzag scan order, so kZigzag links the two
 * wherever a test looks up a result. Tests of written codes go through bitsOf, which runs a coder
 * on a real BitWriter and returns its output as text, so an expected string can be split where one
 * code ends and the next begins.
 */
#include "videoenc/block_coding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "videoenc/dsp.h"
#include "videoenc/inter_coding.h"
#include "videoenc/vlc_tables.h"
#include "video_test_support.h"

namespace mpeg1::videoenc {
namespace {

// The bits a piece of code puts, as a string of 0 and 1.
std::string bitsOf(const std::function<void(dsp::BitWriter*)>& put) {
  const std::string path = testing::tempPath("bits");
  const platform::FileHandle f = platform::fileCreate(path.c_str());
  dsp::BitWriter* w = dsp::BitWriter::create(f);
  put(w);
  // The count must be taken before close(), which ends the writer's life and pads the last byte
  // with zeros. It covers the whole output only while no batch has gone to the file, which holds
  // for the few bits put here.
  const int n = w->pendingBits();
  w->close();
  platform::fileClose(f);
  const auto bytes = testing::readAll(path);
  std::remove(path.c_str());
  testing::BitReader r(bytes);
  return r.bitString(n);
}

TEST(ForwardDct, ConstantBlocksGiveOnlyADcTerm) {
  // The DC term is eight times the constant, except that 255 must give 2039 and not 2040, in both
  // versions. A version that rounds differently fails here.
  for (const auto& [value, dc] : {std::pair{100, 800}, std::pair{255, 2039}, std::pair{0, 0}}) {
    for (const DspKernels* k : {&referenceDsp(), sse2Dsp()}) {
      if (!k) continue;
      std::int16_t block[64];
      std::fill(block, block + 64, static_cast<std::int16_t>(value));
      k->forwardDct(block);
      EXPECT_EQ(block[0], dc) << value;
      for (int i = 1; i < 64; ++i) EXPECT_EQ(block[i], 0) << value << " at " << i;
    }
  }
}

TEST(ForwardDct, AHorizontalRampHasOnlyHorizontalFrequencies) {
  std::int16_t block[64];
  for (int i = 0; i < 64; ++i) block[i] = static_cast<std::int16_t>((i % 8) * 16);
  referenceDsp().forwardDct(block);
  EXPECT_LT(block[1], -100);  // first horizontal frequency: strong, falling to the right
  // All eight rows are the same, so nothing varies vertically and every coefficient below the
  // first row must be exactly zero.
  for (int r = 1; r < 8; ++r)
    for (int c = 0; c < 8; ++c) EXPECT_EQ(block[r * 8 + c], 0) << r << "," << c;
}

// The intra AC levels are computed without dividing; they must equal the divisions for every
// scale, every position and every 16-bit coefficient.
TEST(Quantisation, IntraLevelsEqualTheDivisionsEverywhere) {
  // Rounds 8F / (q * weight) to nearest on the magnitude and puts the sign back afterwards, so
  // that F and -F give mirrored levels. With q 1 and weight 16, F = 510 gives (4080 + 8) / 16 =
  // 255.
  const auto expected = [](std::int32_t f, int q, int k) {
    const std::int32_t e = q * kIntraMatrixScan[k];
    const std::int32_t level = f >= 0 ? (8 * f + e / 2) / e : -((8 * -f + e / 2) / e);
    return static_cast<std::int16_t>(level > 255 ? 255 : (level < -255 ? -255 : level));
  };
  std::int16_t block[64], out[64];
  for (int q = 1; q <= 31; ++q) {
    // A step of 63 matches the 63 AC positions compared below: one block's positions 1 to 63 hold
    // base + 1 to base + 63, and the next block goes on from there without a gap.
    for (std::int32_t base = -32768; base <= 32767; base += 63) {
      // The last block starts at 32752 and would run past the 16-bit range, so its values are held
      // at 32767 instead of wrapping to negative ones.
      for (int i = 0; i < 64; ++i)
        block[kZigzag[i]] = static_cast<std::int16_t>(std::min<std::int32_t>(base + i, 32767));
      quantiseBlock(block, out, q, true);
      for (int k = 1; k < 64; ++k)
        ASSERT_EQ(out[k], expected(block[kZigzag[k]], q, k)) << "q " << q << " F " << block[kZigzag[k]];
    }
  }
}

TEST(Quantisation, NonIntraRoundsTowardZeroAndIntraToNearest) {
  struct Case {
    std::int16_t coefficient;
    int q;
    bool intra;
    int position;  // natural index
    std::int16_t level;
  };
  const Case cases[] = {
      {-7, 2, false, 1, -1}, {7, 2, false, 1, 1},  {3, 2, false, 1, 0},
      {-3, 2, false, 0, 0},  {4000, 1, false, 5, 255}, {-4000, 1, false, 5, -255},
      {800, 5, true, 0, 100},   // DC: F / 8 rounded
      {-12, 5, true, 0, -2},    // -(16 >> 3)
      {12, 5, true, 0, 2},      // (12 + 4) >> 3
      {40, 2, true, 1, 10},     // (320 + 16) / 32 = 10
      {-44, 2, true, 1, -11},   // halves away from zero: 352 / 32 = 11
      {2000, 1, true, 1, 255},  // limited
  };
  for (const Case& c : cases) {
    std::int16_t block[64] = {};
    block[c.position] = c.coefficient;
    std::int16_t out[64];
    const bool any = quantiseBlock(block, out, c.q, c.intra);
    // The case names a natural index but the level sits at its scan position, so the table is
    // searched for the entry that maps back to it.
    int scan = 0;
    while (kZigzag[scan] != c.position) ++scan;
    EXPECT_EQ(out[scan], c.level) << c.coefficient << " q " << c.q;
    // The result tells whether any level is nonzero. For an intra block the DC counts too: 800
    // alone at position 0 gives true.
    EXPECT_EQ(any, c.level != 0);
  }
}

// A level may not pass +-255: the scale a macroblock needs is the smallest at which none does,
// found at the exact edge of each quantiser's rounding, in any of the six blocks.
TEST(Quantisation, UnclippedScaleIsTheSmallestThatClipsNoLevel) {
  struct Case {
    int block, position;  // natural index
    std::int16_t coefficient;
    int q;
    bool intra;
    int scale;
  };
  const Case cases[] = {
      {0, 0, 1023, 1, false, 2},   // non-intra: floor(F / 2s) <= 255; 1023 / 4 = 255
      {0, 0, 511, 1, false, 1},    // 255
      {0, 0, 512, 1, false, 2},    // 256 at scale 1, 128 at 2
      {5, 9, -2047, 1, false, 4},  // 2047 / 6 = 341, 2047 / 8 = 255
      {3, 0, 2048, 3, false, 5},   // 2048 / 8 = 256
      {2, 0, 1500, 2, false, 3},   // 1500 / 4 = 375, 1500 / 6 = 250
      {0, 0, 2040, 1, true, 1},    // the intra DC does not depend on the scale
      {1, 1, 510, 1, true, 1},     // position 1, weight 16: (4080 + 8) / 16 = 255
      {1, 1, 511, 1, true, 2},     // (4088 + 8) / 16 = 256
      {4, 1, -1533, 3, true, 4},   // (12264 + 24) / 48 = 256, at 4: 191
      {0, 63, 2000, 1, true, 1},   // the last position weighs 83: 16000 / 83 = 192
      {2, 8, 1100, 1, true, 3},    // weight 16 at (1, 0): 550 at scale 1, 275 at 2, 183 at 3
      {0, 0, 4096, 31, false, 31},
  };
  for (const Case& c : cases) {
    std::int16_t storage[6][64] = {};
    std::int16_t* blocks[6];
    for (int b = 0; b < 6; ++b) blocks[b] = storage[b];
    storage[c.block][c.position] = c.coefficient;
    const int scale = unclippedScale(blocks, c.q, c.intra);
    // The answer's levels fit, and a scale one lower (if at least q) would clip one.
    const auto clips = [&](int s) {
      std::int16_t levels[64];
      quantiseBlock(storage[c.block], levels, s, c.intra);
      int scan = 0;
      while (kZigzag[scan] != c.position) ++scan;
      // The quantiser limits its output, so a level of 255 there may be exact or cut. The
      // unlimited quotient is worked out here to tell them apart: 1500 at scale 2 gives 375 and
      // clips, at scale 3 it gives 250. The intra DC counts as 0 because no scale changes it.
      const std::int32_t f = c.coefficient < 0 ? -c.coefficient : c.coefficient;
      const std::int32_t e = s * (c.intra ? kIntraMatrixScan[scan] : 16);
      const std::int32_t exact = c.intra ? (c.position == 0 ? 0 : (8 * f + e / 2) / e) : f / (2 * s);
      return exact > 255;
    };
    EXPECT_EQ(scale, c.scale) << "F " << c.coefficient << " at " << c.position << " q " << c.q;
    // At 31 there is no larger scale to move to, so a fit is not demanded there.
    if (scale < 31) {
      EXPECT_FALSE(clips(scale)) << c.coefficient;
    }
    // Scales below q are never candidates, so an answer equal to q has no smaller neighbour to
    // test.
    if (scale > c.q) {
      EXPECT_TRUE(clips(scale - 1)) << c.coefficient;
    }
  }
}

TEST(Vlc, DcDifferentials) {
  struct Case {
    bool luma;
    std::int16_t level, predictor;
    std::string bits;
  };
  // Each string is the size code, then the difference in that many bits. A negative difference d
  // of size n is written as d + 2^n - 1: -128 has size 8 and becomes 127, 01111111, and -3 has
  // size 2 and becomes 00. A zero difference has no second part.
  const Case cases[] = {
      {true, 128, 128, "100"},
      {false, 128, 128, "00"},
      {true, 383, 128, "1111110" "11111111"},   // +255
      {true, 0, 255, "1111110" "00000000"},      // -255
      {true, 0, 128, "1111110" "01111111"},      // -128
      {true, 129, 128, "00" "1"},
      {true, 127, 128, "00" "0"},
      {false, 131, 128, "10" "11"},
      {false, 125, 128, "10" "00"},
  };
  for (const Case& c : cases) {
    std::int16_t predictor = c.predictor;
    EXPECT_EQ(bitsOf([&](dsp::BitWriter* w) {
                c.luma ? codeLumaDc(w, c.level, &predictor) : codeChromaDc(w, c.level, &predictor);
              }),
              c.bits);
    EXPECT_EQ(predictor, c.level);
  }
  // A difference beyond 255 is limited, and the predictor follows what was coded.
  std::int16_t predictor = 0;
  // The bits are of no interest here. The difference of 300 is cut to 255, and a predictor of 300
  // would put the next difference out of step with what a decoder has rebuilt.
  bitsOf([&](dsp::BitWriter* w) { codeLumaDc(w, 300, &predictor); });
  EXPECT_EQ(predictor, 255);
}

TEST(Vlc, Coefficients) {
  struct Case {
    std::vector<std::pair<int, std::int16_t>> levels;  // scan position, level
    bool intra;
    std::string bits;
  };
  // A run counts the zeros since the previous nonzero level, and the closing 10 ends the block.
  // Pairs outside the table use 000001, six bits of run, then the level: eight bits from -127 to
  // 127, otherwise sixteen. So 200 is 00000000 11001000, and -255 is 10000000 followed by -255 +
  // 256 = 1.
  const Case cases[] = {
      {{{0, 1}}, false, "10" "10"},
      {{{0, -1}}, false, "11" "10"},
      {{{1, 1}}, false, "0110" "10"},            // run 1 level 1
      {{{0, 2}, {1, 1}}, false, "01000" "110" "10"},
      {{{0, 1}, {1, -1}}, false, "10" "111" "10"},  // +-1 later: the table code
      {{{3, 200}}, false, "000001" "000011" "0000000011001000" "10"},
      {{{0, -255}}, false, "000001" "000000" "1000000000000001" "10"},
      {{{0, -128}}, false, "000001" "000000" "1000000010000000" "10"},
      {{{0, -127}}, false, "000001" "000000" "10000001" "10"},
      {{{0, 41}}, false, "000001" "000000" "00101001" "10"},  // beyond run 0's table
      {{{0, 40}}, false, "0000000000100000" "10"},
      {{{33, 1}}, false, "000001" "100001" "00000001" "10"},  // run 33 escapes
      {{{32, 1}, {33, 1}}, false, "000001" "100000" "00000001" "110" "10"},
      {{{1, 1}}, true, "110" "10"},               // intra AC skips position 0
      {{{63, -1}}, true, "000001" "111110" "11111111" "10"},
  };
  for (const Case& c : cases) {
    std::int16_t levels[64] = {};
    for (const auto& [pos, level] : c.levels) levels[pos] = level;
    EXPECT_EQ(bitsOf([&](dsp::BitWriter* w) { c.intra ? codeIntraAc(w, levels) : codeNonIntraBlock(w, levels); }),
              c.bits);
  }
}

TEST(Vlc, MacroblockHeaders) {
  struct Case {
    MacroblockHeader h;
    std::string bits;
  };
  // Headers start zeroed, so a field left unset means absent: no vectors, and a pattern of 0
  // selects a type code without a pattern.
  MacroblockHeader intraI{};
  intraI.pictureType = 1;
  intraI.increment = 1;
  intraI.intra = true;
  MacroblockHeader inc34 = intraI;
  inc34.increment = 34;
  MacroblockHeader inc33 = intraI;
  inc33.increment = 33;
  // Each escape code 00000001000 stands for 33, so 67 is two escapes and then the code for 1,
  // while 33 itself still has its own code.
  MacroblockHeader inc67 = intraI;
  inc67.increment = 67;
  MacroblockHeader pForward{};
  pForward.pictureType = 2;
  pForward.increment = 2;
  pForward.forward = true;
  pForward.forwardFCode = 2;
  // The order is horizontal code and residual, then vertical code and residual. With an f code of
  // 2, each nonzero code is followed by one residual bit.
  pForward.forwardCodes = {3, 0, -2, 1};
  pForward.pattern = 60;
  MacroblockHeader pPattern{};
  pPattern.pictureType = 2;
  pPattern.increment = 1;
  pPattern.pattern = 1;
  MacroblockHeader bBoth{};
  bBoth.pictureType = 3;
  bBoth.increment = 1;
  bBoth.forward = bBoth.backward = true;
  bBoth.forwardFCode = bBoth.backwardFCode = 1;
  bBoth.forwardCodes = {0, 0, 1, 0};
  bBoth.backwardCodes = {-16, 0, 16, 0};
  MacroblockHeader bIntra{};
  bIntra.pictureType = 3;
  bIntra.increment = 3;
  bIntra.intra = true;
  const Case cases[] = {
      {intraI, "1" "1"},
      {inc34, "00000001000" "1" "1"},
      {inc33, "00000011000" "1"},
      {inc67, "00000001000" "00000001000" "1" "1"},
      {pForward, "011" "1" "00010" "0" "0011" "1" "111"},
      {pPattern, "1" "01" "01011"},
      {bBoth, "1" "10" "1" "010" "00000011001" "00000011000"},
      {bIntra, "010" "00011"},
  };
  for (const Case& c : cases) EXPECT_EQ(bitsOf([&](dsp::BitWriter* w) { writeMacroblockHeader(w, c.h); }), c.bits);
}

TEST(Vlc, VectorDifferences) {
  struct Case {
    int d, f;
    std::int16_t code, residual;
  };
  // With f = 2, the magnitude is 2 * |code| - 1 + residual: 5 is 6 - 1 + 0 and 4 is 4 - 1 + 1.
  // Differences outside the range wrap by its full width, 32 for f = 1 and 64 for f = 2, so -17
  // becomes 15 and -33 becomes 31.
  const Case cases[] = {{5, 2, 3, 0},   {-5, 2, -3, 0}, {4, 2, 2, 1},   {0, 2, 0, 0},
                        {1, 1, 1, 0},   {-16, 1, -16, 0}, {16, 1, -16, 0},  // wraps to -16
                        {-17, 1, 15, 0}, {31, 2, 16, 0},  {-33, 2, 16, 0}};
  for (const Case& c : cases) {
    std::int16_t code = 99, residual = 99;
    encodeVectorDelta(c.d, c.f, &code, &residual);
    EXPECT_EQ(code, c.code) << c.d << " f " << c.f;
    // A residual means something only beside a nonzero code and an f above 1; in other cases its
    // value is left open.
    if (code != 0 && c.f > 1) {
      EXPECT_EQ(residual, c.residual) << c.d;
    }
  }
}

TEST(Prediction, ChromaAndHalfPelAveragesRoundUp) {
  std::uint8_t plane[16 * 16];
  // Columns alternate 11 and 10, and the even width makes all rows alike. The mean of neighbours
  // is then 10.5, which tells rounding up from truncation.
  for (int i = 0; i < 256; ++i) plane[i] = static_cast<std::uint8_t>(i % 2 ? 10 : 11);
  std::uint8_t out[64];
  predictBlock(plane, 16, 0, 0, {0, 1}, out);  // (11 + 10 + 1) / 2
  EXPECT_EQ(out[0], 11);
  predictBlock(plane, 16, 0, 0, {1, 1}, out);  // (11 + 10 + 11 + 10 + 2) / 4
  EXPECT_EQ(out[0], 11);
  // Vectors count half pels, so -2 is one whole pel. Block (1, 1) starts at pel (8, 8) and its
  // prediction therefore at (7, 7), copied without averaging.
  predictBlock(plane, 16, 1, 1, {-2, -2}, out);
  EXPECT_EQ(out[0], plane[7 * 16 + 7]);
}

}  // namespace
}  // namespace mpeg1::videoenc
