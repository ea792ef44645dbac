// The joint search's bound must never exceed a pair's real score (a search it leaves out could
// have won), and the part sums and ranges it reads from a plane must be the areas' own.
#include "videoenc/pair_bound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

namespace mpeg1::videoenc {
namespace {

// The pair score the search computes: target against the rounded average of p and q.
std::int32_t pairScore(const std::uint8_t* t, const std::uint8_t* p, const std::uint8_t* q) {
  std::int32_t sum = 0;
  for (int i = 0; i < 256; ++i) sum += std::abs(t[i] - ((p[i] + q[i] + 1) >> 1));
  return sum;
}

// Areas of every kind the bound must hold for: flat, extreme, noisy, and pairs whose sums are
// odd in every pel, where the rounding is largest.
void fillArea(std::mt19937& rng, int kind, std::uint8_t* a) {
  const int base = static_cast<int>(rng() % 256);
  for (int i = 0; i < 256; ++i) {
    switch (kind) {
      case 0: a[i] = static_cast<std::uint8_t>(base); break;
      case 1: a[i] = (rng() & 1) ? 255 : 0; break;
      case 2: a[i] = static_cast<std::uint8_t>(rng() % 256); break;
      case 3: a[i] = static_cast<std::uint8_t>((base + i % 7) | 1); break;     // all odd
      default: a[i] = static_cast<std::uint8_t>((base + i % 5) & ~1); break;  // all even
    }
  }
}

TEST(PairBound, NeverAboveTheScoreOfAnyPairItCovers) {
  std::mt19937 rng(2026);
  std::uint8_t t[256], p[256];
  std::vector<std::uint8_t> q(4 * 256);
  long tight = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    fillArea(rng, static_cast<int>(rng() % 5), t);
    fillArea(rng, static_cast<int>(rng() % 5), p);
    const int backwardCount = 1 + static_cast<int>(rng() % 4);
    std::int16_t parts[16];
    partSums(t, 16, parts);
    PairBound bound(parts);
    for (int b = 0; b < backwardCount; ++b) {
      fillArea(rng, static_cast<int>(rng() % 5), &q[256 * b]);
      partSums(&q[256 * b], 16, parts);
      bound.addBackward(parts, parts);
    }
    partSums(p, 16, parts);
    const std::int32_t twice = bound.twiceLowerBound(parts);
    std::int32_t lowest = 256 * 255;
    for (int b = 0; b < backwardCount; ++b) {
      const std::int32_t score = pairScore(t, p, &q[256 * b]);
      ASSERT_LE(twice, 2 * std::int64_t{score}) << "trial " << trial << ", backward area " << b;
      if (score < lowest) lowest = score;
    }
    if (twice / 2 == lowest) ++tight;
  }
  // The bound is exact where it can be (flat areas one level apart, say), or it would prune
  // nothing; some trials must meet their lowest score.
  EXPECT_GT(tight, 0);
}

TEST(PairBound, OneFlatPairIsBoundedByItsExactScore) {
  // Target 100, p 60, q 141: every pel predicts (60 + 141 + 1) >> 1 = 101, one off the target.
  std::uint8_t t[256], p[256], q[256];
  for (int i = 0; i < 256; ++i) {
    t[i] = 100;
    p[i] = 60;
    q[i] = 141;
  }
  std::int16_t parts[16];
  partSums(t, 16, parts);
  PairBound bound(parts);
  partSums(q, 16, parts);
  bound.addBackward(parts, parts);
  partSums(p, 16, parts);
  EXPECT_LE(bound.twiceLowerBound(parts), 2 * pairScore(t, p, q));
  // q 160 predicts 110 everywhere: ten off, 2,560 in all, which the bound finds whole.
  for (auto& v : q) v = 160;
  partSums(t, 16, parts);
  PairBound far(parts);
  partSums(q, 16, parts);
  far.addBackward(parts, parts);
  partSums(p, 16, parts);
  EXPECT_EQ(far.twiceLowerBound(parts), 2 * 2560);
  EXPECT_TRUE(far.cannotBeat(parts, 2560));
  EXPECT_FALSE(far.cannotBeat(parts, 2561));
}

TEST(PlaneParts, GiveEachAreasOwnPartSums) {
  std::mt19937 rng(7);
  const int w = 80, h = 70;
  std::vector<std::uint8_t> plane(static_cast<std::size_t>(w) * h);
  for (auto& v : plane) v = static_cast<std::uint8_t>(rng() % 256);
  PlaneParts sums;
  ASSERT_TRUE(sums.fill(plane.data(), w, 3, 60, 5, 64));  // 58 rows, 60 columns
  for (int y = 3; y + 15 <= 60; ++y)
    for (int x = 5; x + 15 <= 64; ++x) {
      std::int16_t fromPlane[16], direct[16];
      sums.parts(y, x, fromPlane);
      partSums(&plane[static_cast<std::size_t>(y) * w + x], w, direct);
      for (int k = 0; k < 16; ++k) ASSERT_EQ(fromPlane[k], direct[k]) << y << " " << x << " " << k;
    }
  // The parts' ranges over a block of first pels, against the areas one by one.
  struct Block {
    int top, bottom, left, right;
  } blocks[] = {{3, 45, 5, 49}, {10, 10, 20, 20}, {4, 30, 6, 7}, {40, 45, 5, 49}};
  for (const Block& b : blocks) {
    std::int16_t least[16], largest[16], expectLeast[16], expectLargest[16];
    for (int k = 0; k < 16; ++k) {
      expectLeast[k] = 16 * 255;
      expectLargest[k] = 0;
    }
    for (int y = b.top; y <= b.bottom; ++y)
      for (int x = b.left; x <= b.right; ++x) {
        std::int16_t p[16];
        sums.parts(y, x, p);
        for (int k = 0; k < 16; ++k) {
          expectLeast[k] = std::min(expectLeast[k], p[k]);
          expectLargest[k] = std::max(expectLargest[k], p[k]);
        }
      }
    sums.partRanges(b.top, b.bottom, b.left, b.right, least, largest);
    for (int k = 0; k < 16; ++k) {
      EXPECT_EQ(least[k], expectLeast[k]) << b.top << " " << b.left << " part " << k;
      EXPECT_EQ(largest[k], expectLargest[k]) << b.top << " " << b.left << " part " << k;
    }
  }
  EXPECT_FALSE(sums.fill(plane.data(), w, 0, 69, 0, 15));  // taller than it holds
  EXPECT_FALSE(sums.fill(plane.data(), w, 0, 14, 0, 40));  // shorter than an area
}

}  // namespace
}  // namespace mpeg1::videoenc
