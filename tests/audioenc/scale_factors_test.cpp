#include "audioenc/scale_factors.h"

#include <gtest/gtest.h>

#include <cmath>

namespace mpeg1::audioenc {
namespace {

TEST(ScaleFactorTable, FollowsTheStandardsSeries) {
  EXPECT_EQ(kScaleFactors[0], 2.0f);
  EXPECT_EQ(kScaleFactors[3], 1.0f);
  EXPECT_FLOAT_EQ(kScaleFactors[1], 1.587401f);
  EXPECT_FLOAT_EQ(kScaleFactors[2], 1.259921f);
  EXPECT_FLOAT_EQ(kScaleFactors[62], 1.2015544e-06f);
  for (int i = 0; i < 63; ++i) {
    EXPECT_GT(kScaleFactors[i], kScaleFactors[i + 1]) << i;
    EXPECT_NEAR(kScaleFactors[i], 2.0 * std::pow(2.0, -i / 3.0), 1e-7 * kScaleFactors[i]) << i;
  }
  EXPECT_GT(kScaleFactors[63], 0.0f);
}

TEST(ScaleFactorIndex, IsTheSmallestEntryAboveThePeak) {
  struct Case {
    float peak;
    std::int16_t index;
  };
  const Case cases[] = {
      {0.0f, 63},        // silence
      {1e-9f, 63},       // below every entry
      {1.0f, 2},         // exactly T[3]: the entry above it
      {0.99999994f, 3},  // just below T[3]
      {2.0f, 0},         // at T[0]
      {5.0f, 0},         // beyond it
      {1.9f, 0},        {1.5f, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(scaleFactorIndexOf(c.peak), c.index) << c.peak;
  for (int j = 1; j < 64; ++j) {
    EXPECT_EQ(scaleFactorIndexOf(kScaleFactors[j]), j - 1) << "peak on T[" << j << "]";
    EXPECT_EQ(scaleFactorIndexOf(std::nextafter(kScaleFactors[j], 0.0f)), j) << j;
  }
}

TEST(ScaleFactorIndex, TakesThePeakOfEachPart) {
  float subband[32][kSlots] = {};
  std::int16_t index[3][32];
  subband[5][0] = -1.0f;  // part 0: a negative peak counts by its size
  subband[5][11] = 0.25f;
  subband[5][12] = 0.1f;  // part 1
  subband[5][35] = 0.9f;  // part 2, last slot
  for (int p = 0; p < 3; ++p) computeScaleFactors(subband, p, index);
  EXPECT_EQ(index[0][5], 2);
  EXPECT_EQ(index[1][5], scaleFactorIndexOf(0.1f));
  EXPECT_EQ(index[2][5], 3);
  for (int sb : {0, 4, 6, 31})
    for (int p = 0; p < 3; ++p) EXPECT_EQ(index[p][sb], 63);
}

TEST(Scfsi, ClassifiesTheDifferences) {
  struct Case {
    std::int16_t own[3];
    std::int16_t scfsi;
    std::int16_t used[3];
  };
  const Case cases[] = {
      {{10, 10, 10}, 2, {10, 10, 10}},  // classes (3, 3)
      {{10, 13, 13}, 3, {10, 13, 13}},  // (1, 3): part 0 alone, parts 1 and 2 share
      {{12, 10, 8}, 2, {8, 8, 8}},      // (4, 4): the largest factor for all
      {{5, 20, 40}, 0, {5, 20, 40}},    // (1, 1): a sharp decay keeps all three
      {{40, 20, 5}, 0, {40, 20, 5}},    // (5, 5): a sharp attack too
      {{9, 10, 30}, 1, {9, 9, 30}},     // (2, 1)
      {{11, 10, 11}, 2, {10, 10, 10}},  // (4, 2)
      {{11, 12, 10}, 2, {10, 10, 10}},  // (2, 4): the largest of the three
  };
  for (const Case& c : cases) {
    std::int16_t index[3][32] = {};
    std::int16_t scfsi[32];
    for (int p = 0; p < 3; ++p) index[p][7] = c.own[p];
    computeScfsi(index, scfsi);
    EXPECT_EQ(scfsi[7], c.scfsi) << c.own[0] << "," << c.own[1] << "," << c.own[2];
    for (int p = 0; p < 3; ++p) EXPECT_EQ(index[p][7], c.used[p]) << "part " << p;
    EXPECT_EQ(scfsi[0], 2);  // equal indices elsewhere
  }
}

// What a decoder applies to each part, from the selection code and the factors a frame carries
// (the first, and for codes 1 and 3 the last index).
void decodedIndices(int scfsi, const std::int16_t* used, std::int16_t* applied) {
  switch (scfsi) {
    case 0:
      applied[0] = used[0], applied[1] = used[1], applied[2] = used[2];
      break;
    case 1:
      applied[0] = applied[1] = used[0], applied[2] = used[2];
      break;
    case 2:
      applied[0] = applied[1] = applied[2] = used[0];
      break;
    default:
      applied[0] = used[0], applied[1] = applied[2] = used[2];
      break;
  }
}

TEST(Scfsi, EveryPartIsDecodedByTheFactorItWasNormalisedBy) {
  // Over every triple of indices: the factor the decoder applies to a part is the one the part
  // was normalised by, and never smaller than the part's own (which would clip it).
  for (int a = 0; a < 64; ++a)
    for (int b = 0; b < 64; ++b)
      for (int c = 0; c < 64; ++c) {
        std::int16_t index[3][32];
        std::int16_t scfsi[32];
        for (int sb = 0; sb < 32; ++sb) {
          index[0][sb] = static_cast<std::int16_t>(a);
          index[1][sb] = static_cast<std::int16_t>(b);
          index[2][sb] = static_cast<std::int16_t>(c);
        }
        computeScfsi(index, scfsi);
        const std::int16_t own[3] = {std::int16_t(a), std::int16_t(b), std::int16_t(c)};
        const std::int16_t used[3] = {index[0][3], index[1][3], index[2][3]};
        std::int16_t applied[3];
        decodedIndices(scfsi[3], used, applied);
        for (int p = 0; p < 3; ++p) {
          ASSERT_EQ(applied[p], used[p]) << a << "," << b << "," << c << " part " << p;
          ASSERT_LE(used[p], own[p]) << a << "," << b << "," << c << " part " << p;
        }
      }
}

TEST(Scfsi, OneSharedFactorIsTheLargest) {
  std::int16_t index[3][32] = {};
  std::int16_t scfsi[32] = {};
  index[0][4] = 30, index[1][4] = 12, index[2][4] = 50;
  shareOneScaleFactor(index, scfsi, 4);
  EXPECT_EQ(scfsi[4], 2);
  for (int p = 0; p < 3; ++p) EXPECT_EQ(index[p][4], 12);
}

}  // namespace
}  // namespace mpeg1::audioenc
