// The picture decoder's syntax: sequence, group, picture and slice headers, macroblocks, and the
// display-order release of finished pictures.
#include "decoder/video_decoder.h"

#include <cstring>
#include <utility>
#include <new>

#include "common/memory.h"
#include "decoder/bit_reader.h"
#include "decoder/video_dsp.h"

namespace mpeg1::decoder {

namespace {

VideoDecoder* currentDecoder = nullptr;

constexpr std::uint32_t kPictureStartCode = 0x00000100;
constexpr std::uint32_t kSliceFirst = 0x00000101;
constexpr std::uint32_t kSliceLast = 0x000001AF;
constexpr std::uint32_t kUserDataStartCode = 0x000001B2;
constexpr std::uint32_t kSequenceHeaderCode = 0x000001B3;
constexpr std::uint32_t kExtensionStartCode = 0x000001B5;
constexpr std::uint32_t kSequenceEndCode = 0x000001B7;
constexpr std::uint32_t kGroupStartCode = 0x000001B8;

// Words a header may need at most (a sequence header with both matrices is 140 bytes).
constexpr std::int32_t kHeaderWords = 40;
// Words kept ahead of every macroblock: its header and six blocks of coefficients.
constexpr std::int32_t kMacroblockWords = 99;

void replaceBlock(std::uint8_t*& slot, std::uint8_t* fresh) {
  memFree(slot);
  slot = fresh;
}

void freeStore(FrameStore* store) {
  if (!store) return;
  memFree(store->lumaPlane);
  memFree(store->cbPlane);
  memFree(store->crPlane);
  memFree(store);
}

// A store with zeroed planes for pictures of mbWidth x mbHeight macroblocks, or none.
FrameStore* newStore(std::int32_t mbWidth, std::int32_t mbHeight) {
  std::size_t luma = static_cast<std::size_t>(mbWidth) * 16 * static_cast<std::size_t>(mbHeight) * 16;
  auto* store = static_cast<FrameStore*>(memAllocZeroed(1, sizeof(FrameStore)));
  if (!store) return nullptr;
  new (store) FrameStore{};
  store->lumaPlane = static_cast<std::uint8_t*>(memAllocZeroed(luma, 1));
  store->cbPlane = static_cast<std::uint8_t*>(memAllocZeroed(luma / 4, 1));
  store->crPlane = static_cast<std::uint8_t*>(memAllocZeroed(luma / 4, 1));
  store->lumaStride = mbWidth * 16;
  if (!store->lumaPlane || !store->cbPlane || !store->crPlane) {
    freeStore(store);
    return nullptr;
  }
  return store;
}

Status allocateStores(VideoDecoder* d, std::int32_t mbWidth, std::int32_t mbHeight) {
  if (mbWidth < 1) mbWidth = 1;
  if (mbHeight < 1) mbHeight = 1;
  for (FrameStore*& slot : d->stores) {
    FrameStore* store = newStore(mbWidth, mbHeight);
    if (!store) {
      for (FrameStore*& s : d->stores) {
        if (&s == &slot) break;
        freeStore(s);
        s = nullptr;
      }
      return kStatusNoMemory;
    }
    slot = store;
  }
  d->storeMbWidth = mbWidth;
  d->storeMbHeight = mbHeight;
  return kOk;
}

// A picture is about to be decoded into the store another thread is converting (pictures that
// are not references reuse one store). The store takes the spare's planes with a copy of what it
// held, which a damaged picture still shows where its macroblocks are missing, and the spare
// keeps the planes being read.
void moveShownPicture(VideoDecoder* d) {
  FrameStore* store = d->currentStore;
  FrameStore* spare = d->spare;
  const std::size_t luma = static_cast<std::size_t>(d->storeMbWidth) * 16 *
                           static_cast<std::size_t>(d->storeMbHeight) * 16;
  std::swap(store->lumaPlane, spare->lumaPlane);
  std::swap(store->cbPlane, spare->cbPlane);
  std::swap(store->crPlane, spare->crPlane);
  std::memcpy(store->lumaPlane, spare->lumaPlane, luma);
  std::memcpy(store->cbPlane, spare->cbPlane, luma / 4);
  std::memcpy(store->crPlane, spare->crPlane, luma / 4);
  spare->width = store->width;
  spare->height = store->height;
  spare->lumaStride = store->lumaStride;
  d->shown = spare;
}

// Extension and user data behind a header, into the two slots. The status is that of the last
// start code search.
Status readExtensionAndUserData(std::uint8_t*& extension, std::uint8_t*& userData) {
  Status status = nextStartCode();
  if (status != kOk) return status;
  if (peekBits(32) == kExtensionStartCode) {
    skipWord();
    replaceBlock(extension, readDataBytes());
    status = nextStartCode();
    if (status != kOk) return status;
  }
  if (peekBits(32) == kUserDataStartCode) {
    skipWord();
    replaceBlock(userData, readDataBytes());
    status = nextStartCode();
  }
  return status;
}

void readMatrix(std::uint8_t matrix[64]) {
  for (int k = 0; k < 64; ++k) matrix[kZigzag[k]] = static_cast<std::uint8_t>(getBits(8));
}

// The end of the data or a sequence end code: the last reference picture is output again and
// again, each time with the next number.
Status endOfStreamOutput(VideoDecoder* d) {
  if (!d->futureAnchor) return kStatusNoPictureToOutput;
  d->currentStore = d->futureAnchor;
  if (d->outputCount < 32767) ++d->outputCount;
  return 1;
}

// 1: a picture was output; 2: the first reference picture is held, nothing output.
Status finishPicture(VideoDecoder* d) {
  FrameStore* store = d->currentStore;
  d->pictureOpen = 0;
  if (d->previousMbAddress != d->mbWidth * d->mbHeight - 1) ++d->damageSeen;
  store->width = d->horizontalSize;
  store->height = d->verticalSize;
  if (d->pictureType != kPictureI && d->pictureType != kPictureP) {
    if (d->outputCount < 32767) ++d->outputCount;
    return 1;
  }
  if (!d->futureAnchor) {
    store->roles = kRoleFuture;
    d->futureAnchor = store;
    return 2;
  }
  if (d->pastAnchor) d->pastAnchor->roles = 0;
  d->pastAnchor = d->futureAnchor;
  d->pastAnchor->roles = kRolePast;
  store->roles = kRoleFuture;
  d->futureAnchor = store;
  if (d->outputCount < 32767) ++d->outputCount;
  d->currentStore = d->pastAnchor;
  return 1;
}

template <typename Bits>
[[gnu::always_inline]] inline void readMotionCodes(Bits& bits, const VideoCodeTables& tables, std::int32_t f, std::int32_t rSize,
                     std::int32_t codes[4]) {
  for (int component = 0; component < 2; ++component) {
    std::int32_t code = decodeMotionCodeFrom(bits, tables);
    std::int32_t r = 0;
    if (f != 1 && code != 0) r = static_cast<std::int32_t>(readBitsFrom(bits, rSize));
    codes[2 * component] = code;
    codes[2 * component + 1] = r;
  }
}

// The macroblock header behind the address increment: type, scale, motion codes and pattern.
template <typename Bits>
MacroblockType readMacroblockHeader(Bits& bits, VideoDecoder* d) {
  MacroblockType type;
  if (d->pictureType == kPictureD) {
    bits.skip(1);
    type = {0, 0, 0, 0, 1};
  } else {
    type = decodeMacroblockTypeFrom(bits, d->tables, d->pictureType);
  }
  if (type.quant) d->quantizerScale = static_cast<std::int32_t>(readBitsFrom(bits, 5));
  if (type.motionForward)
    readMotionCodes(bits, d->tables, d->forwardF, d->forwardRSize, d->forwardCodes);
  if (type.motionBackward)
    readMotionCodes(bits, d->tables, d->backwardF, d->backwardRSize, d->backwardCodes);
  d->codedBlockPattern =
      static_cast<std::int16_t>(type.pattern ? decodeCodedBlockPatternFrom(bits) : 0);
  return type;
}

// -1: the address left the picture and the slice is abandoned; 0 otherwise.
Status decodeMacroblock(VideoDecoder* d) {
  ensureWords(kMacroblockWords);
  d->mbAddress += decodeAddressIncrement(d->tables);
  if (d->mbAddress > d->mbWidth * d->mbHeight - 1) {
    ++d->damageSeen;
    return -1;
  }

  if (d->mbAddress - d->previousMbAddress > 1) {
    if (d->pictureType == kPictureI || d->pictureType == kPictureD) ++d->damageSeen;
    if (d->pictureType == kPictureP) {
      copySkippedP(d, d->previousMbAddress + 1, d->mbAddress);
      d->vectorPredictors[0] = d->vectorPredictors[1] = 0;
    } else if (d->pictureType == kPictureB) {
      predictSkippedB(d);
    }
  }
  d->previousMbAddress = d->mbAddress;

  // Read from a window of the next bits held in registers where all the words the header can
  // use are buffered (a chain of shifts rather than loads and stores of the active position),
  // else from the active position.
  MacroblockType type;
  if (activeBits.wordsLeft >= kMacroblockHeaderWords) [[likely]] {
    WindowBits bits(activeBits.wordPos, activeBits.bitOffset);
    type = readMacroblockHeader(bits, d);
    leaveWindow(bits);
  } else {
    ActiveBits bits;
    type = readMacroblockHeader(bits, d);
  }
  d->mbIntra = type.intra;

  if (d->pictureType == kPictureP) {
    if (type.motionForward) {
      d->forwardVector[0] = reconstructVector(d->forwardF, d->forwardCodes[0], d->forwardCodes[1],
                                              d->vectorPredictors[0], d->fullPelForward);
      d->forwardVector[1] = reconstructVector(d->forwardF, d->forwardCodes[2], d->forwardCodes[3],
                                              d->vectorPredictors[1], d->fullPelForward);
    } else {
      d->forwardVector[0] = d->forwardVector[1] = 0;
      d->vectorPredictors[0] = d->vectorPredictors[1] = 0;
    }
  } else if (d->pictureType == kPictureB) {
    if (type.intra) {
      for (std::int32_t& p : d->vectorPredictors) p = 0;
    } else {
      if (type.motionForward) {
        d->forwardVector[0] = reconstructVector(d->forwardF, d->forwardCodes[0],
                                                d->forwardCodes[1], d->vectorPredictors[0],
                                                d->fullPelForward);
        d->forwardVector[1] = reconstructVector(d->forwardF, d->forwardCodes[2],
                                                d->forwardCodes[3], d->vectorPredictors[1],
                                                d->fullPelForward);
      }
      if (type.motionBackward) {
        d->backwardVector[0] = reconstructVector(d->backwardF, d->backwardCodes[0],
                                                 d->backwardCodes[1], d->vectorPredictors[2],
                                                 d->fullPelBackward);
        d->backwardVector[1] = reconstructVector(d->backwardF, d->backwardCodes[2],
                                                 d->backwardCodes[3], d->vectorPredictors[3],
                                                 d->fullPelBackward);
      }
      d->previousForward = type.motionForward;
      d->previousBackward = type.motionBackward;
    }
  }

  alignas(16) std::uint8_t luminance[256];
  const bool wholeLuminance =
      !type.intra && predictLuminance(d, type.motionForward, type.motionBackward, luminance);
  for (int i = 0; i < 6; ++i) {
    bool coded = type.intra || (d->codedBlockPattern & (32 >> i));
    if (coded) decodeBlock(d, i, coded);
    bool notCoded = !coded;
    if (type.intra) {
      storeIntraBlock(d, i);
    } else if (wholeLuminance && i < 4) {
      // No luminance block coded: the prediction alone, 16 pels a row.
      if (d->codedBlockPattern & 0x3C)
        putPrediction(d, i, luminance + 64 * i, notCoded);
      else if (i == 0)
        putLuminance(d, luminance);
    } else if (type.motionForward && type.motionBackward) {
      predictBidirectional(d, i, d->forwardVector[0], d->forwardVector[1], d->backwardVector[0],
                           d->backwardVector[1], notCoded);
    } else if (type.motionForward || d->pictureType == kPictureP) {
      const FrameStore* ref = d->pictureType == kPictureP ? d->futureAnchor : d->pastAnchor;
      predictBlock(d, i, ref, d->forwardVector[0], d->forwardVector[1], notCoded);
    } else if (type.motionBackward) {
      predictBlock(d, i, d->futureAnchor, d->backwardVector[0], d->backwardVector[1], notCoded);
    }
  }

  if (d->pictureType == kPictureD) getBits(1);
  if (type.intra) d->pastIntraAddress = d->mbAddress;
  return kOk;
}

// Byte `i` of the buffer's words (each holds four stream bytes, the first in its top bits).
inline std::uint32_t bufferByte(const std::uint32_t* words, std::int64_t i) {
  return (words[i >> 2] >> (24 - 8 * (i & 3))) & 0xFF;
}

// The first start code prefix 00 00 01 that begins in the stream bytes [from, to) and is still
// in the buffer, or -1. Bytes behind the valid data are never looked at.
std::int64_t prefixBetween(std::int64_t from, std::int64_t to) {
  const BitReaderState& s = activeBits;
  const std::uint32_t* words = s.input->words;
  const std::int64_t base = s.input->wordBase * 4;
  const std::int64_t valid = (s.wordPos - words + s.wordsLeft) * std::int64_t{4};
  std::int64_t i = from > base ? from - base : 0;
  const std::int64_t end = to - base;
  for (; i < end && i + 2 < valid; ++i) {
    // Whole words without a zero byte begin no prefix, nor pairs of words that noPrefixIn passes.
    if ((i & 3) == 0) {
      while (i + 8 <= end && i + 10 < valid && noPrefixIn(words + (i >> 2))) i += 8;
      while (i + 4 <= end && i + 6 < valid) {
        const std::uint32_t w = words[i >> 2];
        if (((w - 0x01010101u) & ~w & 0x80808080u) != 0) break;
        i += 4;
      }
      if (i >= end) break;
    }
    if (bufferByte(words, i) == 0 && bufferByte(words, i + 1) == 0 && bufferByte(words, i + 2) == 1)
      return base + i;
  }
  return -1;
}

// The first start code prefix that begins at or after stream byte `from` in the buffered data, or
// -1 with `from` moved on to the first byte a prefix could still begin at once more data comes.
std::int64_t prefixAhead(std::int64_t& from) {
  const BitReaderState& s = activeBits;
  const std::int64_t valid =
      (s.input->wordBase + (s.wordPos - s.input->words) + s.wordsLeft) * std::int64_t{4};
  const std::int64_t found = prefixBetween(from, valid);
  if (found < 0 && valid - 2 > from) from = valid - 2;
  return found;
}

// Moves the active position back to stream byte `at`, which is in the buffer.
void positionAtByte(std::int64_t at) {
  BitReaderState& s = activeBits;
  const std::int64_t i = at - s.input->wordBase * 4;
  std::uint32_t* word = s.input->words + (i >> 2);
  s.wordsLeft += static_cast<std::int32_t>(s.wordPos - word);
  s.wordPos = word;
  s.bitOffset = static_cast<std::int32_t>(i & 3) * 8;
}

}  // namespace

std::int32_t reconstructVector(std::int32_t f, std::int32_t code, std::int32_t r,
                               std::int32_t& predictor, bool fullPel) {
  std::int32_t complement = (f != 1 && code != 0) ? f - 1 - r : 0;
  std::int32_t delta = 0, alternative = 0;
  if (code > 0) {
    delta = code * f - complement;
    alternative = delta - 32 * f;
  } else if (code < 0) {
    delta = code * f + complement;
    alternative = delta + 32 * f;
  }
  std::int32_t v = predictor + delta;
  if (v > 16 * f - 1 || v < -16 * f) v = predictor + alternative;
  predictor = v;
  return fullPel ? 2 * v : v;
}

void writeBitmapRows(const FrameStore* store, std::uint8_t* bits, std::int32_t width,
                     std::int32_t height) {
  const std::int32_t stride = bitmapStride(width);
  const ConvertPictureFn convert = videoDsp().convertPicture;
  if (store->width == width && store->height == height) {
    convert(store->lumaPlane, store->cbPlane, store->crPlane, store->lumaStride, width, height,
            bits, stride);
    const std::int32_t padding = stride - 3 * width;
    if (padding > 0) {
      for (std::int32_t i = 0; i < height; ++i)
        std::memset(bits + static_cast<std::ptrdiff_t>(i) * stride + 3 * width, 0,
                    static_cast<std::size_t>(padding));
    }
    return;
  }
  std::memset(bits, 0, static_cast<std::size_t>(stride) * height);
  const std::int32_t rows = store->height < height ? store->height : height;
  const std::int32_t columns = store->width < width ? store->width : width;
  // Picture row i belongs in bitmap row height - 1 - i: the conversion of `rows` rows counts
  // from the bitmap's row height - rows.
  if (rows > 0 && columns > 0)
    convert(store->lumaPlane, store->cbPlane, store->crPlane, store->lumaStride, columns, rows,
            bits + static_cast<std::ptrdiff_t>(height - rows) * stride, stride);
}

namespace {

struct ConversionJob {
  platform::WorkerJob job;  // first: the pool hands this back
  FrameStore picture;       // the planes as they were when the job was queued
  std::uint8_t* bits;
  std::int32_t width, height;
};

void runConversion(platform::WorkerJob* job) {
  auto* c = reinterpret_cast<ConversionJob*>(job);
  writeBitmapRows(&c->picture, c->bits, c->width, c->height);
}

// Decodes the next picture and keeps the result for the next decodeNextPicture call, leaving
// the decoder's output (number, store, damage count) as it was: whoever looks at the decoder
// sees the picture it held, and the next call sees what it would have decoded.
void decodeAhead(VideoDecoder* d) {
  FrameStore* store = d->currentStore;
  const std::int16_t count = d->outputCount;
  const std::uint32_t damage = d->damageSeen;
  d->shown = store;
  const Status status = decodeNextPicture(d);
  d->ahead.status = status;
  d->ahead.outputCount = d->outputCount;
  d->ahead.store = d->currentStore;
  d->ahead.damageSeen = d->damageSeen;
  d->ahead.kept = 1;
  d->outputCount = count;
  d->currentStore = d->shown;  // the spare, when the next picture took the store's planes
  d->damageSeen = damage;
  d->shown = nullptr;
}

}  // namespace

void writeBitmapRowsDecodingAhead(VideoDecoder* d, platform::WorkerPool* pool,
                                  std::uint8_t* bits, std::int32_t width, std::int32_t height) {
  if (pool && !d->ahead.kept && !d->spare)
    d->spare = newStore(d->storeMbWidth, d->storeMbHeight);
  if (!pool || d->ahead.kept || !d->spare) {
    writeBitmapRows(d->currentStore, bits, width, height);
    return;
  }
  ConversionJob c{};
  c.job.run = runConversion;
  c.picture = *d->currentStore;
  c.bits = bits;
  c.width = width;
  c.height = height;
  platform::workerPoolSubmit(pool, &c.job);
  decodeAhead(d);
  platform::workerPoolWaitFor(pool, &c.job);
}

void loadVideoPosition(VideoDecoder* decoder) {
  loadPosition(decoder->input);
  currentDecoder = decoder;
}

void saveVideoPosition(VideoDecoder* decoder) { savePosition(decoder->input); }

VideoDecoder* currentVideoDecoder() { return currentDecoder; }

VideoDecoder* createVideoDecoder(std::int32_t bufferBytes, platform::FileHandle file,
                                 Status* why) {
  Status ignored = kOk;
  Status& reason = why ? *why : ignored;
  reason = kStatusNoMemory;
  void* memory = memAllocZeroed(1, sizeof(VideoDecoder));
  if (!memory) return nullptr;
  auto* d = new (memory) VideoDecoder{};
  std::memcpy(d->intraMatrix, kDefaultIntraMatrix, 64);
  std::memset(d->nonIntraMatrix, 16, 64);
  if (createStreamInput(d->input, file, bufferBytes, StreamSide::Video) != kOk ||
      buildVideoCodeTables(d->tables) != kOk) {
    destroyVideoDecoder(d);
    return nullptr;
  }
  singleCoefficientTable();  // built once, before the first block needs it

  loadVideoPosition(d);
  Status status = nextStartCode();
  bool atSequence = status == kOk && peekBits(32) == kSequenceHeaderCode;
  saveVideoPosition(d);
  if (!atSequence) {
    destroyVideoDecoder(d);
    reason = kStatusStageOrder;
    return nullptr;
  }
  reason = kOk;
  return d;
}

void destroyVideoDecoder(VideoDecoder* d) {
  if (!d) return;
  if (currentDecoder == d) currentDecoder = nullptr;
  if (activeBits.input == &d->input) activeBits = BitReaderState{};
  for (std::uint8_t* block : {d->sequenceExtension, d->sequenceUserData, d->gopExtension,
                              d->gopUserData, d->pictureExtraInfo, d->pictureExtension,
                              d->pictureUserData, d->sliceExtraInfo})
    memFree(block);
  for (FrameStore* store : d->stores) freeStore(store);
  freeStore(d->spare);
  freeVideoCodeTables(d->tables);
  destroyStreamInput(d->input);
  memFree(d);
}

Status parseSequenceHeader(VideoDecoder* d) {
  skipWord();
  ensureWords(kHeaderWords);
  d->horizontalSize = static_cast<std::int32_t>(getBits(12));
  d->verticalSize = static_cast<std::int32_t>(getBits(12));
  d->mbWidth = (d->horizontalSize + 15) / 16;
  d->mbHeight = (d->verticalSize + 15) / 16;
  Status storeStatus = kOk;
  if (!d->scanning) {
    if (!d->stores[0]) {
      storeStatus = allocateStores(d, d->mbWidth, d->mbHeight);
    }
    // The stores keep the size of the first header; a picture that needs more is never decoded
    // outside them: its pictures are skipped until a header that fits.
    d->sizeRefused = storeStatus != kOk || d->mbWidth > d->storeMbWidth ||
                     d->mbHeight > d->storeMbHeight;
    // No sequence header comes inside a picture: one still open was cut short by damage, and
    // its slices must not go on at the new size, which the stores may not hold.
    if (d->pictureOpen) ++d->damageSeen;
    d->pictureOpen = 0;
  }
  d->aspectRatio = static_cast<std::int16_t>(getBits(4));
  d->pictureRateCode = static_cast<std::int16_t>(getBits(4));
  d->bitRate = static_cast<std::int32_t>(getBits(18));
  skipBits(1);
  d->vbvBufferSize = static_cast<std::int32_t>(getBits(10));
  d->constrained = static_cast<std::uint8_t>(getBits(1));
  if (getBits(1)) readMatrix(d->intraMatrix);
  if (getBits(1)) readMatrix(d->nonIntraMatrix);
  d->weightsScale[0] = d->weightsScale[1] = -1;
  if (storeStatus != kOk) return storeStatus;
  return readExtensionAndUserData(d->sequenceExtension, d->sequenceUserData);
}

Status parseGroupHeader(VideoDecoder* d) {
  skipWord();
  ensureWords(kHeaderWords);
  d->dropFrame = static_cast<std::uint8_t>(getBits(1));
  d->timeHours = static_cast<std::int32_t>(getBits(5));
  d->timeMinutes = static_cast<std::int32_t>(getBits(6));
  skipBits(1);
  d->timeSeconds = static_cast<std::int32_t>(getBits(6));
  d->timePictures = static_cast<std::int32_t>(getBits(6));
  std::uint32_t c = getBits(2);
  d->closedGop = c >= 2;
  d->brokenLink = c == 1 || c == 3;
  return readExtensionAndUserData(d->gopExtension, d->gopUserData);
}

Status parsePictureHeader(VideoDecoder* d) {
  skipWord();
  ensureWords(kHeaderWords);
  if (d->pictureOpen) ++d->damageSeen;  // the open picture never had a slice finish it
  d->pictureOpen = 0;
  d->temporalReference = static_cast<std::int32_t>(getBits(10));
  d->pictureType = static_cast<std::int16_t>(getBits(3));
  bool decodable = d->stores[0] && !d->sizeRefused;
  switch (d->pictureType) {
    case kPictureI:
    case kPictureD:
      break;
    case kPictureP:
      decodable = decodable && d->futureAnchor;
      break;
    case kPictureB:
      decodable = decodable && d->pastAnchor && d->futureAnchor;
      break;
    default:  // forbidden or reserved: nothing to decode it by
      decodable = false;
  }
  if (!decodable) return kStatusSkipPicture;
  d->vbvDelay = static_cast<std::int32_t>(getBits(16));
  if (d->pictureType == kPictureP || d->pictureType == kPictureB) {
    d->fullPelForward = static_cast<std::uint8_t>(getBits(1));
    std::int32_t code = static_cast<std::int32_t>(getBits(3));
    if (code == 0) return kStatusSkipPicture;  // forbidden f_code
    d->forwardRSize = code - 1;
    d->forwardF = 1 << d->forwardRSize;
  }
  if (d->pictureType == kPictureB) {
    d->fullPelBackward = static_cast<std::uint8_t>(getBits(1));
    std::int32_t code = static_cast<std::int32_t>(getBits(3));
    if (code == 0) return kStatusSkipPicture;
    d->backwardRSize = code - 1;
    d->backwardF = 1 << d->backwardRSize;
  }
  replaceBlock(d->pictureExtraInfo, readExtraInformation());
  Status status = readExtensionAndUserData(d->pictureExtension, d->pictureUserData);
  if (status != kOk) return status;
  d->currentStore = nullptr;
  for (FrameStore* store : d->stores) {
    if (store && store->roles == 0) {
      d->currentStore = store;
      break;
    }
  }
  if (!d->currentStore) return kStatusNoFreeFrameStore;
  if (d->currentStore == d->shown) moveShownPicture(d);
  d->previousMbAddress = -1;
  // Macroblocks missing at the start of a B picture have no direction of their own picture to
  // continue; an earlier picture's would make them depend on where decoding began.
  d->previousForward = d->previousBackward = 0;
  d->pictureOpen = 1;
  return kOk;
}

Status decodeSlice(VideoDecoder* d) {
  ensureWords(kHeaderWords);
  // The slice's data begins behind its start code and ends at the next start code prefix.
  std::int64_t unchecked = bitPosition() / 8 + 4;
  skipBits(24);
  d->sliceVerticalPosition = static_cast<std::int32_t>(getBits(8));
  if (!d->pictureOpen) {
    // No picture header opened a picture for this slice (it was skipped or is missing).
    return -1;
  }
  d->quantizerScale = static_cast<std::int32_t>(getBits(5));
  replaceBlock(d->sliceExtraInfo, readExtraInformation());
  d->pastIntraAddress = -2;
  for (std::int32_t& p : d->vectorPredictors) p = 0;
  d->mbAddress = (d->sliceVerticalPosition - 1) * d->mbWidth - 1;
  d->dcPredictors[0] = d->dcPredictors[1] = d->dcPredictors[2] = 1024;
  // The slice's first start code prefix is looked for ahead of the macroblocks, through all the
  // data buffered, so that each macroblock takes one well-predicted test rather than a search
  // of its own bytes: `ahead` is that prefix (-1 while none is known), `scanned` the first byte
  // not yet looked at. A prefix the buffer has let go of since is looked for as before.
  std::int64_t scanned = unchecked, ahead = -1;

  for (;;) {
    ensureWords(kMacroblockWords);
    // A slice abandoned part way (its address left the picture) ends where any slice ends, at
    // the next start code: when that is not a slice, the picture is finished as it stands.
    // Dropping it instead would lose its good slices and give every later picture the number
    // of the one after it.
    bool ended = peekBits(23) == 0;
    if (!ended) {
      ended = decodeMacroblock(d) != kOk;
      // Damaged data can make a macroblock read on through a start code, or stop inside its
      // zeros where the search would pass it by: the slice ends at that start code instead,
      // so that no picture, group or sequence header is lost with it.
      const std::int64_t reached = (bitPosition() + 7) / 8;
      if (ahead < 0 && reached > scanned) ahead = prefixAhead(scanned);
      std::int64_t prefix = -1;
      if (ahead >= 0 && ahead < reached) {
        // The first prefix of the slice's data, so the first in [unchecked, reached) too.
        prefix = ahead >= activeBits.input->wordBase * 4 ? ahead : prefixBetween(unchecked, reached);
      }
      if (prefix >= 0) {
        positionAtByte(prefix);
        ended = true;
      }
      unchecked = reached;
    }
    if (ended) {
      Status status = nextStartCode();
      if (status != kOk) return status;
      std::uint32_t code = peekBits(32);
      if (code >= kSliceFirst && code <= kSliceLast) return kOk;
      Status result = finishPicture(d);
      return result == 2 ? kOk : result;
    }
  }
}

Status decodeNextPicture(VideoDecoder* d) {
  if (d->ahead.kept) {
    // Decoded already, while the picture before was converted.
    d->ahead.kept = 0;
    d->outputCount = d->ahead.outputCount;
    d->currentStore = d->ahead.store;
    d->damageSeen = d->ahead.damageSeen;
    return d->ahead.status;
  }
  loadVideoPosition(d);
  Status result = kOk;
  for (;;) {
    Status s = nextStartCode();
    if (s != kOk) {
      result = s;
      break;
    }
    std::uint32_t code = peekBits(32);
    Status status = kOk;
    if (code == kPictureStartCode) {
      status = parsePictureHeader(d);
      if (status == kStatusSkipPicture) {
        // Pass over the picture's slices to the next picture, group or sequence.
        for (;;) {
          status = nextStartCode();
          if (status != kOk) break;
          std::uint32_t next = peekBits(32);
          if (next == kPictureStartCode || next == kGroupStartCode || next == kSequenceEndCode ||
              next == kSequenceHeaderCode)
            break;
          skipBits(24);
        }
      }
    } else if (code >= kSliceFirst && code <= kSliceLast) {
      status = decodeSlice(d);
      if (status == 1) {
        result = 1;
        break;
      }
    } else if (code == kSequenceHeaderCode) {
      status = parseSequenceHeader(d);
    } else if (code == kGroupStartCode) {
      status = parseGroupHeader(d);
    } else if (code == kSequenceEndCode) {
      result = endOfStreamOutput(d);
      break;
    } else {
      skipWord();
    }
    if (status == kOk) continue;
    if (status == kStatusNoFreeFrameStore || status == kStatusNoMemory) {
      result = status;
      break;
    }
    s = nextStartCode();
    if (s != kOk) {
      result = s;
      break;
    }
  }
  if (result == kStatusFileError || result == kStatusNoPictureToOutput)
    result = endOfStreamOutput(d);
  saveVideoPosition(d);
  return result == 1 ? kOk : result;
}

}  // namespace mpeg1::decoder
