// The standard reconstruction's kernels: dequantisation against worked cases, the prediction
// rounding on small fixtures, and every SSE2 kernel against its reference version on random and
// extreme inputs.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "dsp/reconstruction.h"
#include "tests/dsp/kernel_versions.h"

namespace mpeg1::dsp {
namespace {

// Each row gives a level, quantiser scale and matrix weight with the coefficient worked out by
// hand. The product is divided by 16 toward zero, an even result moves one step toward zero, and
// the result is limited to -2048..2047. The -2048 rows also fix the order: limiting first would
// leave an even number to step to -2047.
TEST(StandardDequantisation, WorkedCases) {
  struct Case {
    bool intra;
    std::int32_t level, scale, weight, want;
  };
  const Case cases[] = {
      // (2 x 1 x 1 x 16) / 16 = 2, even: one step toward zero.
      {true, 1, 1, 16, 1},
      {true, -1, 1, 16, -1},
      // 18 / 16 and -18 / 16 round toward zero, not down: 1 and -1, both odd already.
      {true, 1, 1, 9, 1},
      {true, -1, 1, 9, -1},
      {true, 3, 5, 16, 29},      // 30 -> 29
      {true, -2, 2, 8, -3},      // -4 -> -3
      {true, 0, 31, 255, 0},     // zero stays zero
      {true, 255, 31, 255, 2047},
      {true, -255, 31, 255, -2048},
      // ((2 x 1 + 1) x 1 x 16) / 16 = 3.
      {false, 1, 1, 16, 3},
      {false, -1, 1, 16, -3},
      {false, 1, 2, 16, 5},      // 6 -> 5
      {false, -2, 3, 16, -15},   // -15 stays
      {false, 2, 4, 16, 19},     // 20 -> 19
      {false, 1, 1, 5, 0},       // 15 / 16 = 0, which has no sign to step against
      {false, 1, 1, 6, 1},       // 18 / 16 = 1
      {false, -1, 1, 6, -1},
      {false, 0, 9, 16, 0},
      {false, 255, 31, 255, 2047},
      {false, -255, 31, 255, -2048},
      {false, 255, 1, 16, 511},  // 511, within range
  };
  for (const Case& c : cases) {
    const std::int32_t got = c.intra ? dequantiseIntra(c.level, c.scale, c.weight)
                                     : dequantiseNonIntra(c.level, c.scale, c.weight);
    EXPECT_EQ(got, c.want) << (c.intra ? "intra " : "non-intra ") << c.level << " " << c.scale
                           << " " << c.weight;
  }
}

// Sweeps every level against a spread of scales and weights, for both kinds of block. Zero is a
// proper result even for a non-zero level: intra 1 x 1 x 1 gives 2 / 16 = 0.
TEST(StandardDequantisation, EveryNonZeroResultIsOddAndInRange) {
  for (std::int32_t level = -255; level <= 255; ++level)
    for (std::int32_t scale : {1, 2, 7, 16, 31})
      for (std::int32_t weight : {1, 8, 16, 33, 255}) {
        for (std::int32_t v : {dequantiseIntra(level, scale, weight),
                               dequantiseNonIntra(level, scale, weight)}) {
          ASSERT_GE(v, -2048);
          ASSERT_LE(v, 2047);
          // -2048 is the one even value allowed, as the lower limit itself; the upper limit, 2047,
          // is odd already.
          if (v != 0 && v != -2048) {
            ASSERT_EQ(v & 1, 1) << level << " " << scale << " " << weight;
          }
          // Rounding, stepping and limiting must not carry a value across zero, so a non-zero
          // result has its level's sign.
          if (v != 0) {
            ASSERT_EQ(v > 0, level > 0) << level << " " << scale << " " << weight;
          }
        }
      }
}

using testing::Version;
using testing::versions;

TEST(StandardPrediction, RoundsHalvesUpAndDiagonalsWithTwo) {
  // Two rows of a 17-wide plane: 1 2 ... above, 3 4 ... below, so that every pel sees the
  // neighbours a = 1, b = 2, c = 3, d = 4 (or the sums are checked by formula where they differ).
  constexpr int kStride = 17;
  // 17 x 17 is the least that a 16 x 16 prediction needs at half-pel positions, which read one
  // more column and one more row.
  std::uint8_t plane[kStride * 17];
  for (int r = 0; r < 17; ++r)
    for (int c = 0; c < kStride; ++c) plane[r * kStride + c] = static_cast<std::uint8_t>(1 + (c & 1) + 2 * (r & 1));
  struct Case {
    int right, down;
    std::uint8_t first;  // the prediction at (0, 0): a, (a+b+1)>>1, (a+c+1)>>1, (a+b+c+d+2)>>2
  };
  // Worked from a, b, c, d = 1, 2, 3, 4: (1 + 2 + 1) >> 1 = 2, (1 + 3 + 1) >> 1 = 2 and (10 + 2)
  // >> 2 = 3. Without the added 2 the diagonal would give 2.
  const Case cases[] = {{0, 0, 1}, {1, 0, 2}, {0, 1, 2}, {1, 1, 3}};
  for (const Version& v : versions()) {
    for (const Case& c : cases) {
      for (int width : {8, 16}) {
        std::uint8_t out[16 * 16];
        v.kernels->predict(out, 16, plane, kStride, width, 16, c.right, c.down);
        // Only the first pel is checked here; whole blocks are compared between versions in the
        // differential test below.
        EXPECT_EQ(out[0], c.first) << v.name << " " << c.right << c.down << " width " << width;
      }
    }
    // (1 + 2 + 1) >> 1 = 2 where a truncating average gives 1; (255 + 254 + 1) >> 1 = 255.
    std::uint8_t a[8 * 2] = {1, 255, 0, 7, 1, 255, 0, 7, 1, 255, 0, 7, 1, 255, 0, 7};
    const std::uint8_t b[8 * 2] = {2, 254, 1, 8, 2, 254, 1, 8, 2, 254, 1, 8, 2, 254, 1, 8};
    // The average is written back into `a`, so the results are read from there.
    v.kernels->average(a, 8, b, 8, 8, 2);
    const std::uint8_t want[4] = {2, 255, 1, 8};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(a[i], want[i % 4]) << v.name << " " << i;
  }
}

// Holds the SSE2 kernels to the reference ones. GoogleTest makes a new fixture for each test, so
// each starts the same random sequence again, whatever ran before it.
class ReconstructionDifferential : public ::testing::Test {
 protected:
  void SetUp() override {
    simd_ = sse2Reconstruction();
    // A skip in SetUp keeps the test body from running, so the bodies can use simd_ without
    // checking it for null.
    if (!simd_) GTEST_SKIP() << "no SSE2 kernels in this build";
  }
  const ReconstructionKernels& ref_ = referenceReconstruction();
  const ReconstructionKernels* simd_ = nullptr;
  std::mt19937 random_{2718};
};

TEST_F(ReconstructionDifferential, InverseTransformOnRandomSparseAndExtremeBlocks) {
  for (int trial = 0; trial < 40000; ++trial) {
    std::int16_t a[64] = {};
    const int kind = trial % 6;
    for (int i = 0; i < 64; ++i) {
      std::int32_t v = 0;
      switch (kind) {
        case 0: v = static_cast<std::int32_t>(random_() % 4096) - 2048; break;  // the domain
        // About one coefficient in eight is set, within -255..255, so many rows and columns are
        // partly or wholly zero.
        case 1: v = random_() % 8 == 0 ? static_cast<std::int32_t>(random_() % 511) - 255 : 0; break;
        case 2: v = (random_() & 1) ? 2047 : -2048; break;                      // its corners
        case 3: v = ((i + i / 8) & 1) ? 2047 : -2048; break;                    // checkerboard
        // i + i / 8 has the parity of column plus row, so the signs alternate in both directions.
        case 4: v = static_cast<std::int16_t>(random_()); break;                // any 16 bits
        // The position is drawn anew for each i, so a block has one non-zero coefficient on
        // average but may have none or several.
        default: v = i == static_cast<int>(random_() % 64) ? static_cast<std::int16_t>(random_()) : 0;
      }
      a[i] = static_cast<std::int16_t>(v);
    }
    std::int16_t b[64];
    // The transforms overwrite their input, so each version needs its own copy.
    std::memcpy(b, a, sizeof a);
    ref_.inverseDct(a);
    simd_->inverseDct(b);
    ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "trial " << trial;
  }
}

TEST_F(ReconstructionDifferential, DcOnlyShortcutEqualsTheFullTransform) {
  // Covers all 65,536 values. The counter is wider than 16 bits so that it can pass 32767 and end
  // the loop.
  for (std::int32_t dc = -32768; dc <= 32767; ++dc) {
    std::int16_t a[64] = {static_cast<std::int16_t>(dc)};
    std::int16_t b[64] = {static_cast<std::int16_t>(dc)};
    ref_.inverseDct(a);
    simd_->inverseDct(b);
    const std::int16_t want = inverseDctDcOnly(dc);
    // A block with only its first coefficient set must come out flat, with all 64 outputs equal to
    // the shortcut's value from both versions.
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(a[i], want) << dc;
      ASSERT_EQ(b[i], want) << dc;
    }
  }
}

TEST_F(ReconstructionDifferential, PredictionAndAverageOnRandomPlanes) {
  constexpr std::int32_t kStride = 40;
  std::vector<std::uint8_t> plane(kStride * 40);
  for (int trial = 0; trial < 2000; ++trial) {
    // Every seventh plane holds only 0 and 255, the largest steps between neighbours and the
    // largest sums.
    for (auto& p : plane) p = static_cast<std::uint8_t>(trial % 7 == 0 ? (random_() & 1) * 255 : random_());
    const int width = (trial & 1) ? 16 : 8;
    const int height = 1 + static_cast<int>(random_() % 16);
    // The low three bits of `trial` choose width, right and down, so any eight trials in a row
    // cover all combinations.
    const int right = (trial >> 1) & 1, down = (trial >> 2) & 1;
    // Offsets of at most 7 keep the widest read, 17 columns by 17 rows, inside the 40 x 40 plane.
    const std::uint8_t* src = plane.data() + (random_() % 8) * kStride + random_() % 8;
    // Rows of 24 and a 17th row leave room around the largest block, 16 x 16. Both buffers start
    // as 0x5A and are compared whole, so a write beyond the block by one version alone shows up
    // too.
    std::uint8_t a[24 * 17], b[24 * 17];
    std::memset(a, 0x5A, sizeof a);
    std::memset(b, 0x5A, sizeof b);
    ref_.predict(a, 24, src, kStride, width, height, right, down);
    simd_->predict(b, 24, src, kStride, width, height, right, down);
    ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << trial;
    // From row 20 the tallest block ends at row 35, and from column 15 the widest ends at column
    // 30, both within the plane.
    const std::uint8_t* other = plane.data() + 20 * kStride + random_() % 16;
    ref_.average(a, 24, other, kStride, width, height);
    simd_->average(b, 24, other, kStride, width, height);
    ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << trial;
  }
}

}  // namespace
}  // namespace mpeg1::dsp
