// Every version of the kernels against the reference ones on random and extreme inputs.
#include "videoenc/dsp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "tests/kernel_levels.h"
#include "videoenc/vlc_tables.h"
#include "videoenc/motion_search.h"

namespace mpeg1::videoenc {
namespace {

// Once for each level's table.
class DspDifferential : public ::testing::TestWithParam<cpu::Level> {
 protected:
  void SetUp() override {
    fast_ = ::mpeg1::testing::pick(GetParam(), sse2Dsp(), avx2Dsp());
    if (!fast_) GTEST_SKIP() << ::mpeg1::testing::missing(GetParam());
  }
  const DspKernels& ref_ = referenceDsp();
  const DspKernels* fast_ = nullptr;
  std::mt19937 rng_{12345};
};

// Each trial transforms six blocks of mixed kinds one at a time and as a macroblock (whose
// versions may pair the blocks), in blocks spread over a buffer as a picture's are.
TEST_P(DspDifferential, ForwardDctOnPixelsAndResiduals) {
  std::vector<std::int16_t> spread(64 * 16);
  for (int trial = 0; trial < 20000; ++trial) {
    std::int16_t expected[6][64], single[6][64];
    std::int16_t* blocks[6];
    for (int b = 0; b < 6; ++b) {
      blocks[b] = spread.data() + 64 * ((b * 7 + trial) % 16);  // six distinct places
      // Pixels, residuals, and the extremes that stress the intermediate sums.
      const int kind = (trial + b) % 4;
      for (int i = 0; i < 64; ++i) {
        int v;
        if (kind == 0) v = static_cast<int>(rng_() % 256);
        else if (kind == 1) v = static_cast<int>(rng_() % 511) - 255;
        else if (kind == 2) v = (rng_() & 1) ? 255 : -255;
        else v = ((i + (i / 8)) & 1) ? 255 : -255;  // checkerboard
        expected[b][i] = single[b][i] = blocks[b][i] = static_cast<std::int16_t>(v);
      }
      ref_.forwardDct(expected[b]);
      fast_->forwardDct(single[b]);
      ASSERT_EQ(0, std::memcmp(expected[b], single[b], sizeof single[b])) << "trial " << trial;
    }
    fast_->forwardDctMacroblock(blocks);
    for (int b = 0; b < 6; ++b)
      ASSERT_EQ(0, std::memcmp(expected[b], blocks[b], sizeof expected[b])) << trial << " block " << b;
  }
}

TEST_P(DspDifferential, NonIntraQuantisationOverTheWholeCoefficientRange) {
  // Every coefficient value the transform can produce, for every quantiser scale.
  for (int q = 1; q <= 31; ++q) {
    for (int base = -4096; base <= 4096; base += 64) {
      std::int16_t coef[64], a[64], b[64];
      for (int i = 0; i < 64; ++i) coef[i] = static_cast<std::int16_t>(base + i);
      const bool ra = ref_.quantiseNonIntra(coef, a, q);
      const bool rb = fast_->quantiseNonIntra(coef, b, q);
      ASSERT_EQ(ra, rb) << q << " " << base;
      ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << q << " " << base;
    }
  }
  std::int16_t zero[64] = {}, out[64];
  EXPECT_FALSE(fast_->quantiseNonIntra(zero, out, 5));
}

// Every 16-bit coefficient at every scale, in every position (each with its own weight): the
// versions agree with each other and with the division they stand for.
TEST_P(DspDifferential, IntraQuantisationOverTheWholeCoefficientRange) {
  for (int q = 1; q <= 31; ++q) {
    std::uint32_t reciprocal[64] = {}, half[64] = {};
    for (int k = 1; k < 64; ++k) {
      const std::uint64_t e = static_cast<std::uint64_t>(q) * kIntraMatrixScan[k];
      reciprocal[k] = static_cast<std::uint32_t>(((std::uint64_t{1} << 32) + e - 1) / e);
      half[k] = static_cast<std::uint32_t>(e / 2);
    }
    for (std::int32_t base = -32768; base <= 32767; base += 61) {
      std::int16_t coef[64], a[64], b[64];
      for (int i = 0; i < 64; ++i) {
        const std::int32_t v = base + 17 * i;
        coef[i] = static_cast<std::int16_t>(v > 32767 ? 32767 : v);
      }
      if (base % 7 == 0) coef[kZigzag[63]] = -32768;
      const bool ra = ref_.quantiseIntra(coef, a, reciprocal, half);
      const bool rb = fast_->quantiseIntra(coef, b, reciprocal, half);
      ASSERT_EQ(ra, rb) << q << " " << base;
      ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << q << " " << base;
      ASSERT_EQ(a[0], 0);
      for (int k = 1; k < 64; ++k) {
        const std::int32_t f = coef[kZigzag[k]], e = q * kIntraMatrixScan[k];
        std::int32_t level = (8 * (f < 0 ? -f : f) + e / 2) / e;
        if (level > 255) level = 255;
        ASSERT_EQ(a[k], f < 0 ? -level : level) << q << " " << f << " at " << k;
      }
    }
  }
}

TEST_P(DspDifferential, IntraQuantisationOfABlockOfZeroLevels) {
  std::uint32_t reciprocal[64] = {}, half[64] = {};
  for (int k = 1; k < 64; ++k) {
    const std::uint32_t e = 31u * static_cast<std::uint32_t>(kIntraMatrixScan[k]);
    reciprocal[k] = static_cast<std::uint32_t>(((std::uint64_t{1} << 32) + e - 1) / e);
    half[k] = e / 2;
  }
  std::int16_t block[64], out[64];
  for (int i = 0; i < 64; ++i) block[i] = static_cast<std::int16_t>(i % 2 ? 30 : -30);
  block[0] = 2000;  // the DC is not the kernel's
  EXPECT_FALSE(fast_->quantiseIntra(block, out, reciprocal, half));
  block[kZigzag[63]] = 1000;  // the last position alone
  EXPECT_TRUE(fast_->quantiseIntra(block, out, reciprocal, half));
}

// Each position's bit, on blocks from empty to full, single levels at every position and the
// extreme values (a sign bit alone must not read as zero, nor -1 as anything else).
TEST_P(DspDifferential, NonZeroLevelMask) {
  std::int16_t levels[64];
  const std::int16_t extremes[] = {1, -1, 255, -255, 32767, -32768, 256};
  for (int k = 0; k < 64; ++k)
    for (std::int16_t v : extremes) {
      std::memset(levels, 0, sizeof levels);
      levels[k] = v;
      ASSERT_EQ(std::uint64_t{1} << k, fast_->nonZeroLevels(levels)) << k << " " << v;
      ASSERT_EQ(std::uint64_t{1} << k, ref_.nonZeroLevels(levels)) << k << " " << v;
    }
  for (int trial = 0; trial < 20000; ++trial) {
    const unsigned density = rng_() % 65;  // out of 64
    for (auto& v : levels)
      v = rng_() % 64 < density ? static_cast<std::int16_t>(rng_() % 65536 - 32768) : 0;
    ASSERT_EQ(ref_.nonZeroLevels(levels), fast_->nonZeroLevels(levels)) << trial;
  }
}

// The SADs agree exactly whenever the sum is within the limit, and both exceed it otherwise.
TEST_P(DspDifferential, SadsHonourTheLimitRule) {
  const int stride = 48;
  std::vector<std::uint8_t> area(stride * 20), target(256), fixed(256);
  for (int trial = 0; trial < 20000; ++trial) {
    const int spread = 1 + static_cast<int>(rng_() % 256);
    for (auto& v : area) v = static_cast<std::uint8_t>(rng_() % 256);
    for (int i = 0; i < 256; ++i) {
      target[i] = static_cast<std::uint8_t>((area[(i / 16) * stride + i % 16] + rng_() % spread) % 256);
      fixed[i] = static_cast<std::uint8_t>(rng_() % 256);
    }
    if (trial % 8 == 7) {  // the largest differences: 0 against 255 in some or every pel
      const bool every = trial % 16 == 15;
      for (auto& v : area) v = every || rng_() % 2 ? 0 : 255;
      for (int i = 0; i < 256; ++i) {
        target[i] = static_cast<std::uint8_t>(255 - area[(i / 16) * stride + i % 16]);
        fixed[i] = every ? 0 : static_cast<std::uint8_t>(rng_() % 2 ? 0 : 255);
      }
    }
    const std::int32_t limit = trial % 3 == 0 ? 0x7FFFFFFF : static_cast<std::int32_t>(rng_() % 40000);
    const auto check = [&](std::int32_t r, std::int32_t f, const char* what, std::int32_t limit) {
      if (r <= limit || f <= limit) {
        ASSERT_EQ(r, f) << what << " trial " << trial;
      } else {
        ASSERT_GT(f, limit) << what;
      }
    };
    check(ref_.sad16(target.data(), area.data(), stride, limit),
          fast_->sad16(target.data(), area.data(), stride, limit), "sad16", limit);
    check(ref_.sad16Average(target.data(), fixed.data(), area.data() + 1, stride, limit),
          fast_->sad16Average(target.data(), fixed.data(), area.data() + 1, stride, limit), "average", limit);
    for (int phase = 0; phase < 4; ++phase)
      check(ref_.sadPhase(target.data(), area.data(), stride, phase, limit % 5000),
            fast_->sadPhase(target.data(), area.data(), stride, phase, limit % 5000), "phase",
            limit % 5000);
  }
}

// One search step: the same winner (the first of the lowest scores below the best) and the same
// best, whatever the starting best, with ties among the candidates and with the best itself.
TEST_P(DspDifferential, BestAverageCandidatePicksTheFirstLowest) {
  const int stride = 64;
  std::vector<std::uint8_t> plane(stride * 40);
  alignas(16) std::uint8_t target[256], fixed[256];
  for (int trial = 0; trial < 5000; ++trial) {
    const int spread = 1 + static_cast<int>(rng_() % 64);
    for (auto& v : plane) v = static_cast<std::uint8_t>(rng_() % 256);
    for (int i = 0; i < 256; ++i) {
      fixed[i] = static_cast<std::uint8_t>(rng_() % 256);
      const int a = plane[(8 + i / 16) * stride + 8 + i % 16];
      target[i] = static_cast<std::uint8_t>(((fixed[i] + a + 1) >> 1) + rng_() % spread);
    }
    const std::uint8_t* areas[9];
    const int count = 1 + static_cast<int>(rng_() % 9);
    for (int k = 0; k < count; ++k) {
      // Some candidates repeat an earlier one, so that scores tie.
      areas[k] = k > 0 && rng_() % 3 == 0 ? areas[rng_() % k]
                                          : plane.data() + (rng_() % 17) * stride + rng_() % 17;
    }
    std::int32_t start = kNoScore;
    if (trial % 3 == 1) start = static_cast<std::int32_t>(rng_() % 6000);
    if (trial % 3 == 2) {  // the best is one candidate's exact score: a tie it keeps
      start = referenceDsp().sad16Average(target, fixed, areas[rng_() % count], stride, kNoScore);
    }
    std::int32_t bestRef = start, bestFast = start;
    const int winnerRef = ref_.bestAverageCandidate(target, fixed, areas, count, stride, &bestRef);
    const int winnerFast = fast_->bestAverageCandidate(target, fixed, areas, count, stride, &bestFast);
    ASSERT_EQ(winnerRef, winnerFast) << "trial " << trial;
    ASSERT_EQ(bestRef, bestFast) << "trial " << trial;
    // And both are the sequential scan of sad16Average.
    std::int32_t best = start;
    int winner = -1;
    for (int k = 0; k < count; ++k) {
      const std::int32_t sad = ref_.sad16Average(target, fixed, areas[k], stride, kNoScore);
      if (sad < best) {
        best = sad;
        winner = k;
      }
    }
    ASSERT_EQ(winner, winnerRef) << "trial " << trial;
    ASSERT_EQ(best, bestRef) << "trial " << trial;
  }
}

TEST_P(DspDifferential, HalfPelPlanes) {
  for (const auto& [w, h] : {std::pair{16, 16}, std::pair{48, 32}, std::pair{352, 240}, std::pair{32, 64},
                              std::pair{720, 16}, std::pair{64, 3}, std::pair{80, 1}}) {
    std::vector<std::uint8_t> y(static_cast<std::size_t>(w) * h);
    for (auto& v : y) v = static_cast<std::uint8_t>(rng_() % 256);
    std::vector<std::uint8_t> a(y.size() * 3, 0), b(y.size() * 3, 0);
    ref_.halfPelPlanes(y.data(), w, h, a.data(), a.data() + y.size(), a.data() + 2 * y.size());
    fast_->halfPelPlanes(y.data(), w, h, b.data(), b.data() + y.size(), b.data() + 2 * y.size());
    // Only the defined parts: (W-1) x H, W x (H-1), (W-1) x (H-1).
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        const std::size_t i = static_cast<std::size_t>(r) * w + c;
        if (c + 1 < w) {
          ASSERT_EQ(a[i], b[i]) << "right " << r << "," << c;
        }
        if (r + 1 < h) {
          ASSERT_EQ(a[y.size() + i], b[y.size() + i]) << "down";
        }
        if (r + 1 < h && c + 1 < w) {
          ASSERT_EQ(a[2 * y.size() + i], b[2 * y.size() + i]) << "both";
        }
      }
  }
}

// The half-pel areas the search makes as it scores: every version gives the values the
// reference's planes hold at that place (the search with planes and without must agree), at
// places up to the plane's last row and column, on random pels and on the extremes and parities
// that test the rounding of four pels. The plane is sized exactly, so that the sanitizers see
// any read beyond what the area needs.
TEST_P(DspDifferential, HalfPelAreasAreThePlanesValues) {
  const int w = 37, h = 35;
  std::vector<std::uint8_t> y(w * h), planes(3 * y.size());
  for (int trial = 0; trial < 400; ++trial) {
    const int kind = trial % 4;
    for (auto& v : y) {
      const std::uint32_t r = rng_();
      v = static_cast<std::uint8_t>(kind == 0   ? r
                                    : kind == 1 ? (r & 1 ? 255 : 0)
                                    : kind == 2 ? 254 + (r & 1)
                                                : (r & 3));
    }
    ref_.halfPelPlanes(y.data(), w, h, planes.data(), planes.data() + y.size(),
                       planes.data() + 2 * y.size());
    for (int half = 0; half < 4; ++half) {
      const int right = half & 1, down = half >> 1;
      const int row = static_cast<int>(rng_() % (h - 15 - down));
      const int column = trial % 5 == 0 ? w - 16 - right : static_cast<int>(rng_() % (w - 15 - right));
      const std::uint8_t* area = y.data() + row * w + column;
      const std::uint8_t* plane = half == 0 ? y.data() : planes.data() + (half - 1) * y.size();
      std::uint8_t want[256], got[256];
      for (int i = 0; i < 256; ++i) want[i] = plane[(row + i / 16) * w + column + i % 16];
      fast_->halfPelArea(area, w, half, got);
      ASSERT_EQ(0, std::memcmp(want, got, 256)) << "half " << half << " trial " << trial;
      ref_.halfPelArea(area, w, half, got);
      ASSERT_EQ(0, std::memcmp(want, got, 256)) << "reference, half " << half;

      // Scored as made: the sums of the made area (same limit rule), and one search step over
      // candidates of mixed steps, some repeated so that scores tie, as the scan of the made ones.
      alignas(16) std::uint8_t target[256], fixed[256];
      const int spread = 1 + static_cast<int>(rng_() % 64);
      for (int i = 0; i < 256; ++i) {
        target[i] = static_cast<std::uint8_t>(want[i] + rng_() % spread);
        fixed[i] = static_cast<std::uint8_t>(rng_());
      }
      const std::int32_t limit = trial % 3 == 0 ? kNoScore : static_cast<std::int32_t>(rng_() % 6000);
      const std::int32_t exact = ref_.sad16(target, want, 16, kNoScore);
      const std::int32_t sad = fast_->sad16Half(target, area, w, half, limit);
      if (exact <= limit) {
        ASSERT_EQ(exact, sad) << "half " << half << " trial " << trial;
      } else {
        ASSERT_GT(sad, limit) << "half " << half << " trial " << trial;
      }
      ASSERT_EQ(exact, ref_.sad16Half(target, area, w, half, kNoScore));

      const std::uint8_t* areas[9];
      std::uint8_t halves[9];
      const int count = 1 + static_cast<int>(rng_() % 9);
      for (int k = 0; k < count; ++k) {
        if (k > 0 && rng_() % 3 == 0) {
          const int j = static_cast<int>(rng_() % k);
          areas[k] = areas[j];
          halves[k] = halves[j];
          continue;
        }
        halves[k] = static_cast<std::uint8_t>(k == 0 ? half : rng_() % 4);
        const int r = static_cast<int>(rng_() % (h - 15 - (halves[k] >> 1)));
        const int c = static_cast<int>(rng_() % (w - 15 - (halves[k] & 1)));
        areas[k] = y.data() + r * w + c;
      }
      const std::int32_t start = trial % 2 ? kNoScore : static_cast<std::int32_t>(rng_() % 9000);
      std::int32_t best = start, bestFast = start, bestRef = start;
      int winner = -1;
      for (int k = 0; k < count; ++k) {
        std::uint8_t made[256];
        ref_.halfPelArea(areas[k], w, halves[k], made);
        const std::int32_t score = ref_.sad16Average(target, fixed, made, 16, kNoScore);
        if (score < best) {
          best = score;
          winner = k;
        }
      }
      ASSERT_EQ(winner, fast_->bestAverageHalfCandidate(target, fixed, areas, halves, count, w,
                                                        &bestFast)) << "trial " << trial;
      ASSERT_EQ(best, bestFast) << "trial " << trial;
      ASSERT_EQ(winner, ref_.bestAverageHalfCandidate(target, fixed, areas, halves, count, w,
                                                       &bestRef));
      ASSERT_EQ(best, bestRef);
    }
  }
}

TEST_P(DspDifferential, RowPairColourConversion) {
  // Both byte orders; pair counts below, at and past the vector width (tails of every length);
  // rows that sweep every value through each channel, random rows, and the extremes.
  enum Fill { kSweep, kRandom, kBlackWhite, kAllWhite, kAllBlack };
  for (const int red : {0, 2}) {
    for (const std::int32_t pairs : {0, 1, 3, 7, 8, 9, 15, 16, 17, 23, 24, 31, 176, 640, 641}) {
      for (const Fill fill : {kSweep, kRandom, kBlackWhite, kAllWhite, kAllBlack}) {
        // Rows sized exactly, so that the sanitizers see any read beyond them.
        const std::size_t bytes = static_cast<std::size_t>(pairs) * 6;
        std::vector<std::uint8_t> top(bytes), bottom(bytes);
        for (std::size_t i = 0; i < bytes; ++i) {
          const std::uint32_t pel = static_cast<std::uint32_t>(i / 3), c = i % 3;
          switch (fill) {
            case kSweep:
              top[i] = static_cast<std::uint8_t>(pel * (2 * c + 1) + 85 * c);
              bottom[i] = static_cast<std::uint8_t>(255 - top[i] + (pel >> 8));
              break;
            case kRandom:
              top[i] = static_cast<std::uint8_t>(rng_());
              bottom[i] = static_cast<std::uint8_t>(rng_());
              break;
            case kBlackWhite:
              top[i] = (rng_() & 1) ? 255 : 0;
              bottom[i] = (rng_() & 1) ? 255 : 0;
              break;
            case kAllWhite: top[i] = bottom[i] = 255; break;
            case kAllBlack: top[i] = bottom[i] = 0; break;
          }
        }
        // One guard byte past each output, which neither version may touch.
        const std::size_t lumaBytes = static_cast<std::size_t>(pairs) * 2;
        std::vector<std::uint8_t> want(2 * lumaBytes + 2 * pairs + 4, 0xA5), got(want);
        const auto run = [&](const DspKernels& k, std::vector<std::uint8_t>& out) {
          std::uint8_t* y0 = out.data();
          std::uint8_t* y1 = y0 + lumaBytes + 1;
          std::uint8_t* cb = y1 + lumaBytes + 1;
          std::uint8_t* cr = cb + pairs + 1;
          k.rowPairToYCbCr(top.data(), bottom.data(), pairs, red, y0, y1, cb, cr);
        };
        run(ref_, want);
        run(*fast_, got);
        ASSERT_EQ(want, got) << "red at " << red << ", " << pairs << " pairs, fill " << fill;
      }
    }
  }
}

TEST_P(DspDifferential, RowPairColourConversionOfEveryColour) {
  // Every 24-bit colour once in each byte order: the luminance tables are exact only as a whole,
  // so a correction that is off for one byte value shows only where the other two channels bring
  // the sum to a step. Each call takes 8192 colours, the top row's and the bottom row's pairing
  // them for the chrominance.
  constexpr std::int32_t kPairs = 2048;
  constexpr std::uint32_t kPels = 4 * kPairs;
  std::vector<std::uint8_t> rows(3 * kPels), want(6 * kPairs), got(6 * kPairs);
  for (const int red : {0, 2}) {
    for (std::uint32_t first = 0; first < (1u << 24); first += kPels) {
      for (std::uint32_t i = 0; i < kPels; ++i) {
        const std::uint32_t colour = first + i;
        rows[3 * i] = static_cast<std::uint8_t>(colour);
        rows[3 * i + 1] = static_cast<std::uint8_t>(colour >> 8);
        rows[3 * i + 2] = static_cast<std::uint8_t>(colour >> 16);
      }
      const auto run = [&](const DspKernels& k, std::vector<std::uint8_t>& out) {
        std::uint8_t* y = out.data();
        k.rowPairToYCbCr(rows.data(), rows.data() + 3 * kPels / 2, kPairs, red, y,
                         y + 2 * kPairs, y + 4 * kPairs, y + 5 * kPairs);
      };
      run(ref_, want);
      run(*fast_, got);
      if (want != got) {
        std::uint32_t at = 0;
        while (want[at] == got[at]) ++at;
        FAIL() << "red at " << red << ", colours from " << first << ": output byte " << at
               << " is " << int{got[at]} << ", not " << int{want[at]};
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, DspDifferential, ::mpeg1::testing::simdLevels(),
                         ::mpeg1::testing::levelName);

TEST(DspReference, HalfPelValuesRoundUp) {
  const std::uint8_t y[4] = {10, 11, 12, 14};  // a 2 x 2 plane
  std::uint8_t right[4] = {}, down[4] = {}, both[4] = {};
  referenceDsp().halfPelPlanes(y, 2, 2, right, down, both);
  EXPECT_EQ(right[0], 11);  // (10 + 11 + 1) / 2
  EXPECT_EQ(right[2], 13);
  EXPECT_EQ(down[0], 11);
  EXPECT_EQ(down[1], 13);   // (11 + 14 + 1) / 2
  EXPECT_EQ(both[0], 12);   // (10 + 11 + 12 + 14 + 2) / 4
}

}  // namespace
}  // namespace mpeg1::videoenc
