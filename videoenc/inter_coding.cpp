#include "videoenc/inter_coding.h"

#include <cstring>

#include "videoenc/dsp.h"
#include "videoenc/encoder_state.h"
#include "videoenc/picture_reconstruction.h"
#include "videoenc/row_decisions.h"
#include "videoenc/stream_headers.h"

namespace mpeg1::videoenc {
namespace {

// Chrominance vectors are the luminance ones halved, rounding toward zero.
inline MotionVector chromaVector(MotionVector m) {
  return {static_cast<std::int16_t>(m.v / 2), static_cast<std::int16_t>(m.h / 2)};
}

inline MotionVector codedUnits(const VideoEncoder& e, MotionVector m) {
  return e.fullPel ? MotionVector{static_cast<std::int16_t>(m.v / 2), static_cast<std::int16_t>(m.h / 2)}
                   : m;
}

void copyTarget(const PictureStore* s, int y0, int x0, std::uint8_t target[256]) {
  const std::uint8_t* p = s->sourceY + static_cast<std::intptr_t>(y0) * s->width + x0;
  for (int y = 0; y < 16; ++y) std::memcpy(target + y * 16, p + static_cast<std::intptr_t>(y) * s->width, 16);
}

// The six 8 x 8 predictions of a macroblock from one reference.
void predictMacroblock(const PictureStore* ref, int row, int column, MotionVector m,
                       std::uint8_t out[6][64]) {
  predictBlock(ref->sourceY, ref->width, 2 * row, 2 * column, m, out[0]);
  predictBlock(ref->sourceY, ref->width, 2 * row, 2 * column + 1, m, out[1]);
  predictBlock(ref->sourceY, ref->width, 2 * row + 1, 2 * column, m, out[2]);
  predictBlock(ref->sourceY, ref->width, 2 * row + 1, 2 * column + 1, m, out[3]);
  const MotionVector c = chromaVector(m);
  predictBlock(ref->sourceCb, ref->width / 2, row, column, c, out[4]);
  predictBlock(ref->sourceCr, ref->width / 2, row, column, c, out[5]);
}

MotionCodes vectorCodes(MotionVector coded, std::int16_t predictor[2], int fCode) {
  MotionCodes m{};
  const int f = 1 << (fCode - 1);
  encodeVectorDelta(coded.h - predictor[1], f, &m.hCode, &m.hResidual);
  encodeVectorDelta(coded.v - predictor[0], f, &m.vCode, &m.vResidual);
  predictor[0] = coded.v;
  predictor[1] = coded.h;
  return m;
}

// Residual of the six blocks against their predictions, quantised at the picture's scale q, or
// where a level would be clipped there at the smallest scale that clips none (*scale gets the
// one used); the coded block pattern.
int residualPattern(std::int16_t* const blocks[6], const std::uint8_t prediction[6][64], int q,
                    std::int16_t levels[6][64], int* scale) {
  subtractAndTransform(blocks, prediction);
  *scale = unclippedScale(blocks, q, false);
  int pattern = 0;
  for (int b = 0; b < 6; ++b)
    if (quantiseBlock(blocks[b], levels[b], *scale, false)) pattern |= 32 >> b;
  return pattern;
}

// A macroblock with coded blocks sends its scale when it is not the one in force in the slice;
// one without any leaves the slice's scale alone (its type cannot carry one).
void chooseScale(MacroblockHeader* h, int scale, int* sliceScale) {
  if (h->pattern == 0 || scale == *sliceScale) return;
  h->quant = true;
  h->quantiser = scale;
  *sliceScale = scale;
}

// Whether a skipped B macroblock decodes to the prediction it repeats in every decoder. With
// whole-pixel vectors some decoders (ffmpeg among them) apply the repeated vectors in coded
// units, as if they were half-pels, so only a repeat of zero vectors is safe to skip there.
bool skipDecodesAlike(const VideoEncoder& e, int type, MotionVector f, MotionVector b) {
  if (!e.fullPel) return true;
  const bool forwardStill = type == kPredictBackward || (f.v == 0 && f.h == 0);
  const bool backwardStill = type == kPredictForward || (b.v == 0 && b.h == 0);
  return forwardStill && backwardStill;
}

void codePatternBlocks(dsp::BitWriter* w, int pattern, std::int16_t levels[6][64]) {
  for (int b = 0; b < 6; ++b)
    if (pattern & (32 >> b)) codeNonIntraBlock(w, levels[b]);
}

int intraMacroblock(VideoEncoder* e, PictureStore* s, int pictureType, int q, int* sliceScale,
                    int row, int column, int increment, std::int16_t predictors[3],
                    std::int16_t levels[6][64]) {
  alignas(16) std::int16_t blockStorage[6][64];
  std::int16_t* blocks[6];
  macroblockBlocks(s, row, column, blockStorage, blocks);
  dsp().forwardDctMacroblock(blocks);
  return codeIntraMacroblock(e->writer, pictureType, increment, q, sliceScale, blocks, levels,
                             predictors);
}

// The decisions of a P picture: each macroblock's search starts from the vector the one before
// it chose.
struct PDecider {
  const VideoEncoder* e;
  const PictureStore* s;
  const PictureStore* ref;
  struct State {
    MotionVector start;
    bool operator==(const State&) const = default;
  };
  struct Choice {
    MotionVector vector;
    bool intra;
  };
  static State initial() { return State{{0, 0}}; }
  Choice decide(State& st, int r, int c) const {
    std::uint8_t target[256];
    copyTarget(s, r * 16, c * 16, target);
    MotionVector m = st.start;
    const bool intra = decidePMacroblock(*e, target, ref, r * 16, c * 16, &m);
    st.start = m;
    return {m, intra};
  }
};

// The decisions of a B picture: a macroblock is skipped where it may repeat the last coded
// one's type and vectors, else decided by a search from the last decided vectors. A slice start
// forgets what a skip would repeat, not where the searches start.
struct BDecider {
  const VideoEncoder* e;
  const PictureStore* s;
  const PictureStore* fwd;
  const PictureStore* bwd;
  int columns, total;
  struct State {
    MotionVector startF, startB, prevF, prevB;
    std::int16_t prevType;
    bool skipAllowed;
    bool operator==(const State&) const = default;
  };
  struct Choice {
    BDecision d;
    bool skip;
  };
  static State initial() { return State{{0, 0}, {0, 0}, {0, 0}, {0, 0}, kPredictForward, false}; }
  Choice decide(State& st, int r, int c) const {
    const int index = r * columns + c;  // macroblocks before this one
    if (index > 0 && index % e->sliceLength == 0) {
      st.skipAllowed = false;
      st.prevType = kPredictForward;
      st.prevF = st.prevB = {0, 0};
    }
    const int y0 = r * 16, x0 = c * 16;
    std::uint8_t target[256];
    copyTarget(s, y0, x0, target);
    if (st.skipAllowed && index + 1 != total &&
        canSkipB(*e, target, fwd, bwd, y0, x0, st.prevType, st.prevF, st.prevB))
      return {BDecision{}, true};
    const BDecision d = decideBMacroblock(*e, target, fwd, bwd, y0, x0, st.startF, st.startB);
    st.startF = d.forward;
    st.startB = d.backward;
    if (d.intra) {
      st.prevType = kPredictForward;
      st.prevF = st.prevB = {0, 0};
      st.skipAllowed = false;
    } else {
      st.skipAllowed = true;
      st.prevType = static_cast<std::int16_t>(d.type);
      st.prevF = d.forward;
      st.prevB = d.backward;
    }
    return {d, false};
  }
};

}  // namespace

void predictBlock(const std::uint8_t* plane, std::int32_t width, int row, int column,
                  MotionVector m, std::uint8_t out[64]) {
  const std::uint8_t* p = plane + static_cast<std::intptr_t>(row * 8 + (m.v >> 1)) * width +
                          column * 8 + (m.h >> 1);
  const bool hv = m.v & 1, hh = m.h & 1;
  for (int r = 0; r < 8; ++r, p += width, out += 8) {
    const std::uint8_t* q = p + width;
    for (int c = 0; c < 8; ++c) {
      if (!hv && !hh)
        out[c] = p[c];
      else if (!hv)
        out[c] = static_cast<std::uint8_t>((p[c] + p[c + 1] + 1) >> 1);
      else if (!hh)
        out[c] = static_cast<std::uint8_t>((p[c] + q[c] + 1) >> 1);
      else
        out[c] = static_cast<std::uint8_t>((p[c] + p[c + 1] + q[c] + q[c + 1] + 2) >> 2);
    }
  }
}

void subtractAndTransform(std::int16_t* const blocks[6], const std::uint8_t prediction[6][64]) {
  for (int b = 0; b < 6; ++b)
    for (int i = 0; i < 64; ++i)
      blocks[b][i] = static_cast<std::int16_t>(blocks[b][i] - prediction[b][i]);
  dsp().forwardDctMacroblock(blocks);
}

void encodeVectorDelta(int d, int f, std::int16_t* code, std::int16_t* residual) {
  if (d < -16 * f) d += 32 * f;
  if (d > 16 * f - 1) d -= 32 * f;
  const int magnitude = d < 0 ? -d : d;
  const int c = (magnitude + f - 1) / f;
  *code = static_cast<std::int16_t>(d < 0 ? -c : c);
  *residual = static_cast<std::int16_t>(c == 0 ? 0 : magnitude - (c - 1) * f - 1);
}

Status codePPicture(VideoEncoder* e, PictureStore* s, PictureStore* ref) {
  dsp::BitWriter* w = e->writer;
  const int q = e->quantP;
  writePictureHeader(w, 2, s->frameNumber, e->fullPel, e->fCode);
  writeSliceHeader(w, 1, q);
  if (e->reconstructed && prepareReconstructionPlanes(s) != kOk) return kStatusNoMemory;
  if (!e->fullPel && !e->noHalfPelPlanes && !ref->halfPelValid && prepareHalfPelPlanes(ref) != kOk)
    return kStatusNoMemory;

  std::int16_t dc[3] = {128, 128, 128};
  std::int16_t pmv[2] = {0, 0};
  int sliceScale = q;
  int increment = 1;
  std::uint8_t prediction[6][64];
  std::int16_t levels[6][64];
  alignas(16) std::int16_t blockStorage[6][64];
  std::int16_t* blocks[6];
  const int rows = s->height / 16, columns = s->width / 16, total = rows * columns;
  const int n = e->sliceLength;
  const PDecider decider{e, s, ref};
  RowDecisions<PDecider> decisions(decider, rows, columns);
  if (decisions.start(e->rowWorkers, e->rowsUrgent) != kOk) return kStatusNoMemory;
  int mbIndex = 0;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      if (mbIndex > 0 && mbIndex % n == 0) {
        endSlice(w);
        writeSliceHeader(w, r + 1, q);
        pmv[0] = pmv[1] = 0;
        dc[0] = dc[1] = dc[2] = 128;
        sliceScale = q;
        increment = c + 1;
      }
      ++mbIndex;
      const PDecider::Choice& choice = decisions.at(r, c);
      const MotionVector m = choice.vector;
      if (choice.intra) {
        const int scale = intraMacroblock(e, s, 2, q, &sliceScale, r, c, increment, dc, levels);
        if (e->reconstructed) reconstructIntraMacroblock(s, r, c, levels, scale);
        increment = 1;
        pmv[0] = pmv[1] = 0;
        continue;
      }
      dc[0] = dc[1] = dc[2] = 128;
      macroblockBlocks(s, r, c, blockStorage, blocks);
      predictMacroblock(ref, r, c, m, prediction);
      int scale = q;
      const int pattern = residualPattern(blocks, prediction, q, levels, &scale);
      MacroblockHeader h{};
      h.pictureType = 2;
      h.increment = increment;
      h.forwardFCode = e->fCode;
      h.forwardCodes = vectorCodes(codedUnits(*e, m), pmv, e->fCode);
      if (m.v != 0 || m.h != 0) {
        h.forward = true;
        h.pattern = pattern;
        chooseScale(&h, scale, &sliceScale);
        writeMacroblockHeader(w, h);
      } else if (pattern != 0) {
        h.pattern = pattern;
        chooseScale(&h, scale, &sliceScale);
        writeMacroblockHeader(w, h);
      } else if ((mbIndex - 1) % n == 0) {
        // Nor may the first: decoders refuse a slice whose first address lies beyond its first
        // row. A zero forward vector without coefficients decodes exactly as a skip would.
        h.forward = true;
        writeMacroblockHeader(w, h);
      } else if (mbIndex == total || (mbIndex - 1) % n == n - 1) {
        // The last macroblock of a slice may not be skipped: code it with a Cr block of one
        // +1 coefficient at position 0, the shortest block there is.
        h.pattern = 1;
        chooseScale(&h, q, &sliceScale);
        writeMacroblockHeader(w, h);
        w->putBits(0xA, 4);  // first coefficient +1, end_of_block
        levels[5][0] = 1;
        scale = q;
      } else {
        if (e->reconstructed) reconstructInterMacroblock(s, r, c, levels, 0, q, prediction);
        ++increment;
        continue;
      }
      increment = 1;
      codePatternBlocks(w, pattern, levels);
      if (e->reconstructed) reconstructInterMacroblock(s, r, c, levels, h.pattern, scale, prediction);
    }
  }
  endSlice(w);
  return kOk;
}

Status codeBPicture(VideoEncoder* e, PictureStore* s, PictureStore* fwd, PictureStore* bwd) {
  dsp::BitWriter* w = e->writer;
  const int q = e->quantB;
  writePictureHeader(w, 3, s->frameNumber, e->fullPel, e->fCode);
  writeSliceHeader(w, 1, q);
  if (!e->fullPel && !e->noHalfPelPlanes) {
    if (!fwd->halfPelValid && prepareHalfPelPlanes(fwd) != kOk) return kStatusNoMemory;
    if (!bwd->halfPelValid && prepareHalfPelPlanes(bwd) != kOk) return kStatusNoMemory;
  }

  std::int16_t dc[3] = {128, 128, 128};
  std::int16_t pmvF[2] = {0, 0}, pmvB[2] = {0, 0};
  int sliceScale = q;
  int increment = 1;
  int prevType = kPredictForward;
  MotionVector prevF{0, 0}, prevB{0, 0};
  std::uint8_t prediction[6][64], other[6][64];
  std::int16_t levels[6][64];
  alignas(16) std::int16_t blockStorage[6][64];
  std::int16_t* blocks[6];
  const int rows = s->height / 16, columns = s->width / 16, total = rows * columns;
  const int n = e->sliceLength;
  const BDecider decider{e, s, fwd, bwd, columns, total};
  RowDecisions<BDecider> decisions(decider, rows, columns);
  if (decisions.start(e->rowWorkers, e->rowsUrgent) != kOk) return kStatusNoMemory;
  int mbIndex = 0;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      if (mbIndex > 0 && mbIndex % n == 0) {
        endSlice(w);
        writeSliceHeader(w, r + 1, q);
        pmvF[0] = pmvF[1] = pmvB[0] = pmvB[1] = 0;
        dc[0] = dc[1] = dc[2] = 128;
        sliceScale = q;
        increment = c + 1;
        prevType = kPredictForward;
        prevF = prevB = {0, 0};
      }
      ++mbIndex;
      const BDecider::Choice& choice = decisions.at(r, c);
      if (choice.skip) {
        if (skipDecodesAlike(*e, prevType, prevF, prevB)) {
          ++increment;
          continue;
        }
        // The repeat is written out instead: the same type and vectors, differentials of zero
        // against the predictors, no blocks. A conforming decoder rebuilds exactly what a skip
        // would give; the state below is left as a skip leaves it.
        MacroblockHeader h{};
        h.pictureType = 3;
        h.increment = increment;
        h.forwardFCode = h.backwardFCode = e->fCode;
        if (prevType != kPredictBackward) {
          h.forward = true;
          h.forwardCodes = vectorCodes(codedUnits(*e, prevF), pmvF, e->fCode);
        }
        if (prevType != kPredictForward) {
          h.backward = true;
          h.backwardCodes = vectorCodes(codedUnits(*e, prevB), pmvB, e->fCode);
        }
        writeMacroblockHeader(w, h);
        increment = 1;
        continue;
      }
      const BDecision& d = choice.d;
      if (d.intra) {
        intraMacroblock(e, s, 3, q, &sliceScale, r, c, increment, dc, levels);
        increment = 1;
        pmvF[0] = pmvF[1] = pmvB[0] = pmvB[1] = 0;
        prevType = kPredictForward;
        prevF = prevB = {0, 0};
        continue;
      }
      dc[0] = dc[1] = dc[2] = 128;
      if (d.type == kPredictForward) {
        predictMacroblock(fwd, r, c, d.forward, prediction);
      } else if (d.type == kPredictBackward) {
        predictMacroblock(bwd, r, c, d.backward, prediction);
      } else {
        predictMacroblock(fwd, r, c, d.forward, prediction);
        predictMacroblock(bwd, r, c, d.backward, other);
        for (int b = 0; b < 6; ++b)
          for (int i = 0; i < 64; ++i)
            prediction[b][i] = static_cast<std::uint8_t>((prediction[b][i] + other[b][i] + 1) >> 1);
      }
      macroblockBlocks(s, r, c, blockStorage, blocks);
      MacroblockHeader h{};
      h.pictureType = 3;
      h.increment = increment;
      h.forwardFCode = h.backwardFCode = e->fCode;
      if (d.type != kPredictBackward) {
        h.forward = true;
        h.forwardCodes = vectorCodes(codedUnits(*e, d.forward), pmvF, e->fCode);
      }
      if (d.type != kPredictForward) {
        h.backward = true;
        h.backwardCodes = vectorCodes(codedUnits(*e, d.backward), pmvB, e->fCode);
      }
      prevType = d.type;
      prevF = d.forward;
      prevB = d.backward;
      int scale = q;
      h.pattern = residualPattern(blocks, prediction, q, levels, &scale);
      chooseScale(&h, scale, &sliceScale);
      writeMacroblockHeader(w, h);
      increment = 1;
      codePatternBlocks(w, h.pattern, levels);
    }
  }
  endSlice(w);
  return kOk;
}

}  // namespace mpeg1::videoenc
