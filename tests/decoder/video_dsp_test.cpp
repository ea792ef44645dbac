// The SSE2 kernels against their reference versions on random inputs: the same bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "decoder/video_dsp.h"

using namespace mpeg1::decoder;

namespace {

class Kernels : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sse2VideoDsp()) GTEST_SKIP() << "no SSE2 kernels on this machine";
  }
  const VideoDsp& ref = referenceVideoDsp();
  const VideoDsp& simd = *sse2VideoDsp();
  std::mt19937 random{12345};
  std::vector<std::uint8_t> bytes(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(random());
    return v;
  }
};

TEST_F(Kernels, BlockPrediction) {
  const std::int32_t stride = 48;
  for (int trial = 0; trial < 500; ++trial) {
    std::vector<std::uint8_t> plane = bytes(stride * 24);
    const std::uint8_t* src = plane.data() + (random() % 8) * stride + random() % 16;
    const std::int32_t seconds[] = {0, 1, stride, stride + 1};
    std::int32_t second = seconds[trial % 4];
    std::uint8_t a[64], b[64];
    ref.fetchBlock(a, src, stride, second);
    simd.fetchBlock(b, src, stride, second);
    ASSERT_EQ(0, std::memcmp(a, b, 64)) << trial;

    std::vector<std::uint8_t> other = bytes(64);
    ref.averageBlock(a, other.data());
    simd.averageBlock(b, other.data());
    ASSERT_EQ(0, std::memcmp(a, b, 64)) << trial;

    std::int16_t residual[64];
    for (auto& r : residual) {
      // Mostly small residuals, and now and then the extremes of 16 bits.
      r = static_cast<std::int16_t>(trial % 10 == 9 ? random() : (random() % 700) - 350);
    }
    std::vector<std::uint8_t> outA = bytes(stride * 8), outB = outA;
    ref.putBlock(outA.data(), stride, a, trial % 3 ? residual : nullptr);
    simd.putBlock(outB.data(), stride, a, trial % 3 ? residual : nullptr);
    ASSERT_EQ(outA, outB) << trial;
    ref.putIntra(outA.data() + 8, stride, residual);
    simd.putIntra(outB.data() + 8, stride, residual);
    ASSERT_EQ(outA, outB) << trial;
  }
}

TEST_F(Kernels, ColourConversionOfEverySize) {
  for (std::int32_t width = 1; width <= 41; ++width) {
    for (std::int32_t height : {1, 2, 3, 8, 17}) {
      std::int32_t lumaStride = ((width + 15) / 16) * 16;
      std::int32_t rows = ((height + 15) / 16) * 16;
      std::vector<std::uint8_t> y = bytes(lumaStride * rows);
      std::vector<std::uint8_t> cb = bytes(lumaStride * rows / 4), cr = bytes(lumaStride * rows / 4);
      std::size_t size = static_cast<std::size_t>(bitmapStride(width)) * height + 16;
      std::vector<std::uint8_t> a(size, 0x5A), b(size, 0x5A);
      ref.convertPicture(y.data(), cb.data(), cr.data(), a.data(), lumaStride, width, height);
      simd.convertPicture(y.data(), cb.data(), cr.data(), b.data(), lumaStride, width, height);
      // Padding bytes are not defined; the pixels and everything behind the image are.
      for (std::int32_t r = 0; r < height; ++r)
        for (std::int32_t i = 0; i < 3 * width; ++i)
          ASSERT_EQ(a[r * bitmapStride(width) + i], b[r * bitmapStride(width) + i])
              << width << "x" << height << " row " << r << " byte " << i;
      for (std::size_t i = size - 16; i < size; ++i) ASSERT_EQ(b[i], 0x5A);
    }
  }
}

}  // namespace
