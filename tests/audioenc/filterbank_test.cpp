#include "audioenc/filterbank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "common/cpu.h"

namespace mpeg1::audioenc {
namespace {

struct Table {
  MatrixingTable* m = buildMatrixingTable();
  ~Table() { freeMatrixingTable(m); }
};

std::uint32_t bitsOf(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

TEST(AnalysisWindow, HasTheShapeOfTheStandardsTable) {
  // Each printed coefficient is k / 2^21 rounded to nine decimals (and then to single
  // precision), and the prototype is symmetric: a mistyped digit breaks one or the other.
  for (int i = 0; i < 512; ++i) {
    const double c = kAnalysisWindow[i];
    const double k = c * 2097152.0;
    const double tolerance = (0.5e-9 + std::fabs(c) * 0x1p-24) * 2097152.0;
    EXPECT_NEAR(k, std::nearbyint(k), tolerance) << "C[" << i << "]";
  }
  for (int i = 1; i < 256; ++i)
    EXPECT_EQ(std::fabs(kAnalysisWindow[i]), std::fabs(kAnalysisWindow[512 - i])) << i;
  EXPECT_EQ(kAnalysisWindow[0], 0.0f);
  EXPECT_EQ(kAnalysisWindow[256], 0.035780907f);
}

TEST(MatrixingTable, IsTheSameOnEveryBuild) {
  // The stream depends on every bit of the cosines, so the table is pinned here: the 32-bit and
  // Windows builds must agree with it (their maths libraries would not).
  Table t;
  ASSERT_NE(t.m, nullptr);
  std::uint32_t hash = 2166136261u;
  for (int k = 0; k < 64; ++k)
    for (int i = 0; i < 32; ++i) {
      const std::uint32_t u = bitsOf(t.m->coef[k][i]);
      for (int b = 0; b < 4; ++b) hash = (hash ^ ((u >> (8 * b)) & 0xFF)) * 16777619u;
    }
  EXPECT_EQ(hash, 2676386629u);
  EXPECT_EQ(t.m->coef[16][0], 1.0f);  // M[0][16] = cos 0
  // Where the angle is an odd multiple of a right angle the coefficient is exactly zero.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(t.m->coef[48][i], 0.0f) << i;
  EXPECT_EQ(t.m->coef[0][0], static_cast<float>(std::cos(-16 * 3.14159265358979323846 / 64)));
}

TEST(Filterbank, ASampleLeavesTheHistoryAfter512Samples) {
  Table t;
  for (int k : {0, 13, 31}) {
    std::vector<float> history(kHistoryLength, 0.0f);
    float in[32] = {}, out[32];
    in[k] = 0.75f;
    filterBlockReference(*t.m, history.data(), in, out);
    EXPECT_EQ(history[31 - k], 0.75f);
    in[k] = 0.0f;
    bool heard = false;
    for (int block = 1; block < 16; ++block) {
      filterBlockReference(*t.m, history.data(), in, out);
      for (float v : out) heard |= v != 0.0f;
    }
    EXPECT_TRUE(heard);
    for (int block = 16; block < 20; ++block) {
      filterBlockReference(*t.m, history.data(), in, out);
      for (float v : out) ASSERT_EQ(v, 0.0f) << "k " << k << " block " << block;
    }
  }
}

TEST(Filterbank, SeparatesTheSubbands) {
  // A sine at the centre of subband k lands in subband k: at least 99.9% of the output power
  // after the filter has filled.
  Table t;
  for (int k : {0, 1, 7, 16, 30, 31}) {
    std::vector<float> history(kHistoryLength, 0.0f);
    const double f = (k + 0.5) / 64.0;  // cycles per sample
    double inBand = 0, total = 0;
    for (int block = 0; block < 64; ++block) {
      float in[32], out[32];
      for (int n = 0; n < 32; ++n)
        in[n] =
            static_cast<float>(0.5 * std::sin(2 * 3.14159265358979323846 * f * (32 * block + n)));
      filterBlockReference(*t.m, history.data(), in, out);
      if (block < 16) continue;
      for (int sb = 0; sb < 32; ++sb) {
        total += double(out[sb]) * out[sb];
        if (sb == k) inBand += double(out[sb]) * out[sb];
      }
    }
    EXPECT_GT(inBand / total, 0.999) << "subband " << k;
  }
}

#if defined(__SSE2__)
TEST(Filterbank, Sse2MatchesTheReferenceToTheBit) {
  Table t;
  std::mt19937 rng(1152);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::vector<float> h1(kHistoryLength, 0.0f), h2(kHistoryLength, 0.0f);
  for (int block = 0; block < 4000; ++block) {
    float in[32], o1[32], o2[32];
    for (float& v : in) {
      v = unit(rng);
      // Full-scale, tiny and zero samples as well as ordinary ones.
      const int kind = static_cast<int>(rng() % 16);
      if (kind == 0) v = v < 0 ? -1.0f : 32767.0f / 32768.0f;
      if (kind == 1) v *= 1e-30f;
      if (kind == 2) v = 0.0f;
    }
    filterBlockReference(*t.m, h1.data(), in, o1);
    filterBlockSse2(*t.m, h2.data(), in, o2);
    ASSERT_EQ(std::memcmp(o1, o2, sizeof o1), 0) << "block " << block;
    ASSERT_EQ(std::memcmp(h1.data(), h2.data(), h1.size() * sizeof(float)), 0);
  }
  // The version in use follows the kernel level (MPEG1_KERNELS may lower it).
  EXPECT_EQ(filterBlockKernel(),
            cpu::active() >= cpu::Level::sse2 ? &filterBlockSse2 : &filterBlockReference);
}
#endif

}  // namespace
}  // namespace mpeg1::audioenc
