// Block-level coding: quantisation, the variable-length codes of DC differentials, run/level
// pairs and macroblock headers, intra macroblocks and whole I pictures.
#pragma once

#include <cstdint>

#include "common/status.h"
#include "dsp/bit_writer.h"

namespace mpeg1::videoenc {

struct VideoEncoder;
struct PictureStore;

// Quantises a transformed block into scan order; true when any level is non-zero.
bool quantiseBlock(const std::int16_t coefficients[64], std::int16_t out[64], int q, bool intra);

// The smallest quantiser scale from q up (31 at most) at which no level of the six transformed
// blocks passes +-255, the largest a level can be coded with: at a scale where one would, the
// level is cut and the decoder rebuilds a wrong block (a sharp edge at scale 1 smears grey).
// The intra DC term does not depend on the scale and is left out.
int unclippedScale(std::int16_t* const blocks[6], int q, bool intra);

void codeLumaDc(dsp::BitWriter* w, std::int16_t level, std::int16_t* predictor);
void codeChromaDc(dsp::BitWriter* w, std::int16_t level, std::int16_t* predictor);
// Positions 1..63 of an intra block, then end_of_block.
void codeIntraAc(dsp::BitWriter* w, const std::int16_t levels[64]);
// Positions 0..63 of a non-intra block, then end_of_block.
void codeNonIntraBlock(dsp::BitWriter* w, const std::int16_t levels[64]);

// A motion vector component's code and residual, as the macroblock header writes them.
struct MotionCodes {
  std::int16_t hCode, hResidual, vCode, vResidual;
};

struct MacroblockHeader {
  int pictureType;  // 1, 2 or 3
  int increment;    // macroblock_address_increment, 1 or more
  bool quant;
  int quantiser;
  bool forward;
  int forwardFCode;
  MotionCodes forwardCodes;
  bool backward;
  int backwardFCode;
  MotionCodes backwardCodes;
  int pattern;      // coded_block_pattern; 0 leaves the pattern flag off
  bool intra;
};
void writeMacroblockHeader(dsp::BitWriter* w, const MacroblockHeader& h);

// Codes one intra macroblock from its six transformed blocks (Y0, Y1, Y2, Y3, Cb, Cr);
// predictors are luminance, Cb, Cr. q is the picture's scale, *sliceScale the one in force in
// the slice: the macroblock is coded at q unless its levels would be clipped there, then at
// unclippedScale; a scale other than *sliceScale is sent in the header and becomes the slice's.
// Returns the scale the levels were quantised with.
int codeIntraMacroblock(dsp::BitWriter* w, int pictureType, int increment, int q, int* sliceScale,
                        std::int16_t* const blocks[6], std::int16_t levels[6][64],
                        std::int16_t predictors[3]);

// The six 8 x 8 blocks of macroblock (row, column) of the store's source planes, their pixels as
// coefficients in `storage`, which blocks[] then points to (the transform works in place).
// Loaded as each macroblock is coded, where they are still in the cache, rather than for the
// whole picture first.
void macroblockBlocks(const PictureStore* s, int row, int column, std::int16_t storage[6][64],
                      std::int16_t* blocks[6]);

// Codes the store's picture as an I picture with the encoder's I quantiser scale.
Status codeIPicture(VideoEncoder* e, PictureStore* s);

}  // namespace mpeg1::videoenc
