#include "audioenc/allocation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace mpeg1::audioenc {
namespace {

TEST(AllocationTable, IsChosenByRateAndBitRate) {
  struct Case {
    std::int32_t rate, bitRate;
    char table;
    int sblimit;
    int allocationBits;  // one channel's allocation fields
  };
  const Case cases[] = {
      {32000, 32000, 'd', 12, 2 * 4 + 10 * 3},
      {44100, 32000, 'c', 8, 2 * 4 + 6 * 3},
      {48000, 32000, 'c', 8, 26},
      {32000, 96000, 'b', 30, 11 * 4 + 12 * 3 + 7 * 2},
      {44100, 192000, 'b', 30, 94},
      {48000, 96000, 'a', 27, 11 * 4 + 12 * 3 + 4 * 2},
      {48000, 192000, 'a', 27, 88},
  };
  for (const Case& c : cases) {
    const AllocationTable& t = selectAllocationTable(c.rate, c.bitRate);
    EXPECT_EQ(t.name, c.table) << c.rate << " " << c.bitRate;
    EXPECT_EQ(t.sblimit, c.sblimit);
    int bits = 0;
    for (int sb = 0; sb < t.sblimit; ++sb) bits += t.nbal[sb];
    EXPECT_EQ(bits, c.allocationBits) << c.table;
  }
}

TEST(AllocationCode, OfTableCAt32k) {
  std::uint16_t nlevels[32];
  for (auto& n : nlevels) n = 7;
  fillStepCounts(nlevels, 32000, 8);
  const std::uint16_t steps[8] = {31, 9, 5, 3, 3, 3, 0, 3};
  const int codes[8] = {5, 3, 2, 1, 1, 1, 0, 1};
  const AllocationTable& c = selectAllocationTable(44100, 32000);
  for (int sb = 0; sb < 8; ++sb) {
    EXPECT_EQ(nlevels[sb], steps[sb]) << sb;
    EXPECT_EQ(allocationCode(c, nlevels[sb], sb).code, codes[sb]) << sb;
    EXPECT_EQ(allocationCode(c, nlevels[sb], sb).nbal, sb < 2 ? 4 : 3) << sb;
  }
  EXPECT_EQ(nlevels[8], 7);  // beyond sblimit: untouched
}

TEST(AllocationCode, EveryFixedStepCountHasACodeInItsTables) {
  for (std::int32_t rate : {32000, 44100, 48000})
    for (std::int32_t bitRate : {32000, 96000, 192000}) {
      const AllocationTable& t = selectAllocationTable(rate, bitRate);
      std::uint16_t nlevels[32] = {};
      fillStepCounts(nlevels, bitRate, t.sblimit);
      int coded = 0;
      for (int sb = 0; sb < t.sblimit; ++sb) {
        const AllocationCode a = allocationCode(t, nlevels[sb], sb);
        EXPECT_EQ(a.code != 0, nlevels[sb] != 0) << rate << " " << bitRate << " sb " << sb;
        if (a.code) {
          EXPECT_EQ(t.steps[sb][a.code], nlevels[sb]);
        }
        coded += a.code != 0;
      }
      EXPECT_EQ(coded, bitRate == 32000 ? 7 : bitRate == 96000 ? 7 : 14);
    }
}

TEST(Quantisation, CoefficientsFollowTheRule) {
  struct Case {
    std::uint16_t steps;
    float a, b;
  };
  const Case cases[] = {{3, 0.75f, -0.25f},
                        {5, 0.625f, -0.375f},
                        {9, 0.5625f, -0.4375f},
                        {31, 0.96875f, -0.03125f},
                        {2047, 2047.0f / 2048, -1.0f / 2048},
                        {65535, 65535.0f / 65536, -1.0f / 65536}};
  for (const Case& c : cases) {
    EXPECT_EQ(quantCoefficients(c.steps).a, c.a) << c.steps;
    EXPECT_EQ(quantCoefficients(c.steps).b, c.b) << c.steps;
  }
}

// Quantises one normalised value with s steps and returns its level.
std::uint32_t levelOf(std::uint16_t s, float x) {
  float n[32][kSlots] = {}, q[32][kSlots] = {};
  std::uint16_t nlevels[32] = {};
  nlevels[0] = s;
  for (int t = 0; t < 3; ++t) n[0][t] = x;
  quantise(n, nlevels, q);
  const SampleCodes c = sampleCodes(s, q[0]);
  if (c.count == 3) return c.code[0];
  return c.code[0] % s;
}

TEST(Quantisation, LevelsOfKnownValues) {
  struct Case {
    std::uint16_t steps;
    float x;
    std::uint32_t level;
  };
  const Case cases[] = {
      {3, 0.0f, 1},
      {31, 0.0f, 15},
      {3, 0.99999994f, 2},
      {3, -1.0f, 0},
      {5, 0.0f, 2},
      {9, 0.0f, 4},
      {2047, -0.99999994f, 0},
      // With 16-bit codes, B = -2^-16 truncates to 0 at 32768 steps a unit: one level above
      // the middle, 1/32767 of the scale factor.
      {65535, 0.0f, 32768},
  };
  for (const Case& c : cases) EXPECT_EQ(levelOf(c.steps, c.x), c.level) << c.steps << " " << c.x;
}

TEST(Quantisation, NoValueBelowOneReachesAForbiddenCode) {
  // Normalised values lie strictly inside -1..+1; their levels must stay in 0..s-1 (an all-ones
  // code, or a grouped level of s, is not a valid sample), right up to the edges.
  const std::uint16_t counts[] = {3,   5,    7,    9,    15,   31,    63,    127,  255,
                                  511, 1023, 2047, 4095, 8191, 16383, 32767, 65535};
  for (std::uint16_t s : counts) {
    std::vector<float> xs = {std::nextafter(1.0f, 0.0f), std::nextafter(-1.0f, 0.0f), 0.5f};
    float x = 1.0f;
    for (int i = 0; i < 64; ++i) xs.push_back(x = std::nextafter(x, 0.0f));
    for (float v : xs) {
      const std::uint32_t level = levelOf(s, v);
      ASSERT_LT(level, s) << "steps " << s << " value " << v;
    }
    EXPECT_EQ(levelOf(s, std::nextafter(1.0f, 0.0f)), s - 1u) << s;
  }
}

TEST(SampleCodes, GroupsThreeSamples) {
  // Quantised values that give levels (2, 0, 1) with 3 steps and (8, 8, 8) with 9.
  const float three[3] = {0.4f, -0.9f, -0.1f};
  const SampleCodes g3 = sampleCodes(3, three);
  EXPECT_EQ(g3.count, 1);
  EXPECT_EQ(g3.width, 5);
  EXPECT_EQ(g3.code[0], 11u);
  const float nine[3] = {0.1f, 0.1f, 0.1f};
  const SampleCodes g9 = sampleCodes(9, nine);
  EXPECT_EQ(g9.code[0], 728u);
  EXPECT_EQ(g9.width, 10);
  const float any[3] = {0.0f, -0.5f, 0.25f};
  const SampleCodes s31 = sampleCodes(31, any);
  EXPECT_EQ(s31.count, 3);
  EXPECT_EQ(s31.width, 5);
  EXPECT_EQ(s31.code[0], 16u);
  EXPECT_EQ(s31.code[1], 8u);
  EXPECT_EQ(s31.code[2], 20u);
}

TEST(SampleCodes, FormatOfEachStepCount) {
  struct Case {
    std::uint16_t steps;
    bool grouped;
    int width;
  };
  const Case cases[] = {{3, true, 5},      {5, true, 7},       {7, false, 3},     {9, true, 10},
                        {15, false, 4},    {31, false, 5},     {63, false, 6},    {255, false, 8},
                        {2047, false, 11}, {32767, false, 15}, {65535, false, 16}};
  for (const Case& c : cases) {
    EXPECT_EQ(sampleCodeFormat(c.steps).grouped, c.grouped) << c.steps;
    EXPECT_EQ(sampleCodeFormat(c.steps).width, c.width) << c.steps;
  }
}

TEST(Normalise, DividesEachPartByItsFactor) {
  float sb[32][kSlots] = {}, n[32][kSlots];
  std::int16_t index[3][32] = {};
  for (int t = 0; t < kSlots; ++t) sb[2][t] = 0.5f;
  index[0][2] = 3;  // 1.0
  index[1][2] = 0;  // 2.0
  index[2][2] = 6;  // 0.5 would clip; the next entry up keeps it below 1
  index[2][2] = 5;
  normalise(sb, index, n);
  EXPECT_EQ(n[2][0], 0.5f);
  EXPECT_EQ(n[2][12], 0.25f);
  EXPECT_EQ(n[2][35], 0.5f / kScaleFactors[5]);
  EXPECT_LT(n[2][35], 1.0f);
}

}  // namespace
}  // namespace mpeg1::audioenc
