/*
 * Checks how a captured bitmap becomes the encoder's picture, and how pictures are kept until they
 * are needed. The bitmap tests build a small block in memory with known pixels, convert it to
 * top-down RGB and compare single pixels. The RGB to YCbCr step is pinned to fixed values, and the
 * one-pass conversion is then held to the result of those two steps, so the two-step route serves
 * as its reference. The last tests cover the pool of picture stores, the list of held pictures and
 * the allocation of planes, with allocations made to fail on demand.
 */
#include "videoenc/source_picture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "common/memory.h"

namespace mpeg1::videoenc {
namespace {

// A packed bitmap as the export hands it over: header, colour table, rows bottom-up.
std::vector<std::uint8_t> bitmap(int width, int height, int bitCount, int coloursUsed,
                                 const std::vector<std::uint32_t>& table,
                                 const std::vector<std::uint8_t>& rows) {
  // The 40 header bytes start as zero, so fields not set below, compression at offset 16 among
  // them, read as 0. The caller must pass rows already padded to a multiple of four bytes. Nothing
  // ties coloursUsed to the table's real length, which lets a test state 0 and still supply 256
  // entries.
  std::vector<std::uint8_t> b(40, 0);
  // Writes the low byte first, whatever the host's byte order: 40 is stored as 28 00 00 00 in
  // hexadecimal.
  const auto put32 = [&](int at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put32(0, 40);
  put32(4, static_cast<std::uint32_t>(width));
  // A negative height wraps to its two's complement bit pattern, which is how a top-down bitmap is
  // marked.
  put32(8, static_cast<std::uint32_t>(height));
  b[12] = 1;
  b[14] = static_cast<std::uint8_t>(bitCount);
  put32(32, static_cast<std::uint32_t>(coloursUsed));
  for (std::uint32_t c : table)  // 0x00RRGGBB as blue, green, red, 0
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(c >> (8 * i)));
  b.insert(b.end(), rows.begin(), rows.end());
  return b;
}

struct Rgb {
  std::uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};
// Here w is the width of the picture converted into, not of the bitmap, and x and y must lie
// inside that picture because nothing checks them. In a 16-wide picture, (2, 1) starts at byte (16
// + 2) * 3 = 54.
Rgb at(const std::vector<std::uint8_t>& rgb, int w, int x, int y) {
  const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 3;
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

TEST(BitmapToRgb, TwentyFourBitRowsAreFlippedAndPaddedBlack) {
  // 3 x 2 pixels, stride 12: bottom row first.
  std::vector<std::uint8_t> rows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0,         // bottom row
                                    10, 20, 30, 40, 50, 60, 70, 80, 90, 0, 0, 0};  // top row
  // Colours used is 5: a table of five entries sits before the pixels and is passed over.
  const auto b = bitmap(3, 2, 24, 5, std::vector<std::uint32_t>(5, 0xFFFFFF), rows);
  // Filled with 0xEE so that the black expected outside the bitmap must have been written by the
  // conversion.
  std::vector<std::uint8_t> rgb(16 * 16 * 3, 0xEE);
  ASSERT_TRUE(convertBitmapToRgb(b.data(), b.size(), rgb.data(), 16, 16));
  // The top row is stored second and its first pixel is 10, 20, 30 in blue, green, red order,
  // hence red 30. The parentheses around Rgb are needed: the preprocessor would otherwise split
  // the macro's arguments at the commas within the braces.
  EXPECT_EQ(at(rgb, 16, 0, 0), (Rgb{30, 20, 10}));
  EXPECT_EQ(at(rgb, 16, 2, 1), (Rgb{9, 8, 7}));
  EXPECT_EQ(at(rgb, 16, 3, 0), (Rgb{0, 0, 0}));
  EXPECT_EQ(at(rgb, 16, 0, 2), (Rgb{0, 0, 0}));
  EXPECT_EQ(at(rgb, 16, 15, 15), (Rgb{0, 0, 0}));
}

TEST(BitmapToRgb, PaletteDepths) {
  const std::vector<std::uint32_t> table = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  std::vector<std::uint8_t> rgb(16 * 16 * 3);
  // 4 bits, odd width 3: high nibble first, the last byte's low nibble unused.
  auto b = bitmap(3, 1, 4, 4, table, {0x12, 0x3F, 0, 0});
  // The bytes 0x12 and 0x3F give indices 1, 2, 3 for the three pixels: red, green, blue. The final
  // F lies beyond the width.
  ASSERT_TRUE(convertBitmapToRgb(b.data(), b.size(), rgb.data(), 16, 16));
  EXPECT_EQ(at(rgb, 16, 0, 0), (Rgb{255, 0, 0}));
  EXPECT_EQ(at(rgb, 16, 1, 0), (Rgb{0, 255, 0}));
  EXPECT_EQ(at(rgb, 16, 2, 0), (Rgb{0, 0, 255}));
  EXPECT_EQ(at(rgb, 16, 3, 0), (Rgb{0, 0, 0}));
  // 8 bits with colours used 0: a table of 256 entries comes before the pixels.
  std::vector<std::uint32_t> full(256, 0);
  // Only entry 200 is coloured, so the expected pixel appears only if the table is read from its
  // start and the pixels are looked for after all 256 entries (1,024 bytes).
  full[200] = 0x112233;
  b = bitmap(2, 1, 8, 0, full, {200, 7, 0, 0});
  ASSERT_TRUE(convertBitmapToRgb(b.data(), b.size(), rgb.data(), 16, 16));
  EXPECT_EQ(at(rgb, 16, 0, 0), (Rgb{0x11, 0x22, 0x33}));
  // An index beyond a short table is black, not a read past it.
  b = bitmap(2, 1, 8, 2, {0xFFFFFF, 0xFFFFFF}, {1, 9, 0, 0});
  ASSERT_TRUE(convertBitmapToRgb(b.data(), b.size(), rgb.data(), 16, 16));
  EXPECT_EQ(at(rgb, 16, 0, 0), (Rgb{255, 255, 255}));
  EXPECT_EQ(at(rgb, 16, 1, 0), (Rgb{0, 0, 0}));
  // 1 bit, high bit first.
  b = bitmap(9, 1, 1, 2, {0x000000, 0xFFFFFF}, {0xA0, 0x80, 0, 0});
  // 0xA0 is 1010 0000, so pixel 0 is white and pixel 1 black; pixel 8 is the top bit of the second
  // byte, 0x80.
  ASSERT_TRUE(convertBitmapToRgb(b.data(), b.size(), rgb.data(), 16, 16));
  EXPECT_EQ(at(rgb, 16, 0, 0), (Rgb{255, 255, 255}));
  EXPECT_EQ(at(rgb, 16, 1, 0), (Rgb{0, 0, 0}));
  EXPECT_EQ(at(rgb, 16, 8, 0), (Rgb{255, 255, 255}));
}

TEST(BitmapToRgb, SixteenAndThirtyTwoBits) {
  std::vector<std::uint8_t> rgb(16 * 16 * 3);
  auto b = bitmap(2, 1, 16, 0, {}, {0x00, 0x7C, 0x1F, 0x00});  // pure red, pure blue (5-5-5)
  // The words are stored low byte first: 00 7C is 0x7C00, with the five red bits set. A full
  // five-bit value of 31 must widen to 255, not to 248 as a plain shift by three would give.
  ASSERT_TRUE(convertBitmapToRgb(b.data(), b.size(), rgb.data(), 16, 16));
  EXPECT_EQ(at(rgb, 16, 0, 0), (Rgb{255, 0, 0}));
  EXPECT_EQ(at(rgb, 16, 1, 0), (Rgb{0, 0, 255}));
  b = bitmap(1, 1, 32, 0, {}, {3, 2, 1, 0xFF});
  ASSERT_TRUE(convertBitmapToRgb(b.data(), b.size(), rgb.data(), 16, 16));
  EXPECT_EQ(at(rgb, 16, 0, 0), (Rgb{1, 2, 3}));
}

TEST(BitmapToRgb, DamagedOrForeignBitmapsGiveBlackWithoutReadingPastTheBlock) {
  std::vector<std::uint8_t> rgb(16 * 16 * 3);
  auto b = bitmap(16, 16, 24, 0, {}, std::vector<std::uint8_t>(16 * 48, 0x80));
  // Half the rows are missing: the rows present are converted, the rest stay black.
  b.resize(b.size() - 8 * 48);
  ASSERT_TRUE(convertBitmapToRgb(b.data(), b.size(), rgb.data(), 16, 16));
  // The eight rows left are picture rows 15 up to 8, so row 8 is the last one present and rows 0
  // to 7 are those cut off.
  EXPECT_EQ(at(rgb, 16, 0, 8), (Rgb{0x80, 0x80, 0x80}));   // bottom rows came first
  EXPECT_EQ(at(rgb, 16, 0, 0), (Rgb{0, 0, 0}));
  struct Bad {
    int bitCount, compression;
    std::size_t size;
  };
  // In turn: a depth of 2 bits, a compression other than 0, a 20-byte header, and an 8-bit bitmap
  // cut to 100 bytes, where colours used 0 calls for 1,024 bytes of table. A size of 0 leaves the
  // block whole.
  for (const Bad bad : {Bad{2, 0, 0}, Bad{24, 1, 0}, Bad{24, 0, 20}, Bad{8, 0, 100}}) {
    auto d = bitmap(4, 4, bad.bitCount, 0, {}, std::vector<std::uint8_t>(64, 0x55));
    d[16] = static_cast<std::uint8_t>(bad.compression);
    if (bad.size) d.resize(bad.size);  // a header cut short, or a table that does not fit
    // Refilled for each case, so black afterwards shows that a refused bitmap still clears the
    // picture.
    std::fill(rgb.begin(), rgb.end(), 0xEE);
    EXPECT_FALSE(convertBitmapToRgb(d.data(), d.size(), rgb.data(), 16, 16)) << bad.bitCount;
    EXPECT_EQ(at(rgb, 16, 0, 0), (Rgb{0, 0, 0}));
  }
}

TEST(BitmapToRgb, FramesOfAnotherSizeAreCutOrPaddedAtTheTopLeft) {
  std::vector<std::uint8_t> rows(32 * 32 * 3, 0x40);
  const auto b = bitmap(32, 32, 24, 0, {}, rows);
  std::vector<std::uint8_t> rgb(16 * 16 * 3);
  ASSERT_TRUE(convertBitmapToRgb(b.data(), b.size(), rgb.data(), 16, 16));
  EXPECT_EQ(at(rgb, 16, 15, 15), (Rgb{0x40, 0x40, 0x40}));
}

TEST(RgbToYCbCr, ReferenceColours) {
  struct Case {
    Rgb colour;
    std::uint8_t y, cb, cr;
  };
  const Case cases[] = {
      {{0, 0, 0}, 0, 128, 128},       {{255, 255, 255}, 255, 129, 129},
      {{255, 0, 0}, 76, 86, 255},     {{0, 255, 0}, 150, 44, 22},
      {{0, 0, 255}, 29, 255, 108},    {{128, 128, 128}, 128, 129, 129},
  };
  // Each picture is one flat colour, so any sample stands for the whole plane; y[17] and cb[9] are
  // both at column 1, row 1, of planes 16 and 8 wide. The chroma of greys is not always 128: white
  // and mid grey are expected at 129, which fixes the rounding exactly.
  for (const Case& c : cases) {
    std::vector<std::uint8_t> rgb(16 * 16 * 3);
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
      rgb[i] = c.colour.r;
      rgb[i + 1] = c.colour.g;
      rgb[i + 2] = c.colour.b;
    }
    std::vector<std::uint8_t> y(256), cb(64), cr(64);
    convertRgbToYCbCr(rgb.data(), 16, 16, 48, y.data(), cb.data(), cr.data());
    EXPECT_EQ(y[17], c.y) << int(c.colour.r) << "," << int(c.colour.g) << "," << int(c.colour.b);
    EXPECT_EQ(cb[9], c.cb);
    EXPECT_EQ(cr[9], c.cr);
  }
  // Every grey level keeps its value in luminance.
  for (int v = 0; v < 256; ++v) {
    std::vector<std::uint8_t> rgb(16 * 16 * 3, static_cast<std::uint8_t>(v)), y(256), cb(64), cr(64);
    convertRgbToYCbCr(rgb.data(), 16, 16, 48, y.data(), cb.data(), cr.data());
    ASSERT_EQ(y[0], v);
  }
}

// The one-pass conversion gives exactly the planes of the two steps, for every depth, for
// bitmaps smaller and larger than the picture, odd sizes, top-down rows, short blocks, and
// random, black and white pixels.
TEST(BitmapToPlanes, MatchesTheTwoSteps) {
  struct Case {
    int bitCount, width, height;  // a negative height: rows top-down
    int pictureW, pictureH;
    std::size_t cut;  // bytes missing at the block's end
  };
  const Case cases[] = {
      {24, 32, 32, 32, 32, 0},   {24, 33, 17, 48, 32, 0},  {24, 31, -15, 32, 16, 0},
      {24, 48, 48, 32, 32, 0},   {24, 16, 16, 16, 16, 100}, {32, 35, 19, 48, 32, 0},
      {16, 21, 16, 32, 16, 0},   {8, 17, 18, 32, 32, 0},    {4, 23, -9, 32, 16, 0},
      {1, 19, 16, 32, 16, 0},    {8, 64, 16, 32, 16, 7},    {2, 16, 16, 16, 16, 0},
  };
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    for (int fill : {-1, 0, 255}) {  // random, all zero bits, all one bits
      const int rows = c.height < 0 ? -c.height : c.height;
      // Rows are rounded up to whole 32-bit words: 33 pixels of 24 bits are 792 bits, so 25 words
      // or 100 bytes.
      const int stride = (c.width * c.bitCount + 31) / 32 * 4;
      std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * rows);
      for (auto& p : pixels) p = static_cast<std::uint8_t>(fill < 0 ? rng() : fill);
      // One entry fewer than the depth can index, so the highest index falls past the table. With
      // all bits one at 8 bits, for example, every pixel has index 255 while the table ends at
      // 254.
      std::vector<std::uint32_t> table(c.bitCount <= 8 ? (1u << c.bitCount) - 1 : 0);
      for (auto& t : table) t = fill < 0 ? rng() & 0xFFFFFF : (fill ? 0xFFFFFF : 0);
      auto b = bitmap(c.width, c.height, c.bitCount, static_cast<int>(table.size()), table, pixels);
      b.resize(b.size() - c.cut);
      const int w = c.pictureW, h = c.pictureH;
      std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
      // The three planes lie end to end: luminance of w * h bytes, then two chroma planes of a
      // quarter each, so the last starts at w * h * 5 / 4. For 48 x 32 the offsets are 0, 1,536
      // and 1,920.
      std::vector<std::uint8_t> expected(w * h * 3 / 2), got(w * h * 3 / 2, 0xEE);
      const bool known = convertBitmapToRgb(b.data(), b.size(), rgb.data(), w, h);
      convertRgbToYCbCr(rgb.data(), w, h, 3 * w, expected.data(), expected.data() + w * h,
                        expected.data() + w * h * 5 / 4);
      const Status status = convertBitmapToPlanes(b.data(), b.size(), w, h, got.data(),
                                                  got.data() + w * h, got.data() + w * h * 5 / 4);
      // The 2-bit case is the unsupported one. Its planes are compared all the same, so an
      // unsupported depth must still leave a complete black picture.
      EXPECT_EQ(status, known ? kOk : kStatusUnsupportedFrameDepth);
      EXPECT_EQ(got, expected) << c.bitCount << " bits, " << c.width << " x " << c.height
                               << " in " << w << " x " << h << ", fill " << fill;
      // The rows apart from the header and table, each in a block of its own size.
      const std::size_t headerBytes = 40 + 4 * table.size();
      const std::vector<std::uint8_t> head(b.begin(), b.begin() + headerBytes);
      // Takes whatever the cut left, so a short block stays short here and its missing rows must
      // be judged by the size of this block alone.
      const std::vector<std::uint8_t> apart(b.begin() + headerBytes, b.end());
      std::vector<std::uint8_t> split(got.size(), 0xEE);
      EXPECT_EQ(convertBitmapRowsToPlanes(head.data(), head.size(), apart.data(), apart.size(), w,
                                          h, split.data(), split.data() + w * h,
                                          split.data() + w * h * 5 / 4),
                status);
      EXPECT_EQ(split, got) << "rows apart: " << c.bitCount << " bits, " << c.width << " x "
                            << c.height;
    }
  }
}

TEST(BitmapToPlanes, ShortMemoryLeavesThePlanesAlone) {
  const auto b = bitmap(16, 16, 24, 0, {}, std::vector<std::uint8_t>(16 * 16 * 3, 9));
  std::vector<std::uint8_t> planes(16 * 16 * 3 / 2, 0xEE);
  // Set immediately before the call so that the conversion's own first allocation is the one
  // refused, and cleared with 0 afterwards so that later tests are not affected.
  memFailAllocation(1);
  EXPECT_EQ(convertBitmapToPlanes(b.data(), b.size(), 16, 16, planes.data(), planes.data() + 256,
                                  planes.data() + 320),
            kStatusNoMemory);
  memFailAllocation(0);
  EXPECT_EQ(planes, std::vector<std::uint8_t>(planes.size(), 0xEE));
}

TEST(Stores, AFourthStoreIsRefusedAndHeldPicturesLeaveInOrder) {
  PictureStore* stores[3] = {createStore(16, 16), createStore(16, 16), createStore(16, 16)};
  EXPECT_NE(acquireStore(stores, 0, 'i'), nullptr);
  EXPECT_EQ(acquireStore(stores, 1, 'p')->typeCode, kTypeP);
  PictureStore* b = acquireStore(stores, 2, 'b');
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->typeCode, kTypeB);
  EXPECT_EQ(acquireStore(stores, 3, 'p'), nullptr);
  releaseStore(b);
  // The released store is the only free one, so it must be the one handed out again, now for
  // another picture type.
  EXPECT_EQ(acquireStore(stores, 3, 'p'), b);
  for (PictureStore* s : stores) destroyStore(s);

  HeldPicture* held = nullptr;
  std::vector<std::uint8_t> a(256 + 128, 1), c(256 + 128, 2), out(256 + 128, 0);
  // Two pictures are held under the same number, told apart by their fill of 1 and 2. Taking
  // number 5 must give the one held first.
  ASSERT_EQ(holdPicture(&held, 5, a.data(), a.data() + 256, a.data() + 320, 16, 16), 0);
  ASSERT_EQ(holdPicture(&held, 5, c.data(), c.data() + 256, c.data() + 320, 16, 16), 0);
  ASSERT_EQ(takeHeldPicture(&held, 5, out.data(), out.data() + 256, out.data() + 320), 0);
  EXPECT_EQ(out[0], 1);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->next, nullptr);  // only the first was taken
  EXPECT_EQ(takeHeldPicture(&held, 6, out.data(), out.data() + 256, out.data() + 320), kStatusMissingReader);
  dropHeldPictures(&held);
  EXPECT_EQ(held, nullptr);
}

TEST(Stores, PlanesFailCleanly) {
  std::uint8_t *y = nullptr, *cb = nullptr, *cr = nullptr;
  // Refuses the first, second and third allocation in turn. Planes obtained before the refusal
  // must not stay in the caller's pointers, which are null after each failure and so ready for the
  // next attempt.
  for (int n = 1; n <= 3; ++n) {
    memFailAllocation(n);
    EXPECT_EQ(allocatePicturePlanes(32, 32, &y, &cb, &cr), kStatusNoMemory);
    memFailAllocation(0);
    EXPECT_EQ(y, nullptr);
    EXPECT_EQ(cr, nullptr);
  }
  ASSERT_EQ(allocatePicturePlanes(32, 32, &y, &cb, &cr), 0);
  freePicturePlanes(&y, &cb, &cr);
  EXPECT_EQ(y, nullptr);
}

}  // namespace
}  // namespace mpeg1::videoenc
