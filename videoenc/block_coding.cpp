/*
 * Turns transformed 8 x 8 blocks into the bits of an MPEG-1 video stream. codeIPicture writes the
 * picture and slice headers, then takes the macroblocks in raster order: load the pixels,
 * transform them in place, settle the scale, quantise into scan order, and write the macroblock
 * header followed by the six blocks. The DC predictors and the slice's current scale pass from one
 * macroblock to the next and mirror what a decoder holds, so both are reset whenever a slice
 * starts. Bits go straight to the writer, so the order of the calls is the order of the stream.
 */
#include "videoenc/block_coding.h"

#include "videoenc/dsp.h"
#include "videoenc/encoder_state.h"
#include "videoenc/picture_reconstruction.h"
#include "videoenc/stream_headers.h"
#include "videoenc/vlc_tables.h"

namespace mpeg1::videoenc {
namespace {

// The intra AC divisions by e = q x W[k] as multiplications: with m = ceil(2^32 / e) = (2^32 + r) / e,
// n m / 2^32 exceeds n / e by n r / (e 2^32), below 1 / e for any numerator n < 2^19 (all that
// 16-bit coefficients give) and divisor e < 2^12, so the quotient's integer part is exact.
struct IntraReciprocals {
  std::uint32_t m[32][64];
  std::uint32_t half[32][64];  // e / 2
};

// Built on the first call and constant afterwards. Row 0 and column 0 stay zero: no scale is 0,
// and the DC term is not divided by a weight.
const IntraReciprocals& intraReciprocals() {
  static const IntraReciprocals table = [] {
    IntraReciprocals t{};
    for (std::uint32_t q = 1; q < 32; ++q)
      for (int k = 1; k < 64; ++k) {
        const std::uint64_t e = q * static_cast<std::uint32_t>(kIntraMatrixScan[k]);
        // Adding e - 1 makes the division round up. With e = 16, m is 2^28, and a coefficient of
        // 10 gives n = 88 and 88 x 2^28 / 2^32 = 5.5, so level 5.
        t.m[q][k] = static_cast<std::uint32_t>(((std::uint64_t{1} << 32) + e - 1) / e);
        t.half[q][k] = static_cast<std::uint32_t>(e / 2);
      }
    return t;
  }();
  return table;
}

inline std::int16_t limitLevel(std::int32_t v) {
  return static_cast<std::int16_t>(v > 255 ? 255 : (v < -255 ? -255 : v));
}

// The difference is cut to +-255 so that its size stays within the table's 0..8. The predictor
// then moves by the cut difference, not to `level`, because that is the value the decoder arrives
// at.
void codeDc(dsp::BitWriter* w, const Vlc sizes[9], std::int16_t level, std::int16_t* predictor) {
  std::int32_t diff = level - *predictor;
  if (diff > 255) diff = 255;
  if (diff < -255) diff = -255;
  const std::int32_t magnitude = diff < 0 ? -diff : diff;
  int size = 0;
  while ((magnitude >> size) != 0) ++size;
  w->putBits(sizes[size].code, sizes[size].length);
  // A negative difference is sent as diff + 2^size - 1, which leaves its top bit clear: +2 has
  // size 2 and goes out as 10, -2 as 01, -3 as 00. A zero difference has no bits beyond its size
  // code.
  if (size > 0) w->putBits(static_cast<std::uint32_t>(diff > 0 ? diff : diff + (1 << size) - 1), size);
  *predictor = static_cast<std::int16_t>(*predictor + diff);
}

void codeRunLevel(dsp::BitWriter* w, int run, int level) {
  const int magnitude = level < 0 ? -level : level;
  // levelLimit is exclusive, and the run test must come first because the table has no row beyond
  // 31. The last bit of a table code is the sign, so it is stored as 0 and set for negative
  // levels.
  if (run < 32 && magnitude < kCoefficientRuns[run].levelLimit) {
    const Vlc c = kCoefficientRuns[run].codes[magnitude];
    w->putBits(c.code | (level < 0 ? 1u : 0u), c.length);
    return;
  }
  // The escape code, the run in six bits and the level in eight or sixteen, as one field.
  const std::uint32_t head = (0x01u << 6) | static_cast<std::uint32_t>(run);
  // The short form covers -127..127. Beyond that a marker byte comes first, 0x00 for positive and
  // 0x80 for negative: -200 + 0x8100 = 0x8038, where 0x38 is the low byte of -200.
  if (magnitude < 128)
    w->putBits((head << 8) | (static_cast<std::uint32_t>(level) & 0xFFu), 20);
  else
    w->putBits((head << 16) | static_cast<std::uint32_t>(level > 0 ? level : level + 0x8100), 28);
}

// The run/level pairs of the positions set in mask (above `last`, the position coded before),
// each run the count of zero levels between two coded ones.
inline void codeRuns(dsp::BitWriter* w, const std::int16_t levels[64], std::uint64_t mask, int last) {
  // Takes the lowest set bit first, then clears it. With last = 0 and bits 1 and 4 set, the runs
  // are 0 and 2.
  while (mask != 0) {
    const int k = __builtin_ctzll(mask);
    mask &= mask - 1;
    codeRunLevel(w, k - last - 1, levels[k]);
    last = k;
  }
}

inline void endOfBlock(dsp::BitWriter* w) { w->putBits(0x2, 2); }

// macroblock_type bits by picture type and the flags quant, forward, backward, pattern, intra.
Vlc macroblockType(const MacroblockHeader& h) {
  const bool q = h.quant, f = h.forward, b = h.backward, p = h.pattern != 0, i = h.intra;
  if (h.pictureType == 1) {
    if (i && !q) return {0x1, 1};
    if (i && q) return {0x1, 2};
  } else if (h.pictureType == 2) {
    // Intra is tested before the other flags, so motion and pattern flags have no influence on an
    // intra type.
    if (i) return q ? Vlc{0x1, 6} : Vlc{0x3, 5};
    if (!q && f && p) return {0x1, 1};
    if (!q && !f && p) return {0x1, 2};
    if (!q && f && !p) return {0x1, 3};
    if (q && f && p) return {0x2, 5};
    if (q && !f && p) return {0x1, 5};
  } else if (h.pictureType == 3) {
    if (i) return q ? Vlc{0x1, 6} : Vlc{0x3, 5};
    if (!q) {
      if (f && b) return p ? Vlc{0x3, 2} : Vlc{0x2, 2};
      if (b) return p ? Vlc{0x3, 3} : Vlc{0x2, 3};
      if (f) return p ? Vlc{0x3, 4} : Vlc{0x2, 4};
    } else if (p) {
      if (f && b) return {0x2, 5};
      if (f) return {0x3, 6};
      if (b) return {0x2, 6};
    }
  }
  // Combinations without a code end here with length 0, for instance a new scale with no coded
  // pattern in a P or B picture. Callers must set quant only together with pattern or intra.
  return {0, 0};
}

void writeMotion(dsp::BitWriter* w, int fCode, const MotionCodes& m) {
  // Codes run from -16 to 16, hence the offset into the table. The horizontal component precedes
  // the vertical one.
  const Vlc& hc = kMotionCode[m.hCode + 16];
  w->putBits(hc.code, hc.length);
  // The residual refines a non-zero code when the range is extended; with fCode 1 or code 0 the
  // decoder expects no residual bits.
  if (fCode != 1 && m.hCode != 0) w->putBits(static_cast<std::uint32_t>(m.hResidual), fCode - 1);
  const Vlc& vc = kMotionCode[m.vCode + 16];
  w->putBits(vc.code, vc.length);
  if (fCode != 1 && m.vCode != 0) w->putBits(static_cast<std::uint32_t>(m.vResidual), fCode - 1);
}

}  // namespace

bool quantiseBlock(const std::int16_t coef[64], std::int16_t out[64], int q, bool intra) {
  if (!intra) return dsp().quantiseNonIntra(coef, out, q);
  const std::int16_t dc = coef[0];
  // DC is divided by 8 to the nearest integer, halves away from zero: 12 gives 2, 11 gives 1 and
  // -12 gives -2. Working on the magnitude keeps both signs symmetric.
  const auto dcLevel = static_cast<std::int16_t>(dc >= 0 ? (dc + 4) >> 3 : -((4 - dc) >> 3));
  // level = (8 |F| + e / 2) / e with F's sign, e = q x W[k]; the table holds the stream's scales.
  if (q < 1 || q > 31) {
    out[0] = dcLevel;
    bool any = dcLevel != 0;
    for (int k = 1; k < 64; ++k) {
      const std::int32_t f = coef[kZigzag[k]];
      const std::int32_t e = q * kIntraMatrixScan[k];
      out[k] = limitLevel(f >= 0 ? (8 * f + e / 2) / e : -((8 * -f + e / 2) / e));
      any |= out[k] != 0;
    }
    return any;
  }
  // Entry 0 of both tables is 0: the kernel's level there is 0, and the DC's takes its place.
  const IntraReciprocals& t = intraReciprocals();
  const bool anyAc = dsp().quantiseIntra(coef, out, t.m[q], t.half[q]);
  out[0] = dcLevel;
  return anyAc || dcLevel != 0;
}

int unclippedScale(std::int16_t* const blocks[6], int q, bool intra) {
  if (q >= 31) return q;
  // The largest magnitude first: below 511 q no intra level reaches 256 (the smallest weight
  // is 16), below 512 q no non-intra one does, and nothing more is needed.
  std::int32_t largest = 0;
  for (int b = 0; b < 6; ++b)
    for (int i = intra ? 1 : 0; i < 64; ++i) {
      const std::int32_t v = blocks[b][i] < 0 ? -blocks[b][i] : blocks[b][i];
      largest = v > largest ? v : largest;
    }
  if (!intra) {
    // floor(F / 2s) <= 255 exactly when F < 512 s.
    const int s = static_cast<int>(largest / 512) + 1;
    return s < q ? q : (s > 31 ? 31 : s);
  }
  // With the smallest divisor, e = 16 q, the level reaches 256 once 8 |F| + 8 q >= 4096 q, that is
  // |F| >= 511 q. Larger weights tolerate more, so failing this quick test still needs the exact
  // search below.
  if (largest < 511 * q) return q;
  for (int s = q;; ++s) {
    // 31 is the largest scale the five-bit field holds, so it is accepted unchecked; quantisation
    // cuts whatever still passes 255.
    if (s == 31) return s;
    bool fits = true;
    for (int b = 0; b < 6 && fits; ++b)
      for (int k = 1; k < 64; ++k) {
        const std::int32_t f = blocks[b][kZigzag[k]];
        const std::int32_t e = s * kIntraMatrixScan[k];
        // (8 |F| + e / 2) / e <= 255
        if (8 * (f < 0 ? -f : f) + e / 2 >= 256 * e) {
          fits = false;
          break;
        }
      }
    if (fits) return s;
  }
}

void codeLumaDc(dsp::BitWriter* w, std::int16_t level, std::int16_t* predictor) {
  codeDc(w, kDcSizeLuma, level, predictor);
}
void codeChromaDc(dsp::BitWriter* w, std::int16_t level, std::int16_t* predictor) {
  codeDc(w, kDcSizeChroma, level, predictor);
}

void codeIntraAc(dsp::BitWriter* w, const std::int16_t levels[64]) {
  // Bit 0 is the DC level, already coded by its own path, and last = 0 makes a level at position 1
  // a run of 0.
  codeRuns(w, levels, dsp().nonZeroLevels(levels) & ~std::uint64_t{1}, 0);
  endOfBlock(w);
}

void codeNonIntraBlock(dsp::BitWriter* w, const std::int16_t levels[64]) {
  // The block must hold at least one non-zero level. A decoder reads the bits 10 at the start of a
  // non-intra block as a level of +1, so an end_of_block there would be misread.
  std::uint64_t mask = dsp().nonZeroLevels(levels);
  // Starting one before position 0 gives a level there a run of 0.
  int last = -1;
  // dct_coeff_first: a level of +-1 in the first position has a two-bit code of its own.
  if (levels[0] == 1 || levels[0] == -1) {
    w->putBits(levels[0] < 0 ? 0x3 : 0x2, 2);
    mask &= ~std::uint64_t{1};
    last = 0;
  }
  codeRuns(w, levels, mask, last);
  endOfBlock(w);
}

void writeMacroblockHeader(dsp::BitWriter* w, const MacroblockHeader& h) {
  int n = h.increment;
  // An escape stands for 33 and the remainder lies in 1..33: an increment of 70 is two escapes and
  // 4, while 33 needs no escape.
  for (int escapes = (n - 1) / 33; escapes > 0; --escapes)
    w->putBits(kMacroblockEscape.code, kMacroblockEscape.length);
  n = (n - 1) % 33 + 1;
  w->putBits(kAddressIncrement[n].code, kAddressIncrement[n].length);
  const Vlc type = macroblockType(h);
  w->putBits(type.code, type.length);
  if (h.quant) w->putBits(static_cast<std::uint32_t>(h.quantiser), 5);
  if (h.forward) writeMotion(w, h.forwardFCode, h.forwardCodes);
  if (h.backward) writeMotion(w, h.backwardFCode, h.backwardCodes);
  if (h.pattern != 0)
    w->putBits(kCodedBlockPattern[h.pattern].code, kCodedBlockPattern[h.pattern].length);
}

int codeIntraMacroblock(dsp::BitWriter* w, int pictureType, int increment, int q, int* sliceScale,
                        std::int16_t* const blocks[6], std::int16_t levels[6][64],
                        std::int16_t predictors[3]) {
  // The scale has to be settled before the header is written, since the header carries it ahead of
  // the levels.
  const int scale = unclippedScale(blocks, q, true);
  MacroblockHeader h{};
  h.pictureType = pictureType;
  h.increment = increment;
  h.intra = true;
  // Comparing with the slice's scale rather than q also sends q again after a macroblock that had
  // to be raised.
  h.quant = scale != *sliceScale;
  h.quantiser = scale;
  *sliceScale = scale;
  writeMacroblockHeader(w, h);
  for (int b = 0; b < 6; ++b) {
    quantiseBlock(blocks[b], levels[b], scale, true);
    // Blocks 4 and 5 map to predictors 1 and 2; the four luminance blocks share predictor 0 and
    // are chained in coding order.
    if (b < 4)
      codeLumaDc(w, levels[b][0], &predictors[0]);
    else
      codeChromaDc(w, levels[b][0], &predictors[b - 3]);
    codeIntraAc(w, levels[b]);
  }
  return scale;
}

namespace {
void loadBlock(const std::uint8_t* p, std::size_t stride, std::int16_t* b) {
  for (int y = 0; y < 8; ++y, p += stride)
    for (int x = 0; x < 8; ++x) b[y * 8 + x] = p[x];
}
}  // namespace

void macroblockBlocks(const PictureStore* s, int row, int column, std::int16_t storage[6][64],
                      std::int16_t* blocks[6]) {
  const std::size_t w = s->width, cw = w / 2;
  const std::uint8_t* luma = s->sourceY + static_cast<std::size_t>(16 * row) * w + 16 * column;
  loadBlock(luma, w, storage[0]);
  loadBlock(luma + 8, w, storage[1]);
  loadBlock(luma + 8 * w, w, storage[2]);
  loadBlock(luma + 8 * w + 8, w, storage[3]);
  const std::size_t chroma = static_cast<std::size_t>(8 * row) * cw + 8 * column;
  loadBlock(s->sourceCb + chroma, cw, storage[4]);
  loadBlock(s->sourceCr + chroma, cw, storage[5]);
  for (int b = 0; b < 6; ++b) blocks[b] = storage[b];
}

Status codeIPicture(VideoEncoder* e, PictureStore* s) {
  // Done before any bits are written, so a failed allocation leaves the stream untouched.
  if (e->reconstructed && prepareReconstructionPlanes(s) != kOk) return kStatusNoMemory;
  dsp::BitWriter* w = e->writer;
  const int q = e->quantI;
  writePictureHeader(w, 1, s->frameNumber, e->fullPel, e->fCode);
  writeSliceHeader(w, 1, q);
  std::int16_t predictors[3] = {128, 128, 128};
  int sliceScale = q;
  std::int16_t levels[6][64];
  alignas(16) std::int16_t blockStorage[6][64];
  std::int16_t* blocks[6];
  const int rows = s->height / 16, columns = s->width / 16;
  const auto& kernels = dsp();
  int k = 0;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c, ++k) {
      macroblockBlocks(s, r, c, blockStorage, blocks);
      kernels.forwardDctMacroblock(blocks);
      int increment = 1;
      // sliceLength counts macroblocks and must not be 0. The k > 0 test keeps the slice opened
      // above from being closed empty.
      if (k > 0 && k % e->sliceLength == 0) {
        endSlice(w);
        writeSliceHeader(w, r + 1, q);
        predictors[0] = predictors[1] = predictors[2] = 128;
        sliceScale = q;
        // The slice header names the row, and the first increment counts from that row's left
        // edge: a slice starting at column 3 sends 4.
        increment = c + 1;
      }
      const int scale = codeIntraMacroblock(w, 1, increment, q, &sliceScale, blocks, levels, predictors);
      // Uses the returned scale, not q, so that the rebuilt picture matches what a decoder makes
      // of a raised macroblock.
      if (e->reconstructed) reconstructIntraMacroblock(s, r, c, levels, scale);
    }
  }
  endSlice(w);
  return kOk;
}

}  // namespace mpeg1::videoenc
