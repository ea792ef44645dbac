// Reconstruction of blocks: coefficients, dequantisation and inverse transform, intra storage
// and motion-compensated prediction from the reference pictures.
#include <cstring>

#include "decoder/bit_reader.h"
#include "decoder/video_decoder.h"
#include "decoder/video_dsp.h"
#include "dsp/reconstruction.h"

namespace mpeg1::decoder {

namespace {

// Reconstructed coefficients are kept to the range the transform is built for. Values outside it
// are rare (large levels at large weights): one well-predicted test passes the others.
inline std::int32_t saturateCoefficient(std::int32_t v) {
  if (static_cast<std::uint32_t>(v + 2048) > 4095u) [[unlikely]]
    return v < 0 ? -2048 : 2047;
  return v;
}

// The decoder's rounding: odd values move one step towards zero (down where the level is 0 or
// positive, up where it is negative). Without a branch: the sign of a level is as unpredictable
// as the level. Clearing the lowest bit rounds down; a negative level's value is raised by one
// first, which takes an odd value up and leaves an even one.
inline std::int32_t makeEven(std::int32_t v, std::int32_t level) {
  const std::int32_t negative = level >> 31;  // 0 or -1
  return (v - negative) & ~std::int32_t{1};
}

// The plane, its stride and rows, and the block's top left pel for block i of the current
// macroblock address.
struct Place {
  int plane;  // 0 luminance, 1 Cb, 2 Cr
  std::int32_t stride, rows, row, column;
};

inline Place placeOf(const VideoDecoder* d, int i, std::int32_t address) {
  std::int32_t mbRow = address / d->mbWidth;
  std::int32_t mbColumn = address % d->mbWidth;
  if (i < 4) {
    return {0, d->storeMbWidth * 16, d->storeMbHeight * 16, mbRow * 16 + (i >= 2 ? 8 : 0),
            mbColumn * 16 + ((i & 1) ? 8 : 0)};
  }
  return {i - 3, d->storeMbWidth * 8, d->storeMbHeight * 8, mbRow * 8, mbColumn * 8};
}

inline std::uint8_t* planeOf(const FrameStore* store, int plane) {
  return plane == 0 ? store->lumaPlane : (plane == 1 ? store->cbPlane : store->crPlane);
}

// The 8 x 8 prediction for a block at `p` from `ref` with the vector (x, y) in half pels. With
// `halfPel` false the half-pel bits are ignored (bidirectional prediction). The position is kept
// inside the plane, so that a damaged vector never reads outside it.
void fetch(const VideoDecoder* d, const Place& p, const FrameStore* ref, std::int32_t x,
           std::int32_t y, bool halfPel, std::uint8_t pred[64]) {
  std::int32_t ix, iy, hx, hy;
  if (d->standard && p.plane != 0) {
    // The chrominance vector is half the luminance one, rounded toward zero, then split.
    x = dsp::chromaVector(x);
    y = dsp::chromaVector(y);
    ix = x >> 1;
    iy = y >> 1;
    hx = x & 1;
    hy = y & 1;
  } else if (p.plane == 0) {
    ix = x >> 1;
    iy = y >> 1;
    hx = x & 1;
    hy = y & 1;
  } else {
    ix = x >> 2;
    iy = y >> 2;
    hx = (x >> 1) & 1;
    hy = (y >> 1) & 1;
  }
  if (!halfPel) hx = hy = 0;
  // A plane no larger than the block (the chroma of a picture one macroblock wide or high) has
  // no pel beyond it to interpolate with: the prediction stays on whole pels there, rather than
  // clamping to a position before the plane.
  if (p.stride - 8 - hx < 0) hx = 0;
  if (p.rows - 8 - hy < 0) hy = 0;
  std::int32_t column = p.column + ix;
  std::int32_t row = p.row + iy;
  std::int32_t maxColumn = p.stride - 8 - hx;
  std::int32_t maxRow = p.rows - 8 - hy;
  if (column < 0) column = 0;
  if (column > maxColumn) column = maxColumn;
  if (row < 0) row = 0;
  if (row > maxRow) row = maxRow;
  const std::uint8_t* src = planeOf(ref, p.plane) + static_cast<std::ptrdiff_t>(row) * p.stride + column;
  if (d->standard) {
    dsp::reconstruction().predict(pred, 8, src, p.stride, 8, 8, hx, hy);
  } else {
    videoDsp().fetchBlock(pred, src, p.stride, hy * p.stride + hx);
  }
}

// The bidirectional prediction from the forward one in `forward` and the backward one.
inline void averagePredictions(const VideoDecoder* d, std::uint8_t forward[64],
                               const std::uint8_t backward[64]) {
  if (d->standard) {
    dsp::reconstruction().average(forward, 8, backward, 8, 8, 8);
  } else {
    videoDsp().averageBlock(forward, backward);
  }
}

inline std::uint8_t* destination(const VideoDecoder* d, const Place& p) {
  return planeOf(d->currentStore, p.plane) + static_cast<std::ptrdiff_t>(p.row) * p.stride + p.column;
}

// The fast arithmetic's luminance prediction of the macroblock at `address` from `ref` as one
// 16 x 16 fetch, where none of its four blocks would be clamped to the plane: `fetch` then reads
// for each block just what this reads. False where one would be; the blocks are fetched one by
// one then.
bool fetchLuminance(const VideoDecoder* d, std::int32_t address, const FrameStore* ref,
                    std::int32_t x, std::int32_t y, bool halfPel, std::uint8_t pred[256]) {
  const std::int32_t stride = d->storeMbWidth * 16;
  const std::int32_t rows = d->storeMbHeight * 16;
  const std::int32_t hx = halfPel ? (x & 1) : 0;
  const std::int32_t hy = halfPel ? (y & 1) : 0;
  const std::int32_t column = (address % d->mbWidth) * 16 + (x >> 1);
  const std::int32_t row = (address / d->mbWidth) * 16 + (y >> 1);
  if (column < 0 || row < 0 || column + 16 + hx > stride || row + 16 + hy > rows) return false;
  videoDsp().fetchMacroblock(pred, ref->lumaPlane + static_cast<std::ptrdiff_t>(row) * stride + column,
                             stride, hy * stride + hx);
  return true;
}

// The luminance prediction of the macroblock at `address` from the past and/or the future anchor
// (at least one), averaged where both; false where a fetch would be clamped.
bool fetchLuminanceBoth(const VideoDecoder* d, std::int32_t address, bool forward, bool backward,
                        std::int32_t fx, std::int32_t fy, std::int32_t bx, std::int32_t by,
                        bool halfPel, std::uint8_t pred[256]) {
  if (!backward) return fetchLuminance(d, address, d->pastAnchor, fx, fy, halfPel, pred);
  if (!forward) return fetchLuminance(d, address, d->futureAnchor, bx, by, halfPel, pred);
  alignas(16) std::uint8_t other[256];
  if (!fetchLuminance(d, address, d->pastAnchor, fx, fy, halfPel, pred) ||
      !fetchLuminance(d, address, d->futureAnchor, bx, by, halfPel, other))
    return false;
  const VideoDsp& dsp = videoDsp();
  for (int b = 0; b < 4; ++b) dsp.averageBlock(pred + 64 * b, other + 64 * b);
  return true;
}

// The fast dequantisation by a coefficient's weight: its quantiser scale times its matrix value.
inline std::int32_t dequantiseIntraWeighted(std::int32_t level, std::int32_t weight) {
  return saturateCoefficient(makeEven((level * weight) >> 3, level));
}

// By the level's doubledLevel and its sign (0 or -1).
inline std::int32_t dequantiseNonIntraDoubled(std::int32_t doubled, std::int32_t sign,
                                              std::int32_t weight) {
  return saturateCoefficient(makeEven((doubled * weight) >> 4, sign));
}

// The weights of the current quantiser scale by scan position, for intra or non-intra blocks:
// rebuilt when the scale differs from the one they were made for (a sequence header that loads
// a matrix marks them stale).
const std::int32_t* weightsFor(VideoDecoder* d, int intra, std::int32_t scale) {
  std::int32_t* weights = d->weights[intra];
  if (d->weightsScale[intra] != scale) {
    const std::uint8_t* matrix = intra ? d->intraMatrix : d->nonIntraMatrix;
    std::int32_t least = 65536;
    for (int p = 0; p < 64; ++p) {
      weights[p] = scale * matrix[kZigzag[p]];
      if (weights[p] < least) least = weights[p];
    }
    d->weightsScale[intra] = scale;
    // At weights of 11 or more no non-intra level gives 0: 2 level + 1 is at least 3 in size,
    // and 3 x 11 / 16 is 2 after the rounding; the level 0 of damaged data gives -11 / 16 rounded
    // down, -1, made even to -2.
    if (!intra) d->weightsNeverZero = least >= 11;
  }
  return weights;
}

}  // namespace

std::int32_t dequantiseIntra(std::int32_t level, std::int32_t scale, std::int32_t matrixValue) {
  return dequantiseIntraWeighted(level, scale * matrixValue);
}

std::int32_t dequantiseNonIntra(std::int32_t level, std::int32_t scale, std::int32_t matrixValue) {
  return dequantiseNonIntraDoubled(doubledLevel(level), level >> 31, scale * matrixValue);
}

namespace {

// What a block's coefficients left: how many are non-zero and where the last of them is.
struct BlockCount {
  int nonZero = 0;
  int lastPosition = 0;
};

template <bool neverZero = false>
inline void putCoefficient(std::int16_t* block, BlockCount& count, int z, std::int32_t v) {
  block[z] = static_cast<std::int16_t>(v);
  if (neverZero || v != 0) {
    ++count.nonZero;
    count.lastPosition = z;
  }
}

// The AC coefficients of an intra block (from scan position 1) or every coefficient of a
// non-intra block, dequantised by `dequantise(level, scan position)` into `block`.
template <bool intra, bool doubled, bool neverZero, typename Bits, typename Dequantise>
inline void readCoefficients(Bits& bits, std::int16_t* block, BlockCount& count,
                             Dequantise dequantise) {
  if constexpr (intra) {
    int p = 0;
    for (;;) {
      Coefficient c = decodeCoefficientFrom<doubled>(bits, false);
      if (c.run == kEndOfBlock) {
        bits.skip(2);
        break;
      }
      p += c.run + 1;
      if (p > 63) break;  // damaged: the block cannot hold it
      putCoefficient<neverZero>(block, count, kZigzag[p], dequantise(c, p));
    }
  } else {
    Coefficient c = decodeCoefficientFrom<doubled>(bits, true);
    int p = c.run;
    for (;;) {
      if (c.run == kEndOfBlock) {
        bits.skip(2);
        break;
      }
      if (p > 63) break;
      putCoefficient<neverZero>(block, count, kZigzag[p], dequantise(c, p));
      c = decodeCoefficientFrom<doubled>(bits, false);
      p += c.run + 1;
    }
  }
}

// The same with the position held in registers while the block is read, when the words a block
// can use are all valid; near the end of the data the active position's guarded steps.
template <bool intra, bool doubled, bool neverZero = false, typename Dequantise>
inline void readCoefficients(std::int16_t* block, BlockCount& count, Dequantise dequantise) {
  BitReaderState& s = activeBits;
  if (s.wordsLeft >= kBlockWords) [[likely]] {
    WindowBits bits(s.wordPos, s.bitOffset);
    readCoefficients<intra, doubled, neverZero>(bits, block, count, dequantise);
    leaveWindow(bits);
  } else {
    ActiveBits bits;
    readCoefficients<intra, doubled, neverZero>(bits, block, count, dequantise);
  }
}

}  // namespace

void decodeBlock(VideoDecoder* d, int i, bool& coded) {
  ensureWords(99);
  std::int16_t* block = d->block;
  // Copied from zeros: the compiler makes that a few vector stores, where a memset of this size
  // becomes a string instruction whose start-up costs more than the stores.
  static constexpr std::int16_t kZeros[64] = {};
  std::memcpy(block, kZeros, sizeof kZeros);
  BlockCount count;
  const std::int32_t scale = d->quantizerScale;

  if (d->mbIntra) {
    std::int32_t diff = decodeDcDifferential(i >= 4);
    int predictor = i < 4 ? 0 : i - 3;
    std::int32_t dc;
    bool restart = (i == 0 || i >= 4) && d->mbAddress - d->pastIntraAddress > 1;
    dc = (restart ? 1024 : d->dcPredictors[predictor]) + 8 * diff;
    d->dcPredictors[predictor] = static_cast<std::int16_t>(dc);
    putCoefficient(block, count, 0, static_cast<std::int16_t>(dc));
    if (d->pictureType != kPictureD) {
      if (d->standard) {
        const auto* matrix = d->intraMatrix;
        readCoefficients<true, false>(block, count, [=](const Coefficient& c, int p) {
          return dsp::dequantiseIntra(c.level, scale, matrix[kZigzag[p]]);
        });
      } else {
        const std::int32_t* weights = weightsFor(d, 1, scale);
        readCoefficients<true, false>(block, count, [=](const Coefficient& c, int p) {
          return dequantiseIntraWeighted(c.level, weights[p]);
        });
      }
    }
  } else {
    if (d->standard) {
      const auto* matrix = d->nonIntraMatrix;
      readCoefficients<false, false>(block, count, [=](const Coefficient& c, int p) {
        return dsp::dequantiseNonIntra(c.level, scale, matrix[kZigzag[p]]);
      });
    } else {
      // The levels come doubled, as the dequantisation multiplies them.
      const std::int32_t* weights = weightsFor(d, 0, scale);
      auto dequantise = [=](const Coefficient& c, int p) {
        return dequantiseNonIntraDoubled(c.level, c.sign, weights[p]);
      };
      if (d->weightsNeverZero)
        readCoefficients<false, true, true>(block, count, dequantise);
      else
        readCoefficients<false, true>(block, count, dequantise);
    }
  }
  const int nonZero = count.nonZero;
  const int lastPosition = count.lastPosition;

  if (d->standard) {
    if (nonZero == 1 && lastPosition == 0) {
      const std::int16_t v = dsp::inverseDctDcOnly(block[0]);
      for (int j = 0; j < 64; ++j) block[j] = v;
    } else if (nonZero > 0) {
      dsp::reconstruction().inverseDct(block);
    }
  } else if (nonZero == 1) {
    singleCoefficientTransform(block, lastPosition, block[lastPosition]);
  } else if (nonZero > 1) {
    videoDsp().inverseTransform(block);
  }
  coded = true;
}

void storeIntraBlock(VideoDecoder* d, int i) {
  Place p = placeOf(d, i, d->mbAddress);
  videoDsp().putIntra(destination(d, p), p.stride, d->block);
}

bool predictLuminance(const VideoDecoder* d, bool forward, bool backward, std::uint8_t pred[256]) {
  if (d->standard) return false;
  if (d->pictureType == kPictureP) {
    return fetchLuminance(d, d->mbAddress, d->futureAnchor, d->forwardVector[0],
                          d->forwardVector[1], true, pred);
  }
  if (!forward && !backward) return false;
  // The fast arithmetic predicts both directions from whole pels.
  return fetchLuminanceBoth(d, d->mbAddress, forward, backward, d->forwardVector[0],
                            d->forwardVector[1], d->backwardVector[0], d->backwardVector[1],
                            !(forward && backward), pred);
}

void putLuminance(VideoDecoder* d, const std::uint8_t pred[256]) {
  Place p = placeOf(d, 0, d->mbAddress);
  videoDsp().putMacroblock(destination(d, p), p.stride, pred);
}

void putPrediction(VideoDecoder* d, int i, const std::uint8_t pred[64], bool notCoded) {
  Place p = placeOf(d, i, d->mbAddress);
  videoDsp().putBlock(destination(d, p), p.stride, pred, notCoded ? nullptr : d->block);
}

void predictBlock(VideoDecoder* d, int i, const FrameStore* ref, std::int32_t x, std::int32_t y,
                  bool notCoded) {
  Place p = placeOf(d, i, d->mbAddress);
  alignas(16) std::uint8_t pred[64];
  fetch(d, p, ref, x, y, true, pred);
  videoDsp().putBlock(destination(d, p), p.stride, pred, notCoded ? nullptr : d->block);
}

void predictBidirectional(VideoDecoder* d, int i, std::int32_t fx, std::int32_t fy,
                          std::int32_t bx, std::int32_t by, bool notCoded) {
  Place p = placeOf(d, i, d->mbAddress);
  alignas(16) std::uint8_t forward[64];
  alignas(16) std::uint8_t backward[64];
  // The fast arithmetic predicts both directions from whole pels.
  const bool halfPel = d->standard;
  fetch(d, p, d->pastAnchor, fx, fy, halfPel, forward);
  fetch(d, p, d->futureAnchor, bx, by, halfPel, backward);
  averagePredictions(d, forward, backward);
  videoDsp().putBlock(destination(d, p), p.stride, forward, notCoded ? nullptr : d->block);
}

namespace {

// The fast arithmetic's prediction of the skipped macroblocks [first, last) of one macroblock
// row, a plane at a time, as whole spans of rows, where no block of them would be clamped to its
// plane (`fetch` then reads for each block just what this reads); false, with nothing written,
// where one would be.
bool predictSkippedSpan(VideoDecoder* d, std::int32_t first, std::int32_t last, bool useForward,
                        bool useBackward, const std::int32_t vectors[4]) {
  struct Source {
    const std::uint8_t* at = nullptr;
    std::int32_t second = 0;
  };
  Source sources[3][2];
  for (int plane = 0; plane < 3; ++plane) {
    const std::int32_t size = plane == 0 ? 16 : 8;  // a macroblock's rows and columns
    const std::int32_t stride = d->storeMbWidth * size;
    const std::int32_t rows = d->storeMbHeight * size;
    const std::int32_t width = (last - first) * size;
    for (int direction = 0; direction < 2; ++direction) {
      if (!(direction == 0 ? useForward : useBackward)) continue;
      const std::int32_t x = vectors[2 * direction], y = vectors[2 * direction + 1];
      const int shift = plane == 0 ? 1 : 2;
      const std::int32_t hx = (x >> (shift - 1)) & 1, hy = (y >> (shift - 1)) & 1;
      // A plane no larger than a block keeps `fetch` on whole pels: left to it.
      if (stride - 8 - hx < 0 || rows - 8 - hy < 0) return false;
      const std::int32_t column = (first % d->mbWidth) * size + (x >> shift);
      const std::int32_t row = (first / d->mbWidth) * size + (y >> shift);
      if (column < 0 || row < 0 || column + width + hx > stride || row + size + hy > rows)
        return false;
      const FrameStore* ref = direction == 0 ? d->pastAnchor : d->futureAnchor;
      sources[plane][direction] = {planeOf(ref, plane) + static_cast<std::ptrdiff_t>(row) * stride + column,
                                   hy * stride + hx};
    }
  }
  const VideoDsp& dsp = videoDsp();
  for (int plane = 0; plane < 3; ++plane) {
    const std::int32_t size = plane == 0 ? 16 : 8;
    const std::int32_t stride = d->storeMbWidth * size;
    const Source& a = sources[plane][useForward ? 0 : 1];
    const Source& b = sources[plane][1];
    std::uint8_t* dst = planeOf(d->currentStore, plane) +
                        static_cast<std::ptrdiff_t>((first / d->mbWidth) * size) * stride +
                        (first % d->mbWidth) * size;
    dsp.predictSpan(dst, stride, a.at, a.second, useForward && useBackward ? b.at : nullptr,
                    b.second, (last - first) * size, size);
  }
  return true;
}

// One skipped macroblock of a B picture, block by block (the luminance at once where it can be).
void predictSkippedMacroblock(VideoDecoder* d, std::int32_t a, bool useForward, bool useBackward,
                              const std::int32_t vectors[4]) {
  const std::int32_t fx = vectors[0], fy = vectors[1], bx = vectors[2], by = vectors[3];
  const VideoDsp& dsp = videoDsp();
  alignas(16) std::uint8_t luminance[256];
  const bool whole = !d->standard && fetchLuminanceBoth(d, a, useForward, useBackward, fx, fy,
                                                         bx, by, true, luminance);
  if (whole) {
    Place p = placeOf(d, 0, a);
    dsp.putMacroblock(destination(d, p), p.stride, luminance);
  }
  for (int i = whole ? 4 : 0; i < 6; ++i) {
    Place p = placeOf(d, i, a);
    alignas(16) std::uint8_t forward[64];
    alignas(16) std::uint8_t backward[64];
    if (useForward) fetch(d, p, d->pastAnchor, fx, fy, true, forward);
    if (useBackward) fetch(d, p, d->futureAnchor, bx, by, true, backward);
    if (useForward && useBackward) averagePredictions(d, forward, backward);
    dsp.putBlock(destination(d, p), p.stride, useForward ? forward : backward, nullptr);
  }
}

}  // namespace

void predictSkippedB(VideoDecoder* d) {
  std::int32_t fx = d->vectorPredictors[0], fy = d->vectorPredictors[1];
  std::int32_t bx = d->vectorPredictors[2], by = d->vectorPredictors[3];
  if (d->fullPelForward) {
    fx *= 2;
    fy *= 2;
  }
  if (d->fullPelBackward) {
    bx *= 2;
    by *= 2;
  }
  bool useForward = d->previousForward;
  bool useBackward = d->previousBackward;
  // A picture whose first macroblocks are missing has no direction to continue: forward.
  if (!useForward && !useBackward) useForward = true;
  const std::int32_t vectors[4] = {fx, fy, bx, by};
  for (std::int32_t a = d->previousMbAddress + 1; a < d->mbAddress;) {
    // A macroblock row's part of the run at once where it can be; else macroblock by macroblock.
    const std::int32_t rowEnd = (a / d->mbWidth + 1) * d->mbWidth;
    const std::int32_t last = d->mbAddress < rowEnd ? d->mbAddress : rowEnd;
    if (!d->standard && predictSkippedSpan(d, a, last, useForward, useBackward, vectors)) {
      a = last;
      continue;
    }
    for (; a < last; ++a) predictSkippedMacroblock(d, a, useForward, useBackward, vectors);
  }
}

void copySkippedP(VideoDecoder* d, std::int32_t first, std::int32_t end) {
  // A run of skipped macroblocks within one macroblock row is a span of whole rows of the
  // planes: each row is copied at once (16 pels a macroblock of luminance, 8 of chrominance).
  while (first < end) {
    const std::int32_t rowEnd = (first / d->mbWidth + 1) * d->mbWidth;
    const std::int32_t last = end < rowEnd ? end : rowEnd;
    const std::int32_t count = last - first;
    for (int i = 3; i < 6; ++i) {
      Place p = placeOf(d, i == 3 ? 0 : i, first);
      const std::int32_t size = i == 3 ? 16 : 8;  // a macroblock's rows and columns in the plane
      const std::size_t bytes = static_cast<std::size_t>(count) * size;
      std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(p.row) * p.stride + p.column;
      const std::uint8_t* src = planeOf(d->futureAnchor, p.plane) + offset;
      std::uint8_t* dst = planeOf(d->currentStore, p.plane) + offset;
      for (int r = 0; r < size; ++r) std::memcpy(dst + r * p.stride, src + r * p.stride, bytes);
    }
    first = last;
  }
}

}  // namespace mpeg1::decoder
