#include "videoenc/motion_search.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "videoenc/encoder_state.h"
#include "videoenc/source_picture.h"

namespace mpeg1::videoenc {
namespace {

// A reference store of 64 x 64 holding a texture no shift of which resembles another.
struct Fixture {
  PictureStore* ref = createStore(64, 64);
  VideoEncoder e{};
  // Noise, or a smooth bowl whose error surface a logarithmic search can descend.
  explicit Fixture(bool smooth = false) {
    prepareStorePlanes(ref);
    std::uint32_t x = 12345;
    for (int i = 0; i < 64 * 64; ++i) {
      x = x * 1103515245u + 12345u;
      const int r = i / 64 - 30, c = i % 64 - 34;
      const int bowl = (r * r + c * c) / 8;
      ref->sourceY[i] = static_cast<std::uint8_t>(smooth ? (bowl > 255 ? 255 : bowl) : (x >> 16) & 0xFF);
    }
    prepareHalfPelPlanes(ref);
  }
  ~Fixture() { destroyStore(ref); }
  void mode(int searchMethod, bool fullPel, int range) {
    e.searchMethod = static_cast<std::int16_t>(searchMethod);
    e.fullPel = fullPel;
    e.searchRange = static_cast<std::int16_t>(range);
  }
  // The target of macroblock (y0, x0) copied from the reference displaced by whole pixels.
  std::vector<std::uint8_t> shifted(int y0, int x0, int dy, int dx) {
    std::vector<std::uint8_t> t(256);
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 16; ++c) t[r * 16 + c] = ref->sourceY[(y0 + r + dy) * 64 + x0 + c + dx];
    return t;
  }
};

TEST(SearchWindow, KeepsTheAreaAndItsInterpolationInsideThePicture) {
  const SearchWindow corner = searchWindow(0, 0, 64, 48, 1);
  EXPECT_EQ(corner.vmin, 0);
  EXPECT_EQ(corner.hmin, 0);
  EXPECT_EQ(corner.vmax, 2 * 48 - 31);
  EXPECT_EQ(corner.hmax, 2 * 64 - 31);
  const SearchWindow full = searchWindow(32, 48, 64, 48, 2);
  EXPECT_EQ(full.vmin, -64);
  EXPECT_EQ(full.hmin, -96);
  EXPECT_EQ(full.vmax, 2 * 16 - 30);  // one more with whole-pixel steps
  EXPECT_EQ(full.hmax, 2 * 16 - 30);
}

TEST(PDecision, FoundVectorsMustBeatTheZeroVectorClearly) {
  struct Case {
    std::int32_t sad0, found;
    bool keep;
  };
  const Case cases[] = {{700, 349, true},   {700, 350, false}, {1100, 999, true},
                        {1100, 1000, false}, {767, 383, true},  {768, 698, true},
                        {768, 699, false}};
  for (const Case& c : cases) EXPECT_EQ(keepsFoundVector(c.sad0, c.found), c.keep) << c.sad0 << " " << c.found;
}

TEST(PDecision, AStaticMacroblockIsNeverSearchedNorIntra) {
  Fixture f;
  f.mode(kSearchLogarithmic, false, 16);
  auto target = f.shifted(16, 16, 0, 0);
  target[5] = static_cast<std::uint8_t>(target[5] ^ 0x80);  // sad0 at most 255
  MotionVector v{6, -6};
  std::int32_t zeroSad = -1;
  EXPECT_FALSE(decidePMacroblock(f.e, target.data(), f.ref, 16, 16, &v, &zeroSad));
  EXPECT_EQ(v, (MotionVector{0, 0}));
  EXPECT_GE(zeroSad, 0);
  EXPECT_LE(zeroSad, 256);
}

TEST(Search, FindsAShiftWithinReachAndStaysInTheWindow) {
  struct Case {
    int method;
    bool fullPel;
    int range, y0, x0, dy, dx;
    MotionVector expected;
  };
  const Case cases[] = {
      {kSearchLogarithmic, false, 16, 16, 16, 2, -3, {4, -6}},  // mode 3
      {kSearchPhasedFull, true, 16, 16, 16, -5, 4, {-10, 8}},   // mode 4
      {kSearchLogarithmic, true, 24, 16, 16, 6, 6, {12, 12}},   // mode 6
  };
  for (const Case& c : cases) {
    Fixture f(c.method == kSearchLogarithmic);
    f.mode(c.method, c.fullPel, c.range);
    const auto target = f.shifted(c.y0, c.x0, c.dy, c.dx);
    MotionVector v{0, 0};
    const std::int32_t score = searchVector(f.e, target.data(), f.ref, c.y0, c.x0, &v);
    EXPECT_EQ(score, sadAt(target.data(), f.ref, c.y0, c.x0, v, kNoScore));
    if (c.method == kSearchPhasedFull) {  // exhaustive: the exact shift
      EXPECT_EQ(score, 0);
      EXPECT_EQ(v, c.expected);
    } else {  // a descent: near it, and far better than standing still
      EXPECT_LE(std::abs(v.v - c.expected.v), 1) << c.range;
      EXPECT_LE(std::abs(v.h - c.expected.h), 1) << c.range;
      EXPECT_LT(score * 4, sadAt(target.data(), f.ref, c.y0, c.x0, {0, 0}, kNoScore));
    }
  }
  // Mode 1 reaches one pixel, although its range is 4 half-pels.
  Fixture f;
  f.mode(kSearchLogarithmic, true, 4);
  const auto target = f.shifted(16, 16, 2, 2);
  MotionVector v{0, 0};
  searchVector(f.e, target.data(), f.ref, 16, 16, &v);
  EXPECT_LE(v.v, 2);
  EXPECT_LE(v.h, 2);
  // At the top-left corner nothing points above or left of the picture.
  for (const int method : {kSearchLogarithmic, kSearchPhasedFull}) {
    f.mode(method, method == kSearchPhasedFull, 16);
    MotionVector corner{0, 0};
    searchVector(f.e, f.shifted(0, 0, 0, 0).data(), f.ref, 0, 0, &corner);
    EXPECT_GE(corner.v, 0);
    EXPECT_GE(corner.h, 0);
  }
}

TEST(Search, ATieKeepsTheStartVector) {
  Fixture f;
  f.mode(kSearchLogarithmic, false, 16);
  std::memset(f.ref->sourceY, 77, 64 * 64);  // every candidate scores 0
  prepareHalfPelPlanes(f.ref);
  const std::vector<std::uint8_t> target(256, 77);
  MotionVector v{3, -5};
  EXPECT_EQ(searchVector(f.e, target.data(), f.ref, 16, 16, &v), 0);
  EXPECT_EQ(v, (MotionVector{3, -5}));
}

// With workers the references have no half-pel planes and the search makes the half pels it
// scores; every decision must be the one the planes give: P and B decisions (separate and
// refined B methods) at every macroblock of the picture, its edges included, from start vectors
// of both signs and parities, on targets that are shifted half-pel areas of either reference.
TEST(Search, DecisionsWithoutHalfPelPlanesAreThoseWithThem) {
  Fixture noisy, smooth(true);
  std::uint32_t x = 99;
  const auto next = [&x] { return (x = x * 1103515245u + 12345u) >> 16; };
  int halfPelVectors = 0;
  for (const int method : {kBSeparate, kBRefined}) {
    for (const int range : {16, 20}) {
      noisy.mode(kSearchLogarithmic, false, range);
      noisy.e.bMethod = static_cast<std::int16_t>(method);
      for (int y0 = 0; y0 < 64; y0 += 16)
        for (int x0 = 0; x0 < 64; x0 += 16) {
          // The target: a half-pel area of one reference near the macroblock, with some noise.
          const PictureStore* from = next() % 2 ? noisy.ref : smooth.ref;
          const MotionVector shift{static_cast<std::int16_t>(static_cast<int>(next() % 9) - 4),
                                   static_cast<std::int16_t>(static_cast<int>(next() % 9) - 4)};
          const SearchWindow win = searchWindow(y0, x0, 64, 64, 1);
          std::uint8_t target[256];
          predictLuma(from, y0, x0, win.contains(shift) ? shift : MotionVector{0, 0}, target);
          for (auto& v : target) v = static_cast<std::uint8_t>(v + next() % 8);
          const MotionVector startF{static_cast<std::int16_t>(static_cast<int>(next() % 7) - 3),
                                    static_cast<std::int16_t>(static_cast<int>(next() % 7) - 3)};
          const MotionVector startB{static_cast<std::int16_t>(-startF.h), startF.v};
          struct Outcome {
            MotionVector p;
            bool pIntra;
            std::int32_t pZero;
            BDecision b;
            std::uint8_t prediction[256];
          } with{}, without{};
          for (Outcome* o : {&with, &without}) {
            noisy.ref->halfPelValid = smooth.ref->halfPelValid = o == &with ? 1 : 0;
            o->p = startF;
            o->pIntra = decidePMacroblock(noisy.e, target, from, y0, x0, &o->p, &o->pZero);
            o->b = decideBMacroblock(noisy.e, target, noisy.ref, smooth.ref, y0, x0, startF, startB);
            predictB(noisy.ref, smooth.ref, y0, x0, o->b.type, o->b.forward, o->b.backward,
                     o->prediction);
          }
          const auto where = ::testing::Message() << "method " << method << " range " << range
                                                  << " at " << y0 << "," << x0;
          EXPECT_EQ(with.p, without.p) << where;
          EXPECT_EQ(with.pIntra, without.pIntra) << where;
          EXPECT_EQ(with.pZero, without.pZero) << where;
          EXPECT_EQ(with.b.type, without.b.type) << where;
          EXPECT_EQ(with.b.forward, without.b.forward) << where;
          EXPECT_EQ(with.b.backward, without.b.backward) << where;
          EXPECT_EQ(with.b.intra, without.b.intra) << where;
          EXPECT_EQ(0, std::memcmp(with.prediction, without.prediction, 256)) << where;
          for (const MotionVector m : {with.p, with.b.forward, with.b.backward})
            halfPelVectors += (m.v & 1) || (m.h & 1);
        }
    }
  }
  EXPECT_GT(halfPelVectors, 20);  // the cases reach the half pels
  noisy.ref->halfPelValid = smooth.ref->halfPelValid = 1;
}

TEST(BDecision, EqualErrorsChooseInterpolation) {
  Fixture f;
  f.mode(kSearchLogarithmic, false, 16);
  f.e.bMethod = kBSeparate;
  const auto target = f.shifted(16, 16, 0, 0);
  const BDecision d = decideBMacroblock(f.e, target.data(), f.ref, f.ref, 16, 16, {0, 0}, {0, 0});
  EXPECT_EQ(d.type, kPredictInterpolated);
  EXPECT_FALSE(d.intra);
}

TEST(IntraDecision, FlatTargetsAgainstBadPredictionsGoIntra) {
  std::vector<std::uint8_t> target(256, 100), good(256, 101), bad(256, 160);
  EXPECT_FALSE(isIntraBetter(target.data(), good.data()));  // error 1 per pixel: tiny
  EXPECT_TRUE(isIntraBetter(target.data(), bad.data()));    // error 3,600 against variance 0
}

}  // namespace
}  // namespace mpeg1::videoenc
