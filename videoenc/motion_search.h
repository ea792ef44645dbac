// Motion estimation and the macroblock decisions of P and B pictures. All matching is on the
// 16 x 16 luminance of a macroblock against the reference stores' luminance and its half-pel
// values: read from the store's half-pel planes where they are made, else made as they are
// scored (see VideoEncoder::noHalfPelPlanes).
#pragma once

#include <cstdint>

namespace mpeg1::videoenc {

struct VideoEncoder;
struct PictureStore;

// (v, h) in half-pixels, v positive down, h positive right.
struct MotionVector {
  std::int16_t v, h;
  bool operator==(const MotionVector&) const = default;
};

inline constexpr std::int32_t kNoScore = 0x7FFFFFFF;

// Vector bounds of a macroblock at (y0, x0) in a W x H picture: minima inclusive, maxima
// exclusive, so that the area and its interpolation stay inside the picture.
struct SearchWindow {
  std::int32_t vmin, vmax, hmin, hmax;
  bool contains(MotionVector m) const {
    return m.v >= vmin && m.v < vmax && m.h >= hmin && m.h < hmax;
  }
};
SearchWindow searchWindow(int y0, int x0, int width, int height, int step);

// A 16 x 16 area of pels and its stride.
struct Area {
  const std::uint8_t* pels;
  std::int32_t stride;
};
// The area a vector designates: in the reference's own luminance (stride W) for a whole-pel
// vector, in its half-pel planes where they are made (halfPelValid: one thread), else its pels
// interpolated into `scratch` (stride 16) from the whole pels, as the planes would hold them.
Area predictionArea(const PictureStore* s, int y0, int x0, MotionVector m,
                    std::uint8_t scratch[256]);
// The area copied out as 256 bytes.
void predictLuma(const PictureStore* s, int y0, int x0, MotionVector m, std::uint8_t out[256]);

std::int32_t sadAt(const std::uint8_t* target, const PictureStore* s, int y0, int x0,
                   MotionVector m, std::int32_t limit);

// The best vector by the encoder's search method, written back into *vector (which holds the
// start vector on entry), and its score.
std::int32_t searchVector(const VideoEncoder& e, const std::uint8_t* target, const PictureStore* s,
                          int y0, int x0, MotionVector* vector);
// The logarithmic search against the rounded average of `fixed` and each candidate's area.
std::int32_t searchInterpolatedVector(const VideoEncoder& e, const std::uint8_t* target,
                                      const std::uint8_t* fixed, const PictureStore* s, int y0,
                                      int x0, MotionVector* vector);

// True when the prediction error is at least the block's own variance (and not tiny).
bool isIntraBetter(const std::uint8_t* target, const std::uint8_t* prediction);

// Whether a P macroblock keeps the vector the search found, given its zero-vector error and the
// found vector's error: it must halve a small error and beat a large one by a tenth.
inline bool keepsFoundVector(std::int32_t sad0, std::int32_t found) {
  return sad0 < 768 ? 2 * found < sad0 : 11 * found < 10 * sad0;
}

// P macroblock: *vector holds the start vector on entry and the chosen vector on return.
// Returns true when the macroblock is to be coded intra; *zeroSad (where given) gets the error
// of the zero vector.
bool decidePMacroblock(const VideoEncoder& e, const std::uint8_t* target,
                       const PictureStore* reference, int y0, int x0, MotionVector* vector,
                       std::int32_t* zeroSad = nullptr);

inline constexpr int kPredictForward = 0;
inline constexpr int kPredictBackward = 1;
inline constexpr int kPredictInterpolated = 2;

struct BDecision {
  int type;
  MotionVector forward, backward;
  bool intra;
};
// startForward, startBackward: the vectors the previous macroblock ended with.
BDecision decideBMacroblock(const VideoEncoder& e, const std::uint8_t* target,
                            const PictureStore* forward, const PictureStore* backward, int y0,
                            int x0, MotionVector startForward, MotionVector startBackward);

// The luminance prediction of a B type and its vectors.
void predictB(const PictureStore* forward, const PictureStore* backward, int y0, int x0, int type,
              MotionVector f, MotionVector b, std::uint8_t out[256]);

// Whether a B macroblock may repeat the previous macroblock's type and vectors.
bool canSkipB(const VideoEncoder& e, const std::uint8_t* target, const PictureStore* forward,
              const PictureStore* backward, int y0, int x0, int type, MotionVector f,
              MotionVector b);

}  // namespace mpeg1::videoenc
