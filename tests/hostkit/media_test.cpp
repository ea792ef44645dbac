// The reference host's picture files are a user's input: a damaged BMP or Y4M file is refused
// with a message, never read beyond its bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tools/hostkit/hostkit.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

std::string scratch(const char* name) { return ::testing::TempDir() + "m1media_" + name; }

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

// A valid 4 x 2 24-bit file, written by the kit itself.
std::vector<std::uint8_t> goodBmp() {
  hostkit::Bitmap p;
  p.width = 4;
  p.height = 2;
  p.rows.assign(static_cast<std::size_t>(p.stride()) * 2, 0x80);
  const std::string path = scratch("good.bmp");
  std::string error;
  EXPECT_TRUE(hostkit::writeBmp(path, p, error)) << error;
  FILE* f = std::fopen(path.c_str(), "rb");
  std::vector<std::uint8_t> bytes(54 + 24);
  if (f) {
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
  }
  std::remove(path.c_str());
  return bytes;
}

TEST(HostMedia, DamagedBmpFilesAreRefused) {
  const std::vector<std::uint8_t> good = goodBmp();
  ASSERT_EQ(good.size(), 54u + 24u);
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
  } cases[] = {
      {"too short for a header", [](auto& b) { b.resize(40); }},
      {"not BM", [](auto& b) { b[0] = 'X'; }},
      {"header larger than the file", [](auto& b) { put32(b, 14, 0xFFFFFFF0u); }},
      {"most negative height", [](auto& b) { put32(b, 22, 0x80000000u); }},
      {"zero width", [](auto& b) { put32(b, 18, 0); }},
      {"compressed", [](auto& b) { put32(b, 30, 1); }},
      {"16 bits", [](auto& b) { b[28] = 16; }},
      {"colour table beyond the file", [](auto& b) { b[28] = 8; put32(b, 46, 200); }},
      {"more than 256 colours", [](auto& b) { b[28] = 8; put32(b, 46, 0x10000); }},
      {"pixels past the end", [](auto& b) { put32(b, 10, 0xFFFFFFFFu); }},
      {"pixels cut short", [](auto& b) { b.resize(b.size() - 1); }},
  };
  const std::string path = scratch("damaged.bmp");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> bytes = good;
    c.damage(bytes);
    ASSERT_TRUE(writeFile(path, bytes));
    hostkit::Bitmap out;
    std::string error;
    EXPECT_FALSE(hostkit::readBmp(path, out, error));
    EXPECT_FALSE(error.empty());
  }
  // Top-down rows (a negative height) are read the right way up.
  std::vector<std::uint8_t> topDown = good;
  put32(topDown, 22, static_cast<std::uint32_t>(-2));
  ASSERT_TRUE(writeFile(path, topDown));
  hostkit::Bitmap out;
  std::string error;
  EXPECT_TRUE(hostkit::readBmp(path, out, error)) << error;
  EXPECT_EQ(out.height, 2);
  std::remove(path.c_str());
}

TEST(HostMedia, DamagedY4mFilesAreRefused) {
  const std::string frame = std::string("FRAME\n") + std::string(4 * 2 + 2 * 2 * 1, '\x80');
  struct Case {
    const char* what;
    std::string text;
    bool opens;
  } cases[] = {
      {"not Y4M", "YUV4MPEG W4 H2\n", false},
      {"no size", "YUV4MPEG2 F25:1\n", false},
      {"width beyond any int", "YUV4MPEG2 W99999999999999999999 H2\n" + frame, false},
      {"negative height", "YUV4MPEG2 W4 H-2\n" + frame, false},
      {"4:4:4", "YUV4MPEG2 W4 H2 C444\n" + frame, false},
      {"frame cut short", "YUV4MPEG2 W4 H2\n" + frame.substr(0, frame.size() - 1), true},
      {"bad frame tag", "YUV4MPEG2 W4 H2\nFRAMX\n" + frame.substr(6), true},
  };
  const std::string path = scratch("damaged.y4m");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(writeFile(path, std::vector<std::uint8_t>(c.text.begin(), c.text.end())));
    hostkit::Y4mReader reader;
    std::string error;
    ASSERT_EQ(reader.open(path, error), c.opens) << error;
    if (!c.opens) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    hostkit::Bitmap out;
    EXPECT_FALSE(reader.next(out, error));
    EXPECT_FALSE(error.empty());
  }
  std::remove(path.c_str());
}

// The reference host's pel conversions give std::lround's results for every input, so that the
// frames it hands the module are the ones the plain formula gives.
TEST(HostMedia, PelConversionsRoundAsLroundForEveryInput) {
  long mismatches = 0;
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b)
      for (int c = 0; c < 256; ++c) {
        std::uint8_t bgr[3];
        hostkit::yccToRgb(a, b, c, bgr);
        const double u = b - 128.0, v = c - 128.0;
        const auto clip = [](long x) { return static_cast<std::uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x); };
        mismatches += bgr[2] != clip(std::lround(a + 1.402 * v));
        mismatches += bgr[1] != clip(std::lround(a - 0.344136 * u - 0.714136 * v));
        mismatches += bgr[0] != clip(std::lround(a + 1.772 * u));
        int y, cb, cr;
        hostkit::rgbToYcc(a, b, c, y, cb, cr);
        mismatches += y != std::lround(0.299 * a + 0.587 * b + 0.114 * c);
        mismatches += cb != std::lround(128.0 - 0.168736 * a - 0.331264 * b + 0.5 * c);
        mismatches += cr != std::lround(128.0 + 0.5 * a - 0.418688 * b - 0.081312 * c);
      }
  EXPECT_EQ(mismatches, 0);
}

// Each Y4M frame becomes the bitmap the pel conversion gives pel by pel, for odd sizes too, and
// a bitmap reused for the next frame keeps nothing of the last one (its row padding is zero).
// The same when its rows are written for a reader on another thread (past the caches where the
// processor can, from wherever each row's bytes meet a 32-byte boundary).
TEST(HostMedia, Y4mFramesAreConvertedPelByPel) {
  struct Size {
    int w, h;
  };
  std::uint32_t seed = 1;
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(seed >> 24);
  };
  const std::string path = scratch("frames.y4m");
  // 512 x 16 holds every Cb and every Cr value, those whose offsets are rounded apart too; 33 and
  // 17 end just past a block of 16 pels, 51 past blocks of 32 and 16 (the AVX2 and SSE2 steps).
  for (const Size size : {Size{16, 16}, Size{5, 3}, Size{1, 1}, Size{7, 4}, Size{33, 2},
                          Size{17, 3}, Size{51, 5}, Size{512, 16}}) {
    SCOPED_TRACE(std::to_string(size.w) + " x " + std::to_string(size.h));
    const int cw = (size.w + 1) / 2, ch = (size.h + 1) / 2;
    const std::size_t frameBytes = static_cast<std::size_t>(size.w) * size.h + 2 * cw * ch;
    std::string text = "YUV4MPEG2 W" + std::to_string(size.w) + " H" + std::to_string(size.h) +
                       " F25:1\n";
    std::vector<std::vector<std::uint8_t>> frames;
    for (int f = 0; f < 3; ++f) {  // random, then all 0, then all 255 (the extremes clip)
      std::vector<std::uint8_t> planes(frameBytes);
      for (auto& p : planes) p = f == 0 ? next() : (f == 1 ? 0 : 255);
      text += "FRAME\n" + std::string(planes.begin(), planes.end());
      frames.push_back(planes);
    }
    ASSERT_TRUE(writeFile(path, std::vector<std::uint8_t>(text.begin(), text.end())));
    hostkit::Y4mReader reader;
    std::string error;
    ASSERT_TRUE(reader.open(path, error)) << error;
    hostkit::Bitmap out;
    out.rows.assign(1 << 12, 0xEE);  // left over from elsewhere
    for (const auto& planes : frames) {
      ASSERT_TRUE(reader.next(out, error)) << error;
      const int stride = out.stride();
      std::vector<std::uint8_t> expected(static_cast<std::size_t>(stride) * size.h, 0);
      for (int row = 0; row < size.h; ++row)
        for (int x = 0; x < size.w; ++x) {
          const std::size_t c = static_cast<std::size_t>(row / 2) * cw + x / 2;
          hostkit::yccToRgb(planes[static_cast<std::size_t>(row) * size.w + x],
                            planes[size.w * size.h + c], planes[size.w * size.h + cw * ch + c],
                            &expected[static_cast<std::size_t>(size.h - 1 - row) * stride + 3 * x]);
        }
      EXPECT_EQ(out.rows, expected);
      hostkit::Bitmap later;
      later.rows.assign(expected.size() + 7, 0xEE);
      hostkit::Y4mReader::toBitmap(size.w, size.h, planes.data(), later, true);
      EXPECT_EQ(later.rows, expected) << "written for later";
    }
    EXPECT_FALSE(reader.next(out, error));
  }
  std::remove(path.c_str());
}

// The reader computes its offsets eight chroma samples at a time: every (Cb, Cr) pair once, in
// a 512 x 512 frame, each against the pel conversion.
TEST(HostMedia, Y4mReaderConvertsEveryChromaPair) {
  const int w = 512, h = 512, cw = 256;
  std::vector<std::uint8_t> planes(static_cast<std::size_t>(w) * h * 3 / 2);
  for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i)
    planes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
  for (int k = 0; k < cw * cw; ++k) {
    planes[static_cast<std::size_t>(w) * h + k] = static_cast<std::uint8_t>(k >> 8);
    planes[static_cast<std::size_t>(w) * h * 5 / 4 + k] = static_cast<std::uint8_t>(k);
  }
  const std::string path = scratch("pairs.y4m");
  std::string text = "YUV4MPEG2 W512 H512 F25:1\nFRAME\n" + std::string(planes.begin(), planes.end());
  ASSERT_TRUE(writeFile(path, std::vector<std::uint8_t>(text.begin(), text.end())));
  hostkit::Y4mReader reader;
  hostkit::Bitmap out;
  std::string error;
  ASSERT_TRUE(reader.open(path, error)) << error;
  ASSERT_TRUE(reader.next(out, error)) << error;
  long mismatches = 0;
  for (int row = 0; row < h; ++row)
    for (int x = 0; x < w; ++x) {
      const std::size_t c = static_cast<std::size_t>(row / 2) * cw + x / 2;
      std::uint8_t bgr[3];
      hostkit::yccToRgb(planes[static_cast<std::size_t>(row) * w + x],
                        planes[static_cast<std::size_t>(w) * h + c],
                        planes[static_cast<std::size_t>(w) * h * 5 / 4 + c], bgr);
      mismatches += std::memcmp(bgr, &out.rows[static_cast<std::size_t>(h - 1 - row) * w * 3 + 3 * x], 3) != 0;
    }
  EXPECT_EQ(mismatches, 0);
  std::remove(path.c_str());
}

}  // namespace

#if !defined(_WIN32)
// The module's messages are its lines on stderr during a captured call: each call's own lines,
// whether the calls before it said something or nothing, and none of an earlier call's again.
TEST(HostMessages, EachCapturedCallYieldsItsOwnLines) {
  hostkit::Plugin none;
  hostkit::Host host(none);
  host.captureMessages = true;
  struct Case {
    const char* said;  // written to stderr during the call
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"Export: cannot write\n", {"Export: cannot write"}},
      {"", {}},
      {"", {}},
      {"A: one\nB: two", {"A: one", "B: two"}},
      {"C: three\n", {"C: three"}},
      {"", {}},
      {"D\n", {"D"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    host.messages.clear();
    const char* said = cases[i].said;
    host.captured([said] {
      // Through the C stream and straight to the descriptor, as a module might do either.
      const std::size_t half = std::strlen(said) / 2;
      std::fwrite(said, 1, half, stderr);
      std::fflush(stderr);
      if (std::strlen(said) > half) {
        EXPECT_GT(::write(2, said + half, std::strlen(said) - half), 0);
      }
      return 0;
    });
    EXPECT_EQ(host.messages, cases[i].expected) << "call " << i;
  }
}
#endif
