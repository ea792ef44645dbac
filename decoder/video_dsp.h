// The picture decoder's hot kernels: inverse transform, block prediction and colour conversion.
// Each has a plain reference version, written to be read, and where it pays an SSE2 version that
// gives the same bytes; the table of kernels is chosen once.
#pragma once

#include <array>
#include <cstdint>

namespace mpeg1::decoder {

// Clamps to 0..255.
inline std::uint8_t clipPel(std::int32_t v) {
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The separable integer inverse transform (13-bit constants, 2 extra bits between the passes),
// in place on 64 coefficients in raster order.
void inverseTransformReference(std::int16_t block[64]);

// The outputs of the full inverse transform for a block holding 2,048 at position k alone.
const std::int16_t* singleCoefficientTable();  // [64][64]

// Writes the 64 samples of a block that holds coefficient c at position k alone.
void singleCoefficientTransform(std::int16_t block[64], int k, std::int32_t c);

// The 8 x 8 prediction from a reference plane: a sample alone, or the average (rounding down)
// of the sample and the one `second` bytes further on (the half-pel neighbour).
using FetchBlockFn = void (*)(std::uint8_t* pred, const std::uint8_t* ref, std::int32_t stride,
                              std::int32_t second);
// The 16 x 16 luminance prediction of a macroblock, the same as fetchBlock at the four blocks'
// places: written as four 8 x 8 blocks of 64 bytes, top left, top right, bottom left, bottom
// right.
using FetchMacroblockFn = void (*)(std::uint8_t* pred, const std::uint8_t* ref,
                                   std::int32_t stride, std::int32_t second);
// Writes a macroblock's 16 rows of 16 luminance samples from its four-block prediction (as
// fetchMacroblock leaves it), the prediction alone: putBlock of each block without a residual.
using PutMacroblockFn = void (*)(std::uint8_t* dst, std::int32_t stride, const std::uint8_t* pred);
// The prediction of a span of skipped macroblocks straight into the picture: `rows` rows of
// `width` pels (a multiple of 8), each the sample of `a` (averaged with the one `secondA` bytes on,
// as fetchBlock does) or, with `b`, the average (rounding down) of that and b's: what fetchBlock,
// averageBlock and putBlock give block by block. dst, a and b rows are `stride` apart.
using PredictSpanFn = void (*)(std::uint8_t* dst, std::int32_t stride, const std::uint8_t* a,
                               std::int32_t secondA, const std::uint8_t* b, std::int32_t secondB,
                               std::int32_t width, std::int32_t rows);
// pred = (pred + other) >> 1 for 64 samples.
using AverageBlockFn = void (*)(std::uint8_t* pred, const std::uint8_t* other);
// Writes 8 rows: the clipped sum of residual and prediction, or the prediction alone when
// `residual` is none.
using PutBlockFn = void (*)(std::uint8_t* dst, std::int32_t stride, const std::uint8_t* pred,
                            const std::int16_t* residual);
// Writes the clipped samples of an intra block.
using PutIntraFn = void (*)(std::uint8_t* dst, std::int32_t stride, const std::int16_t* block);
using InverseTransformFn = void (*)(std::int16_t block[64]);

// Converts Y, Cb and Cr planes (luminance `lumaStride` wide, chrominance half) of a picture
// `width` x `height` into bottom-up rows of 24-bit pixels (blue, green, red), `rgbStride` bytes
// apart: picture row i lands in bitmap row height - 1 - i. Only the 3 * width bytes of pixels of
// each row are written.
using ConvertPictureFn = void (*)(const std::uint8_t* y, const std::uint8_t* cb,
                                  const std::uint8_t* cr, std::int32_t lumaStride,
                                  std::int32_t width, std::int32_t height, std::uint8_t* rgb,
                                  std::int32_t rgbStride);

struct VideoDsp {
  InverseTransformFn inverseTransform;
  FetchBlockFn fetchBlock;
  FetchMacroblockFn fetchMacroblock;
  AverageBlockFn averageBlock;
  PutBlockFn putBlock;
  PutMacroblockFn putMacroblock;
  PredictSpanFn predictSpan;
  PutIntraFn putIntra;
  ConvertPictureFn convertPicture;
};

// The kernels in use: the fastest version at or below cpu::active(), chosen on first use (inline:
// the decoder asks for them for every block).
const VideoDsp& chooseVideoDsp();
inline const VideoDsp& videoDsp() {
  static const VideoDsp& chosen = chooseVideoDsp();
  return chosen;
}
const VideoDsp& referenceVideoDsp();
// The SSE2 kernels, or none on a machine without them (for the differential tests).
const VideoDsp* sse2VideoDsp();
// The SSE2 kernels with the AVX2 colour conversion, span prediction and inverse transform, or
// none where the build or the processor has no AVX2 (for the differential tests).
const VideoDsp* avx2VideoDsp();
// The AVX2 colour conversion as built, or none (video_dsp_avx2.cpp); avx2VideoDsp() also asks
// the processor.
ConvertPictureFn builtAvx2ColourConversion();
// The AVX2 inverse transform as built, or none.
InverseTransformFn builtAvx2InverseTransform();
// The AVX2 span prediction as built, or none.
PredictSpanFn builtAvx2SpanPrediction();

// The colour tables: each chrominance sample's contribution to a primary, in units of 1/256
// (with the rounding half-unit folded into cbToBlue, crToRed and cbToGreen).
extern const std::array<std::int32_t, 256> kCrToRed;
extern const std::array<std::int32_t, 256> kCbToGreen;
extern const std::array<std::int32_t, 256> kCrToGreen;
extern const std::array<std::int32_t, 256> kCbToBlue;

// Bytes per row of a 24-bit bitmap `width` pels wide.
inline std::int32_t bitmapStride(std::int32_t width) { return ((width * 24 + 31) / 32) * 4; }

}  // namespace mpeg1::decoder
