// The accurate inverse transform against the IEEE 1180-1990 procedure: 10,000 random blocks in
// each of its ranges and with both signs, transformed forward in double precision, then back by
// the kernel under test and by a double-precision transform; the errors must stay within the
// limits below. Every version of the kernel is held to them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dsp/reconstruction.h"
#include "tests/dsp/kernel_versions.h"

namespace mpeg1::dsp {
namespace {

// The procedure's own generator: integers within -low..high, the same sequence everywhere.
class ProcedureRandom {
 public:
  explicit ProcedureRandom(std::uint32_t seed) : x_(seed) {}
  // `low` is a magnitude, not a signed bound: next(256, 255) gives -256..255 and next(5, 5) gives
  // -5..5.
  std::int32_t next(std::int32_t low, std::int32_t high) {
    // Unsigned arithmetic wraps modulo 2^32, which the sequence relies on.
    x_ = x_ * 1103515245u + 12345u;
    // The mask leaves at most 2147483646, so the quotient below stays under 1. For (256, 255)
    // `scaled` is then under 512, truncation gives 0..511, and subtracting 256 gives -256..255.
    const double i = static_cast<double>(x_ & 0x7ffffffeu);
    const double scaled = i / 2147483647.0 * (low + high + 1);
    return static_cast<std::int32_t>(scaled) - low;
  }

 private:
  std::uint32_t x_;
};

// kBasis[k][n]: the orthonormal basis, c(k) cos((2n + 1) k pi / 16).
struct Basis {
  double v[8][8];
  // The first row has its own factor, sqrt(1/8) against 1/2, which makes the rows orthonormal. The
  // inverse is therefore the transpose, and transformExact only swaps the indices.
  Basis() {
    for (int k = 0; k < 8; ++k)
      for (int n = 0; n < 8; ++n)
        v[k][n] = (k == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * n + 1) * k * 3.14159265358979323846 / 16.0);
  }
};
const Basis kBasis;

// Separable transforms in double precision: forward (pels to coefficients) or inverse.
void transformExact(const double in[64], double out[64], bool forward) {
  // Rows go into `middle`, then its columns into `out`. A flat block of pels p gives a first
  // coefficient of 8p, so -256 gives -2048.
  double middle[64];
  for (int r = 0; r < 8; ++r)
    for (int a = 0; a < 8; ++a) {
      double s = 0;
      for (int b = 0; b < 8; ++b)
        s += (forward ? kBasis.v[a][b] : kBasis.v[b][a]) * in[r * 8 + b];
      middle[r * 8 + a] = s;
    }
  for (int c = 0; c < 8; ++c)
    for (int a = 0; a < 8; ++a) {
      double s = 0;
      for (int b = 0; b < 8; ++b)
        s += (forward ? kBasis.v[a][b] : kBasis.v[b][a]) * middle[b * 8 + c];
      out[a * 8 + c] = s;
    }
}

double clampTo(double v, double low, double high) { return v < low ? low : (v > high ? high : v); }

struct Errors {
  double peak = 0, meanSquare = 0, mean = 0, worstPelMeanSquare = 0, worstPelMean = 0;
};

// Both signs and every version restart the generator from seed 1, so they see the same pels,
// negated or not, and their figures compare directly.
Errors measure(const ReconstructionKernels& k, std::int32_t low, std::int32_t high, int sign) {
  constexpr int kBlocks = 10000;
  ProcedureRandom random(1);
  double sum[64] = {}, sumSquares[64] = {};
  Errors e;
  for (int n = 0; n < kBlocks; ++n) {
    double pels[64], coefficients[64], exact[64];
    for (double& p : pels) p = sign * random.next(low, high);
    transformExact(pels, coefficients, true);
    std::int16_t block[64];
    double rounded[64];
    for (int i = 0; i < 64; ++i) {
      // Rounds halves up and limits the coefficients to 12 bits; pels of 300 can exceed that, as a
      // flat block would give 2400.
      rounded[i] = clampTo(std::floor(coefficients[i] + 0.5), -2048, 2047);
      block[i] = static_cast<std::int16_t>(rounded[i]);
    }
    // The exact inverse starts from the same rounded coefficients as the kernel, so rounding the
    // forward transform isn't charged to the kernel.
    transformExact(rounded, exact, false);
    k.inverseDct(block);
    for (int i = 0; i < 64; ++i) {
      // Both results are limited to -256..255 before they are compared, so differences beyond that
      // range don't count.
      const double want = clampTo(std::floor(exact[i] + 0.5), -256, 255);
      const double error = clampTo(block[i], -256, 255) - want;
      sum[i] += error;
      sumSquares[i] += error * error;
      e.peak = std::max(e.peak, std::fabs(error));
    }
  }
  for (int i = 0; i < 64; ++i) {
    e.worstPelMean = std::max(e.worstPelMean, std::fabs(sum[i]) / kBlocks);
    e.worstPelMeanSquare = std::max(e.worstPelMeanSquare, sumSquares[i] / kBlocks);
    // Signs are kept until the sum is complete, so opposite biases at different positions cancel
    // here; worstPelMean catches each position's own bias.
    e.mean += sum[i];
    e.meanSquare += sumSquares[i];
  }
  e.mean = std::fabs(e.mean) / (64.0 * kBlocks);
  e.meanSquare /= 64.0 * kBlocks;
  return e;
}

using testing::Version;
using testing::versions;

TEST(AccurateInverseTransform, MeetsTheIeee1180Limits) {
  struct Range {
    std::int32_t low, high;
  };
  const Range ranges[] = {{256, 255}, {5, 5}, {300, 300}};
  for (const Version& version : versions()) {
    for (const Range& r : ranges) {
      for (int sign : {1, -1}) {
        const Errors e = measure(*version.kernels, r.low, r.high, sign);
        const std::string what = std::string(version.name) + " -" + std::to_string(r.low) + ".." +
                                 std::to_string(r.high) + (sign < 0 ? " negated" : "");
        std::printf("%-28s peak %.0f  pel mse %.4f  mse %.5f  pel mean %.4f  mean %.5f\n",
                    what.c_str(), e.peak, e.worstPelMeanSquare, e.meanSquare, e.worstPelMean,
                    e.mean);
        EXPECT_LE(e.peak, 1) << what;
        // With a peak of 1 each miss adds 1 to the sum of squares, so 0.06 allows 600 misses in
        // 10,000 blocks at any one position.
        EXPECT_LE(e.worstPelMeanSquare, 0.06) << what;
        EXPECT_LE(e.meanSquare, 0.02) << what;
        EXPECT_LE(e.worstPelMean, 0.015) << what;
        EXPECT_LE(e.mean, 0.0015) << what;
      }
    }
  }
}

// Checked apart from the random blocks, and exactly: no error of 1 is allowed here.
TEST(AccurateInverseTransform, ZeroInGivesZeroOut) {
  for (const Version& version : versions()) {
    std::int16_t block[64] = {};
    version.kernels->inverseDct(block);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], 0) << version.name << " " << i;
  }
}

}  // namespace
}  // namespace mpeg1::dsp
