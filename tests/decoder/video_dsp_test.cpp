// The SIMD kernels against their reference versions on random and extreme inputs: the same bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "decoder/video_dsp.h"
#include "tests/kernel_levels.h"

using namespace mpeg1::decoder;

namespace {

// Each level's table against the reference one (levels this build or processor lacks skip).
class Kernels : public ::testing::TestWithParam<mpeg1::cpu::Level> {
 protected:
  void SetUp() override {
    fast = mpeg1::testing::pick(GetParam(), sse2VideoDsp(), avx2VideoDsp());
    if (!fast) GTEST_SKIP() << mpeg1::testing::missing(GetParam());
  }
  const VideoDsp& ref = referenceVideoDsp();
  const VideoDsp* fast = nullptr;
  std::mt19937 random{12345};
  std::vector<std::uint8_t> bytes(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(random());
    return v;
  }
};

TEST_P(Kernels, BlockPrediction) {
  const std::int32_t stride = 48;
  for (int trial = 0; trial < 500; ++trial) {
    std::vector<std::uint8_t> plane = bytes(stride * 24);
    const std::uint8_t* src = plane.data() + (random() % 8) * stride + random() % 16;
    const std::int32_t seconds[] = {0, 1, stride, stride + 1};
    std::int32_t second = seconds[trial % 4];
    std::uint8_t a[64], b[64];
    ref.fetchBlock(a, src, stride, second);
    fast->fetchBlock(b, src, stride, second);
    ASSERT_EQ(0, std::memcmp(a, b, 64)) << trial;

    // The macroblock's four blocks: each the reference's block fetch at its place.
    std::uint8_t whole[256], blocks[256];
    fast->fetchMacroblock(whole, src, stride, second);
    for (int k = 0; k < 4; ++k)
      ref.fetchBlock(blocks + 64 * k, src + (k >> 1) * 8 * stride + (k & 1) * 8, stride, second);
    ASSERT_EQ(0, std::memcmp(whole, blocks, 256)) << trial;
    ref.fetchMacroblock(whole, src, stride, second);
    ASSERT_EQ(0, std::memcmp(whole, blocks, 256)) << trial;
    std::vector<std::uint8_t> mbA = bytes(stride * 16), mbB = mbA, mbC = mbA;
    ref.putMacroblock(mbA.data() + 8, stride, whole);
    fast->putMacroblock(mbB.data() + 8, stride, whole);
    ASSERT_EQ(mbA, mbB) << trial;
    for (int k = 0; k < 4; ++k)
      ref.putBlock(mbC.data() + 8 + (k >> 1) * 8 * stride + (k & 1) * 8, stride, whole + 64 * k,
                   nullptr);
    ASSERT_EQ(mbA, mbC) << trial;

    std::vector<std::uint8_t> other = bytes(64);
    ref.averageBlock(a, other.data());
    fast->averageBlock(b, other.data());
    ASSERT_EQ(0, std::memcmp(a, b, 64)) << trial;

    std::int16_t residual[64];
    for (auto& r : residual) {
      // Mostly small residuals, and now and then the extremes of 16 bits.
      r = static_cast<std::int16_t>(trial % 10 == 9 ? random() : (random() % 700) - 350);
    }
    std::vector<std::uint8_t> outA = bytes(stride * 8), outB = outA;
    ref.putBlock(outA.data(), stride, a, trial % 3 ? residual : nullptr);
    fast->putBlock(outB.data(), stride, a, trial % 3 ? residual : nullptr);
    ASSERT_EQ(outA, outB) << trial;
    ref.putIntra(outA.data() + 8, stride, residual);
    fast->putIntra(outB.data() + 8, stride, residual);
    ASSERT_EQ(outA, outB) << trial;
  }
}

// Spans of skipped macroblocks, one or two directions, whole and half pels: the same bytes as each
// 8 x 8 block fetched, averaged and put on its own.
TEST_P(Kernels, SpanPrediction) {
  const std::int32_t stride = 80;
  for (int trial = 0; trial < 400; ++trial) {
    std::vector<std::uint8_t> plane = bytes(stride * 40);
    const std::int32_t seconds[] = {0, 1, stride, stride + 1};
    const std::int32_t width = 8 * (1 + trial % 8), rows = trial % 3 ? 16 : 8;
    const std::uint8_t* a = plane.data() + (random() % 8) * stride + random() % 8;
    const std::uint8_t* b = trial % 2 ? plane.data() + (random() % 8) * stride + random() % 8 : nullptr;
    const std::int32_t secondA = seconds[trial % 4], secondB = seconds[(trial / 4) % 4];
    std::vector<std::uint8_t> outA = bytes(stride * rows), outB = outA, outC = outA;
    ref.predictSpan(outA.data() + 4, stride, a, secondA, b, secondB, width, rows);
    fast->predictSpan(outB.data() + 4, stride, a, secondA, b, secondB, width, rows);
    ASSERT_EQ(outA, outB) << trial;
    for (std::int32_t r = 0; r < rows; r += 8) {
      for (std::int32_t c = 0; c < width; c += 8) {
        std::uint8_t pa[64], pb[64];
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(r) * stride + c;
        ref.fetchBlock(pa, a + at, stride, secondA);
        if (b) {
          ref.fetchBlock(pb, b + at, stride, secondB);
          ref.averageBlock(pa, pb);
        }
        ref.putBlock(outC.data() + 4 + at, stride, pa, nullptr);
      }
    }
    ASSERT_EQ(outA, outC) << trial;
  }
}

// Blocks as the decoder meets them (a few coefficients, -2,048..2,047), dense ones, and the
// extremes of 16 bits where the reference's sums wrap around.
TEST_P(Kernels, InverseTransform) {
  struct Shape {
    const char* name;
    int nonZero;     // coefficients set, at random positions
    int magnitude;   // 0: any 16-bit value
  };
  const Shape shapes[] = {{"DC alone", 0, 2048},    {"sparse", 3, 2048},  {"dense", 64, 2048},
                          {"dense small", 64, 40},  {"16-bit extremes", 64, 0},
                          {"sparse 16-bit", 5, 0}};
  for (const Shape& shape : shapes) {
    for (int trial = 0; trial < 2000; ++trial) {
      alignas(16) std::int16_t a[64] = {};
      auto value = [&]() {
        if (shape.magnitude == 0) {
          const std::int16_t edges[] = {-32768, 32767, -32767, 16384, -16385};
          return trial % 3 ? static_cast<std::int16_t>(random()) : edges[random() % 5];
        }
        return static_cast<std::int16_t>(static_cast<int>(random() % (2 * shape.magnitude)) - shape.magnitude);
      };
      a[0] = value();
      for (int k = 0; k < shape.nonZero; ++k) a[random() % 64] = value();
      alignas(16) std::int16_t b[64];
      std::memcpy(b, a, sizeof a);
      ref.inverseTransform(a);
      fast->inverseTransform(b);
      ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << shape.name << " trial " << trial;
    }
  }
}

// Every width up to beyond two 16-pel groups and two wider than the SSE2 version's run of
// chrominance offsets (512 pels), odd and even heights, rows wider than the pixels,
// on random planes and on the extremes of luminance and chrominance (where every primary clips).
TEST_P(Kernels, ColourConversionOfEverySize) {
  struct Fill {
    const char* name;
    int y, cb, cr;  // -1: random
  };
  const Fill fills[] = {{"random", -1, -1, -1}, {"black, Cb and Cr 0", 0, 0, 0},
                        {"white, Cb and Cr 255", 255, 255, 255}, {"black, Cr 255", 0, 0, 255},
                        {"white, Cb 0, Cr 255", 255, 0, 255}, {"random luma, Cb 255, Cr 0", -1, 255, 0}};
  auto plane = [&](std::size_t n, int value) {
    return value < 0 ? bytes(n) : std::vector<std::uint8_t>(n, static_cast<std::uint8_t>(value));
  };
  std::vector<std::int32_t> widths;
  for (std::int32_t width = 1; width <= 49; ++width) widths.push_back(width);
  for (std::int32_t width : {63, 64, 65, 95, 97, 527}) widths.push_back(width);
  widths.push_back(1040);
  for (const Fill& fill : fills) {
    for (std::int32_t width : widths) {
      for (std::int32_t height : {1, 2, 3, 8, 17}) {
        std::int32_t lumaStride = ((width + 15) / 16) * 16;
        std::int32_t rows = ((height + 15) / 16) * 16;
        std::vector<std::uint8_t> y = plane(lumaStride * rows, fill.y);
        std::vector<std::uint8_t> cb = plane(lumaStride * rows / 4, fill.cb);
        std::vector<std::uint8_t> cr = plane(lumaStride * rows / 4, fill.cr);
        for (std::int32_t rgbStride : {bitmapStride(width), 3 * width + 13}) {
          std::size_t size = static_cast<std::size_t>(rgbStride) * height;
          std::vector<std::uint8_t> a(size, 0x5A), b(size, 0x5A);
          ref.convertPicture(y.data(), cb.data(), cr.data(), lumaStride, width, height, a.data(),
                             rgbStride);
          // The same pixels, and neither writes beyond a row's pixels.
          fast->convertPicture(y.data(), cb.data(), cr.data(), lumaStride, width, height, b.data(),
                               rgbStride);
          ASSERT_EQ(a, b) << fill.name << " " << width << "x" << height << " stride " << rgbStride;
          for (std::int32_t r = 0; r < height; ++r)
            for (std::int32_t i = 3 * width; i < rgbStride; ++i)
              ASSERT_EQ(b[r * rgbStride + i], 0x5A) << width << "x" << height;
        }
      }
    }
  }
}

// Every pair of chrominance values (Cb along the rows, Cr down the columns of a 512 x 512
// picture) under black, white and random luminance: the conversion's terms are exact for each.
TEST_P(Kernels, ColourConversionOfEveryChrominancePair) {
  const std::int32_t width = 512, height = 512;
  std::vector<std::uint8_t> cb(256 * 256), cr(256 * 256);
  for (int i = 0; i < 256; ++i)
    for (int j = 0; j < 256; ++j) {
      cb[i * 256 + j] = static_cast<std::uint8_t>(j);
      cr[i * 256 + j] = static_cast<std::uint8_t>(i);
    }
  for (int luma : {0, 255, -1}) {
    const std::vector<std::uint8_t> y =
        luma < 0 ? bytes(width * height) : std::vector<std::uint8_t>(width * height, luma);
    const std::size_t size = static_cast<std::size_t>(bitmapStride(width)) * height;
    std::vector<std::uint8_t> a(size), b(size);
    ref.convertPicture(y.data(), cb.data(), cr.data(), width, width, height, a.data(),
                       bitmapStride(width));
    fast->convertPicture(y.data(), cb.data(), cr.data(), width, width, height, b.data(),
                         bitmapStride(width));
    ASSERT_EQ(a, b) << "luminance " << luma;
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, Kernels, mpeg1::testing::simdLevels(), mpeg1::testing::levelName);

}  // namespace
