// The picture decoder: parses MPEG-1 video from sequence header down to macroblock, reconstructs
// into three frame stores, and releases pictures in display order (a B picture at once, a reference picture when the next one is
// complete, the last at the end of the stream).
//
// It is tolerant rather than exact: pictures that lack their reference pictures are skipped,
// gaps in the macroblock addresses are filled as skipped macroblocks, a damaged slice ends at the
// next start code (even one its macroblocks ran into) and its picture is still finished, and the
// reconstruction uses the decoder's own fast arithmetic (even rounding of coefficients,
// two-sample half-pel averages, whole-pel bidirectional prediction) unless `standard` asks for
// the standard reconstruction.
#pragma once

#include <cstdint>

#include "common/status.h"
#include "decoder/stream_input.h"
#include "decoder/video_vlc.h"
#include "platform/platform.h"

namespace mpeg1::decoder {

struct FrameStore {
  std::uint8_t* lumaPlane = nullptr;  // lumaStride x lumaRows
  std::uint8_t* cbPlane = nullptr;    // half of each
  std::uint8_t* crPlane = nullptr;
  std::int32_t lumaStride = 0;
  std::int16_t roles = 0;             // 2: pastAnchor, 4: futureAnchor, 0: free
  std::int32_t width = 0;             // size of the picture last finished in the store
  std::int32_t height = 0;
};

inline constexpr std::int16_t kRolePast = 2;
inline constexpr std::int16_t kRoleFuture = 4;
// The picture header's report that a picture cannot be decoded (its references are missing, its
// type is forbidden or reserved, or its sequence header did not fit the stores).
inline constexpr Status kStatusSkipPicture = -10;

struct VideoDecoder {
  std::int16_t outputCount = -1;  // display-order number of the picture last made available
  std::int32_t horizontalSize = 0, verticalSize = 0;
  std::int32_t mbHeight = 0, mbWidth = 0;
  std::int16_t aspectRatio = 0, pictureRateCode = 0;
  std::int32_t bitRate = 0, vbvBufferSize = 0;
  std::uint8_t constrained = 0;
  std::uint8_t intraMatrix[64] = {};     // raster order
  std::uint8_t nonIntraMatrix[64] = {};  // raster order
  // The fast dequantisation's weights (scale times matrix value) by scan position, non-intra [0]
  // and intra [1], and the quantiser scale each was made for (-1: none, or a matrix since).
  std::int32_t weights[2][64] = {};
  std::int32_t weightsScale[2] = {-1, -1};
  // No non-intra coefficient can be dequantised to 0 by the non-intra weights (all 11 or more).
  std::uint8_t weightsNeverZero = 0;
  std::uint8_t* sequenceExtension = nullptr;
  std::uint8_t* sequenceUserData = nullptr;
  std::uint8_t dropFrame = 0;
  std::int32_t timeHours = 0, timeMinutes = 0, timeSeconds = 0, timePictures = 0;
  std::uint8_t closedGop = 0, brokenLink = 0;
  std::uint8_t* gopExtension = nullptr;
  std::uint8_t* gopUserData = nullptr;
  std::int32_t temporalReference = 0;
  std::int16_t pictureType = 0;
  std::int32_t vbvDelay = 0;
  std::uint8_t fullPelForward = 0;
  std::int32_t forwardRSize = 0, forwardF = 1;
  std::uint8_t fullPelBackward = 0;
  std::int32_t backwardRSize = 0, backwardF = 1;
  std::uint8_t* pictureExtraInfo = nullptr;
  std::uint8_t* pictureExtension = nullptr;
  std::uint8_t* pictureUserData = nullptr;
  std::int32_t sliceVerticalPosition = 0;
  std::int32_t quantizerScale = 0;
  std::uint8_t* sliceExtraInfo = nullptr;
  std::int32_t mbAddress = 0;
  std::int32_t previousMbAddress = -1;
  std::int32_t forwardCodes[4] = {};   // horizontal code, r, vertical code, r
  std::int32_t backwardCodes[4] = {};
  std::int16_t codedBlockPattern = 0;
  std::uint8_t mbIntra = 0;
  std::uint8_t previousForward = 0, previousBackward = 0;
  std::int32_t pastIntraAddress = -2;
  std::int32_t vectorPredictors[4] = {};  // forward x, y, backward x, y
  alignas(16) std::int16_t block[64] = {};
  std::int16_t dcPredictors[3] = {};  // luminance, Cb, Cr
  FrameStore* pastAnchor = nullptr;
  FrameStore* futureAnchor = nullptr;
  FrameStore* currentStore = nullptr;
  FrameStore* stores[3] = {};
  VideoCodeTables tables;
  StreamInput input;
  // Size of the stores' planes, fixed at the first sequence header.
  std::int32_t storeMbWidth = 0, storeMbHeight = 0;
  // The last sequence header did not fit the stores: its pictures are skipped.
  std::uint8_t sizeRefused = 0;
  // A picture header opened the current picture and it has not been finished yet.
  std::uint8_t pictureOpen = 0;
  // The reader's open-time walk: headers are parsed but no store is allocated.
  std::uint8_t scanning = 0;
  // The current picture's vectors, in half pels (set per macroblock).
  std::int32_t forwardVector[2] = {}, backwardVector[2] = {};
  // Standard reconstruction (dsp/reconstruction.h) instead of the fast arithmetic.
  std::uint8_t standard = 0;
  // Damage met while decoding: slices that left the picture, intra pictures with macroblocks
  // missing, pictures finished before their last macroblock and pictures dropped before their
  // first slice. What such a picture shows depends on what its store held before, and a dropped
  // one moves every later number: the reader's restarts are exact only where none was met.
  std::uint32_t damageSeen = 0;
  // Decoding ahead (writeBitmapRowsDecodingAhead): a fourth store, made on first need, for the
  // planes of the picture being converted when the next picture is decoded into its store; the
  // store being converted while the next picture decodes; and that decode's result, kept for
  // the next decodeNextPicture call.
  FrameStore* spare = nullptr;
  FrameStore* shown = nullptr;
  struct {
    std::uint8_t kept = 0;
    Status status = kOk;
    std::int16_t outputCount = 0;
    FrameStore* store = nullptr;
    std::uint32_t damageSeen = 0;
  } ahead;
};

// A decoder positioned at the first sequence header of the file's video, or none (no memory, or
// the first start code is not a sequence header). `input` is positioned at the start of `file`.
// `why`, when given, tells the two apart: 5000 or 9000.
VideoDecoder* createVideoDecoder(std::int32_t bufferBytes, platform::FileHandle file,
                                 Status* why = nullptr);
void destroyVideoDecoder(VideoDecoder* decoder);

// Decodes up to the next output picture: 0 when outputCount has advanced and currentStore holds
// the picture; 2001 when the stream ended with no reference picture to output, 2003 for an audio
// elementary stream, 3000 when no store is free, 5000 when the stores cannot be allocated.
Status decodeNextPicture(VideoDecoder* decoder);

// Converts the picture in `store` straight into the bottom-up 24-bit rows of a bitmap
// `width` x `height` (rows of bitmapStride(width) bytes, padding zeroed), with no copy between.
// A picture of another size (a later sequence header) is placed at the top left and the rest
// left black.
void writeBitmapRows(const FrameStore* store, std::uint8_t* bits, std::int32_t width,
                     std::int32_t height);

// writeBitmapRows of the current picture on one of `pool`'s threads while this thread decodes
// the next picture, which the next decodeNextPicture call then returns at once. What the decoder
// shows meanwhile (outputCount, currentStore, damageSeen) is still the converted picture, and the
// bytes are those of writeBitmapRows then decodeNextPicture. Without a pool, or when the next
// picture is already decoded or the fourth store cannot be had, it is writeBitmapRows alone.
// Returns after the conversion has finished.
void writeBitmapRowsDecodingAhead(VideoDecoder* decoder, platform::WorkerPool* pool,
                                  std::uint8_t* bits, std::int32_t width, std::int32_t height);

// Copy between the decoder's saved position and the active one; loading also makes it the
// current video decoder.
void loadVideoPosition(VideoDecoder* decoder);
void saveVideoPosition(VideoDecoder* decoder);
VideoDecoder* currentVideoDecoder();

// The header parsers and the slice decoder, used by the start-code loop and by the reader's scan
// (positioned at the start code, which they consume).
Status parseSequenceHeader(VideoDecoder* decoder);
Status parseGroupHeader(VideoDecoder* decoder);
Status parsePictureHeader(VideoDecoder* decoder);
// 1: a picture was output; 0: the slice ended; other values: an error or end of data.
Status decodeSlice(VideoDecoder* decoder);

// One motion vector component from its code and r, with f = 2^(f_code - 1): updates the
// component's predictor and returns the vector in half pels.
std::int32_t reconstructVector(std::int32_t f, std::int32_t code, std::int32_t r,
                               std::int32_t& predictor, bool fullPel);

// The decoder's dequantisation: arithmetic shifts, then odd values one step towards zero, kept
// to -2,048..2,047.
std::int32_t dequantiseIntra(std::int32_t level, std::int32_t scale, std::int32_t matrixValue);
std::int32_t dequantiseNonIntra(std::int32_t level, std::int32_t scale, std::int32_t matrixValue);

// Reconstruction of one macroblock's blocks (see video_reconstruct.cpp).
void decodeBlock(VideoDecoder* d, int blockNumber, bool& coded);
void storeIntraBlock(VideoDecoder* d, int blockNumber);
// The fast arithmetic's luminance prediction of the current macroblock (the P picture's forward
// one, or the B picture's in the directions given) as four blocks in one fetch; false in the
// standard arithmetic and where a block's fetch would be clamped to the plane (the blocks are
// predicted one by one then).
bool predictLuminance(const VideoDecoder* d, bool forward, bool backward, std::uint8_t pred[256]);
// The current macroblock's luminance from its four-block prediction alone (no block coded).
void putLuminance(VideoDecoder* d, const std::uint8_t pred[256]);
// Block `blockNumber` of the current macroblock from its prediction and the block's residual.
void putPrediction(VideoDecoder* d, int blockNumber, const std::uint8_t pred[64], bool notCoded);
void predictBlock(VideoDecoder* d, int blockNumber, const FrameStore* ref, std::int32_t x,
                  std::int32_t y, bool notCoded);
void predictBidirectional(VideoDecoder* d, int blockNumber, std::int32_t fx, std::int32_t fy,
                          std::int32_t bx, std::int32_t by, bool notCoded);
void predictSkippedB(VideoDecoder* d);
// The skipped macroblocks [first, end) of a P picture, copied from the reference.
void copySkippedP(VideoDecoder* d, std::int32_t first, std::int32_t end);

}  // namespace mpeg1::decoder
