// Import operations: op 3 describes a file (or fetches a picture from the open reader), op 1
// hands the host one picture per call or the whole file through its callbacks, op 6 closes the
// reader op 1 keeps. Pictures reach the host as request fields, as rows through its row callback
// (whole, cropped, or cropped and scaled), or as picture objects made through its services.
#include "host/import_ops.h"

#include <cstring>
#include <new>

#include "common/memory.h"
#include "common/report.h"
#include "common/status.h"
#include "host/operations.h"
#include "host/settings.h"

namespace mpeg1::host {

using decoder::DecodedPicture;
using decoder::MpegReader;
using decoder::ReaderData;
using decoder::ReaderFileInfo;
using decoder::ReaderStreamInfo;

namespace {

constexpr std::uint32_t kHostObjectFlags = REQ_HOST_OBJECTS | REQ_HOST_OBJECTS_ALT;
constexpr std::uint32_t kScaleFlags = REQ_SCALE | REQ_SCALE_ALT;
constexpr std::int32_t kRowSinkBegin = 292;
constexpr std::int32_t kBeginRecordTag = 601;
constexpr std::int32_t kPlacementScale = 10;
// Offset of the address the picture-record services take in the host's frameBits record.
constexpr std::size_t kHostAddressOffset = 0x44;

// The state op 1 keeps in moduleState between calls.
struct ImportBlock {
  MpegReader reader;
  std::int32_t lastPicture;  // the picture number op 3 fetched last; 0 for none
  ReaderData data;           // the picture being delivered
};

HostCallbacks* callbacksOf(HostRequest* request) {
  return static_cast<HostCallbacks*>(request->callTable);
}

bool hostObjectMode(const HostRequest* request) { return (request->flags & kHostObjectFlags) != 0; }

const BitmapInfoHeader* headerOf(const DecodedPicture* picture) {
  return static_cast<const BitmapInfoHeader*>(picture->bitmap);
}

void freeHeldPicture(ImportBlock* block) {
  if (block->data.data) decoder::readerFreeData(&block->reader, 0, &block->data);
  block->lastPicture = 0;
}

void closeBlock(HostRequest* request) {
  auto* block = static_cast<ImportBlock*>(request->moduleState);
  if (!block) return;
  freeHeldPicture(block);
  decoder::readerEndStream(&block->reader, 0);
  decoder::readerClose(&block->reader);
  block->~ImportBlock();
  memFree(block);
  request->moduleState = nullptr;
}

// The fields op 3 fills from a picture's header.
void describePicture(HostRequest* request, const BitmapInfoHeader& h) {
  request->width = h.width;
  request->height = h.height;
  request->bitCount = h.bitCount;
  request->bitCount2 = h.bitCount;
  request->xResolution = h.xPelsPerMeter;
  request->yResolution = h.yPelsPerMeter;
  request->reserved30 = 0;
  request->colourCount = static_cast<std::int32_t>(h.clrUsed);
  // The host owns this block, empty for decoded pictures, which have no colour table.
  request->colourTable = static_cast<std::uint8_t*>(memAllocShared(3 * h.clrUsed));
  request->pictureDescribed1 = 1;
  request->pictureDescribed2 = 0;
  request->pictureDescribed3 = 0;
}

std::int32_t microseconds(std::int64_t units, std::int64_t numerator, std::int64_t denominator) {
  if (denominator <= 0) return 0;
  const std::int64_t us = (units * numerator * 1000000 + denominator / 2) / denominator;
  return us > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(us);
}

// The media information record of an open reader, into the host's record (at most its size).
void fillMediaInfo(HostRequest* request, const MpegReader& reader) {
  auto* target = static_cast<ImportMediaInfo*>(request->callTable);
  if (!(request->flags & REQ_MEDIA_INFO) || !target || target->size <= 0) return;
  const decoder::ReaderDetails& d = reader.details;
  ImportMediaInfo m{};
  m.size = target->size;
  m.filled = 1;
  m.container = d.container;
  const bool video =
      reader.kind == decoder::kReaderVideoOnly || reader.kind == decoder::kReaderVideoAndAudio;
  const bool audio =
      reader.kind == decoder::kReaderAudioOnly || reader.kind == decoder::kReaderVideoAndAudio;
  if (video) {
    m.width = reader.video.width;
    m.height = reader.video.height;
    m.aspectRatioCode = d.aspectRatioCode;
    m.pictureRateCode = d.pictureRateCode;
    m.rateNumerator = d.rateNumerator;
    m.rateDenominator = d.rateDenominator;
    m.pictureCount = reader.video.pictureCount;
    m.videoDurationUs = microseconds(m.pictureCount, d.rateDenominator, d.rateNumerator);
    m.declaredBitRate = d.declaredBitRate;
    if (d.rateDenominator > 0 && m.pictureCount > 0) {
      const std::int64_t rate = d.videoBytes * 8 * d.rateNumerator /
                                (std::int64_t{m.pictureCount} * d.rateDenominator);
      m.measuredBitRate = rate > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(rate);
    }
    m.iPictures = d.pictureTypes[1];
    m.pPictures = d.pictureTypes[2];
    m.bPictures = d.pictureTypes[3];
    m.dPictures = d.pictureTypes[4];
    m.groupCount = d.groupCount;
    m.longestGroup = d.longestGroup;
    m.audioLeftOut = d.audioLeftOut;
  }
  if (audio) {
    m.sampleRate = reader.audio.sampleRate;
    m.channels = reader.audio.mode == 3 ? 1 : 2;
    m.mode = reader.audio.mode;
    m.bitRate = reader.audio.bitRate;
    m.crc = d.audioCrc;
    m.rateListed = d.audioListed;
    m.audioFrames = reader.audio.frameCount;
    m.sampleFrames = reader.audio.sampleCount;
    m.audioDurationUs = microseconds(m.sampleFrames, 1, m.sampleRate);
  }
  std::int64_t ticks = 0;
  if (decoder::readerStartOffset(&reader, &ticks)) {
    m.startOffsetKnown = 1;
    m.startOffsetTicks = static_cast<std::int32_t>(ticks);
  }
  const std::size_t bytes =
      static_cast<std::size_t>(target->size) < sizeof m ? static_cast<std::size_t>(target->size) : sizeof m;
  std::memcpy(target, &m, bytes);
}

// A file whose pictures import without their audio says so when the audio was asked for.
void reportAudioLeftOut(const HostRequest* request, const MpegReader& reader) {
  if ((request->flags & REQ_IMPORT_AUDIO) && reader.details.audioLeftOut != 0)
    reportError(kStatusAudioLeftOut);
}

// Delivers one decoded picture: begin, pixels, and (when asked) placement on the host's page.
// 0 when the host picture object could not be made.
int deliverPicture(HostRequest* request, const DecodedPicture* picture, bool place) {
  PictureTransfer t;
  t.request = request;
  if (!beginPictureTransfer(&t, picture->bitmap, picture->palette)) return 0;
  deliverPixels(&t, picture->bits);
  if (place) placePicture(&t, nullptr, kPlacementScale);
  return 1;
}

std::int32_t resolution(std::int32_t pelsPerMetre, std::int32_t pixels, std::int32_t millimetres) {
  if (pelsPerMetre != 0) return static_cast<std::int32_t>(std::int64_t{pelsPerMetre} * 1000);
  if (millimetres <= 0) return 0;
  return static_cast<std::int32_t>(std::int64_t{pixels} * 1000000 / millimetres);
}

std::int32_t callRowSink(const HostRequest* r, const void* rows, std::int32_t bytesPerRow,
                         std::int32_t pixels, std::int32_t count, std::int32_t bitCount,
                         std::int32_t firstRow) {
  return r->rowSink(const_cast<void*>(rows), bytesPerRow, pixels, count, bitCount, firstRow, 0, 0,
                    r->rowSinkData);
}

// Copies the bits of one pixel (bitCount < 8: inside a byte, most significant first).
void copyPixel(std::uint8_t* out, std::int32_t outIndex, const std::uint8_t* in,
               std::int32_t inIndex, std::int32_t bitCount) {
  if (bitCount >= 8) {
    const std::int32_t bytes = bitCount / 8;
    std::memcpy(out + outIndex * bytes, in + inIndex * bytes, static_cast<std::size_t>(bytes));
    return;
  }
  const std::int32_t perByte = 8 / bitCount;
  const unsigned mask = (1u << bitCount) - 1;
  const int inShift = 8 - bitCount * (inIndex % perByte + 1);
  const int outShift = 8 - bitCount * (outIndex % perByte + 1);
  const unsigned v = (in[inIndex / perByte] >> inShift) & mask;
  out[outIndex / perByte] = static_cast<std::uint8_t>(out[outIndex / perByte] | (v << outShift));
}

}  // namespace

// ---- Op 1 ---------------------------------------------------------------------------------

int importOp(HostRequest* request) {
  if (!request) return 0;
  // Pixels need somewhere to go: a picture object or the row callback. Without either, nothing
  // is decoded.
  if (!hostObjectMode(request) && !request->rowSink) return 0;
  if (request->flags & REQ_PICTURE_BY_PICTURE) {
    if (request->frameNumber == 0) request->frameNumber = 1;
    return importPicture(request, 0);
  }
  if (!request->callTable) return 0;
  if (request->frameNumber == 0) return importWholeFile(request);
  return importPicture(request, 1);
}

int importPicture(HostRequest* request, int placeOnPage) {
  auto* block = static_cast<ImportBlock*>(request->moduleState);
  // Picture 1 that op 3 has just fetched from the open import is that import's picture, not the
  // start of a new one: a host stepping back to the first picture keeps its reader.
  const bool fetchedFirst = block && block->lastPicture == 1 && block->data.data;
  if (request->frameNumber == 1 && !fetchedFirst) {
    // A new import from the first picture; a reader still open from an earlier one is closed.
    closeBlock(request);
    void* memory = memAllocShared(sizeof(ImportBlock));
    if (!memory) {
      reportError(kStatusNoMemory);
      return 0;
    }
    block = new (memory) ImportBlock{};
    ReaderFileInfo info{};
    block->reader.reconstruction = importReconstruction(request->profileName);
    block->reader.threads = importThreads(request->profileName);
    if (!decoder::readerOpen(&block->reader, request->fileName, &info)) {
      block->~ImportBlock();
      memFree(memory);
      return 0;
    }
    ReaderStreamInfo stream{};
    if (!(info.streams & 1) || !decoder::readerStreamInfo(&block->reader, 0, &stream)) {
      decoder::readerClose(&block->reader);
      block->~ImportBlock();
      memFree(memory);
      return 0;
    }
    reportAudioLeftOut(request, block->reader);
    if ((request->flags & REQ_IMPORT_AUDIO) && (info.streams & 2))
      importAudio(&block->reader, request, 0);
    request->moduleState = block;
  } else {
    block = static_cast<ImportBlock*>(request->moduleState);
    if (!block) return 0;
  }

  if (request->frameNumber != block->lastPicture || !block->data.data) {
    freeHeldPicture(block);
    if (!decoder::readerRead(&block->reader, 0, request->frameNumber - 1, &block->data)) return 0;
  }
  const int delivered =
      deliverPicture(request, static_cast<const DecodedPicture*>(block->data.data), placeOnPage);
  // A picture is delivered once: the next request for the same number decodes it again.
  freeHeldPicture(block);
  return delivered;
}

int importWholeFile(HostRequest* request) {
  MpegReader reader{};
  ReaderFileInfo info{};
  reader.reconstruction = importReconstruction(request->profileName);
  reader.threads = importThreads(request->profileName);
  if (!decoder::readerOpen(&reader, request->fileName, &info)) return 0;
  HostCallbacks* cb = callbacksOf(request);
  void* h = cb->handle;

  const ImportBeginRecord begin{{kBeginRecordTag, 1, 1, 1, 1, 0}, request->fileName, 0};
  if (cb->begin) cb->begin(h, &begin);
  const ImportTimeRecord fileTime{0, info.durationMs, {0, 0}};
  ImportFileRecord file{};
  file.kind = 1;
  file.time = &fileTime;
  file.field3 = 1;
  file.streamCount = static_cast<std::int32_t>(info.streamCount);
  file.fileInfoReserved = static_cast<std::int32_t>(info.reserved);
  if (cb->file) cb->file(h, &file);

  reportAudioLeftOut(request, reader);
  if (info.streams & 1) importVideoFrames(&reader, request);
  if ((request->flags & REQ_IMPORT_AUDIO) && (info.streams & 2)) importAudio(&reader, request, 1);

  if (cb->fileEnd) cb->fileEnd(h);
  if (cb->end) cb->end(h);
  decoder::readerClose(&reader);
  return 1;
}

int importVideoFrames(MpegReader* reader, HostRequest* request) {
  ReaderStreamInfo si{};
  if (!decoder::readerStreamInfo(reader, 0, &si)) return 0;
  HostCallbacks* cb = callbacksOf(request);
  void* h = cb->handle;

  const ImportTimeRecord time{static_cast<std::int32_t>(si.reserved2), si.durationMs, {0, 0}};
  const ImportUnitRecord units{static_cast<std::int32_t>(si.unitCount), si.unitMs,
                               reader->details.rateNumerator, reader->details.rateDenominator, {}};
  ImportStreamRecord record{};
  record.kind = 2;
  record.streamField2 = static_cast<std::int32_t>(si.reserved1);
  record.time = &time;
  record.units = &units;
  if (cb->stream) cb->stream(h, &record);

  // From here on the record describes one picture at a time.
  ImportPictureUnit picture{0, record.host6, record.host7};
  record.kind = 3;
  record.time = nullptr;
  record.units = &picture;
  for (std::uint32_t n = 1; n <= si.unitCount; ++n) {
    ReaderData data{};
    if (!decoder::readerRead(reader, 0, static_cast<std::int32_t>(n - 1), &data)) break;
    PictureTransfer t;
    t.request = request;
    const auto* decoded = static_cast<const DecodedPicture*>(data.data);
    const bool begun = beginPictureTransfer(&t, decoded->bitmap, decoded->palette) != 0;
    if (begun) deliverPixels(&t, decoded->bits);
    decoder::readerFreeData(reader, 0, &data);
    picture.number = static_cast<std::int32_t>(n);
    if (cb->stream) cb->stream(h, &record);
    if (begun) placePicture(&t, nullptr, kPlacementScale);
    if (cb->unitEnd) cb->unitEnd(h);
  }
  if (cb->unitEnd) cb->unitEnd(h);
  decoder::readerEndStream(reader, 0);
  return 1;
}

// ---- Op 3 and op 6 -------------------------------------------------------------------------

int describeOp(HostRequest* request) {
  if (!request) return 0;
  request->flags |= REQ_DESCRIBED;
  if (auto* block = static_cast<ImportBlock*>(request->moduleState)) {
    freeHeldPicture(block);
    if (!decoder::readerRead(&block->reader, 0, request->frameNumber - 1, &block->data)) return 0;
    block->lastPicture = request->frameNumber;
    describePicture(request, *headerOf(static_cast<const DecodedPicture*>(block->data.data)));
    fillMediaInfo(request, block->reader);
    return 1;
  }

  MpegReader reader{};
  ReaderFileInfo info{};
  reader.reconstruction = importReconstruction(request->profileName);
  reader.threads = importThreads(request->profileName);
  if (!decoder::readerOpen(&reader, request->fileName, &info)) return 0;
  int result = 1;
  if (info.streams & 1) {
    ReaderStreamInfo si{};
    if (decoder::readerStreamInfo(&reader, 0, &si)) {
      ReaderData data{};
      if (!decoder::readerRead(&reader, 0, 0, &data)) {
        decoder::readerEndStream(&reader, 0);
        decoder::readerClose(&reader);
        return 0;
      }
      request->frameCount = static_cast<std::int32_t>(si.unitCount);
      describePicture(request, *headerOf(static_cast<const DecodedPicture*>(data.data)));
      decoder::readerFreeData(&reader, 0, &data);
      decoder::readerEndStream(&reader, 0);
    } else {
      result = 0;
    }
  }
  if (info.streams & 2) request->flags |= REQ_HAS_AUDIO;
  request->frameNumber = 0;
  fillMediaInfo(request, reader);
  decoder::readerClose(&reader);
  return result;
}

int closeImportOp(HostRequest* request) {
  if (request) closeBlock(request);
  return 1;
}

// ---- One picture's delivery -----------------------------------------------------------------

int beginPictureTransfer(PictureTransfer* t, const void* header, const void* colours) {
  HostRequest* r = t->request;
  t->hostObject = hostObjectMode(r);
  std::memcpy(&t->header, header, sizeof t->header);
  t->colours = static_cast<const std::uint8_t*>(colours);
  const BitmapInfoHeader& h = t->header;
  const std::int32_t bits = h.bitCount;
  t->rowBytes = static_cast<std::int32_t>((std::int64_t{h.width} * bits + 31) / 32 * 4);
  t->imageBytes = h.height * t->rowBytes;
  t->colourCount = static_cast<std::int32_t>(h.clrUsed);
  if (bits < 16 && t->colourCount == 0) t->colourCount = 1 << bits;

  r->width = h.width;
  r->height = h.height;
  r->bitCount = bits;
  r->bitCount2 = bits;
  const platform::DisplayMetrics screen = platform::displayMetrics();
  r->xResolution = resolution(h.xPelsPerMeter, screen.pixelsX, screen.millimetresX);
  r->yResolution = resolution(h.yPelsPerMeter, screen.pixelsY, screen.millimetresY);
  r->reserved30 = 0;
  r->colourCount = t->colourCount;

  if (t->colourCount != 0) {
    auto* table = static_cast<std::uint8_t*>(memAllocShared(3 * static_cast<std::size_t>(t->colourCount)));
    if (table && t->colours)
      for (std::int32_t i = 0; i < t->colourCount; ++i) std::memcpy(table + 3 * i, t->colours + 4 * i, 3);
    r->colourTable = table;
    t->colourTableBlock = table;
    t->ownsBlock = table != nullptr;
  }

  int result = 1;
  if (t->hostObject) {
    result = makeHostPicture(t);
  } else if (r->rowSink) {
    r->rowSink(r, kRowSinkBegin, 0, 0, 0, 0, 0, 0, r->rowSinkData);
  }
  if ((t->hostObject || r->rowSink) && t->ownsBlock) {
    // The host has taken what it needs from the table.
    memFree(t->colourTableBlock);
    t->colourTableBlock = nullptr;
    t->ownsBlock = false;
    r->colourTable = nullptr;
  }

  // The crop rectangle, held inside the picture: a rectangle that reaches outside it is cut to
  // it, and one with nothing inside delivers nothing.
  t->cropped = !t->hostObject &&
               (r->cropLeft != 0 || r->cropTop != 0 || r->cropRight != 0 || r->cropBottom != 0);
  t->scaled = t->cropped && (r->flags & kScaleFlags) != 0;
  if (t->cropped) {
    t->left = r->cropLeft < 0 ? 0 : r->cropLeft;
    t->top = r->cropTop < 0 ? 0 : r->cropTop;
    t->right = r->cropRight >= h.width ? h.width - 1 : r->cropRight;
    t->bottom = r->cropBottom >= h.height ? h.height - 1 : r->cropBottom;
  }
  return result;
}

int deliverPixels(PictureTransfer* t, const void* rowsIn) {
  const HostRequest* r = t->request;
  const auto* rows = static_cast<const std::uint8_t*>(rowsIn);
  const BitmapInfoHeader& h = t->header;
  const std::int32_t bits = h.bitCount;
  if (t->hostObject) {
    const HostServices* s = r->hostServices;
    if (!t->destination || !s || !s->copyPixels) return 0;
    s->copyPixels(t->destination, bits, t->rowBytes, 0, 0, h.width, h.height, rows);
    return 1;
  }
  if (!r->rowSink || !rows) return 0;
  if (!t->cropped) {
    callRowSink(r, rows, t->rowBytes, h.width, h.height, bits, 0);
    return 1;
  }
  const std::int32_t d = t->right - t->left + 1;
  const std::int32_t c = t->bottom - t->top + 1;
  if (d <= 0 || c <= 0) return 1;

  if (!t->scaled) {
    const std::uint8_t* first =
        rows + static_cast<std::ptrdiff_t>(t->top) * t->rowBytes + t->left * bits / 8;
    const int leftover = bits == 1 ? t->left % 8 : bits == 4 ? (t->left % 2) * 4 : 0;
    if (leftover == 0) {
      callRowSink(r, first, t->rowBytes, d, c, bits, 0);
      return 1;
    }
    // The first pixel is not at a byte boundary: each row is shifted into place first.
    MemBlock buffer(memAlloc(static_cast<std::size_t>(t->rowBytes)));
    if (!buffer) return 0;
    auto* out = buffer.as<std::uint8_t>();
    const std::uint8_t* rowEnd = rows + static_cast<std::ptrdiff_t>(t->top) * t->rowBytes;
    for (std::int32_t y = 0; y < c; ++y) {
      const std::uint8_t* src = first + static_cast<std::ptrdiff_t>(y) * t->rowBytes;
      const std::uint8_t* end = rowEnd + static_cast<std::ptrdiff_t>(y + 1) * t->rowBytes;
      for (std::int32_t i = 0; i < t->rowBytes; ++i) {
        const unsigned here = src + i < end ? src[i] : 0;
        const unsigned next = src + i + 1 < end ? src[i + 1] : 0;
        out[i] = static_cast<std::uint8_t>((here << leftover) | (next >> (8 - leftover)));
      }
      callRowSink(r, out, t->rowBytes, d, 1, bits, y);
    }
    return 1;
  }

  // Scaled: the whole picture resized to d x c by nearest-neighbour sampling.
  const std::int32_t outBytes = (bits * d + 7) / 8;
  MemBlock buffer(memAlloc(static_cast<std::size_t>(outBytes)));
  if (!buffer) return 0;
  auto* out = buffer.as<std::uint8_t>();
  std::int64_t s = 0;
  std::int32_t index = 0;
  for (std::int32_t i = 0; i < h.height; ++i) {
    s += c;
    if (s < h.height) continue;
    resampleRow(t, out, d, rows + static_cast<std::ptrdiff_t>(i) * t->rowBytes, h.width, bits);
    while (s >= h.height) {
      callRowSink(r, out, outBytes, d, 1, bits, index++);
      s -= h.height;
    }
  }
  return 1;
}

void resampleRow(PictureTransfer*, std::uint8_t* out, std::int32_t outCount,
                 const std::uint8_t* in, std::int32_t inCount, std::int32_t bitCount) {
  if (bitCount < 8) std::memset(out, 0, static_cast<std::size_t>((bitCount * outCount + 7) / 8));
  std::int64_t s = 0;
  std::int32_t n = 0;
  for (std::int32_t i = 0; i < inCount && n < outCount; ++i) {
    s += outCount;
    while (s >= inCount && n < outCount) {
      copyPixel(out, n++, in, i, bitCount);
      s -= inCount;
    }
  }
}

int makeHostPicture(PictureTransfer* t) {
  HostRequest* r = t->request;
  const HostServices* s = r->hostServices;
  if (!s) return 0;
  const BitmapInfoHeader& h = t->header;
  const std::uint8_t* c = t->colours;
  const std::int32_t bits = h.bitCount;
  const std::int32_t count = t->colourCount;
  int kind = 0;
  switch (bits) {
    case 1:
      kind = (count == 2 && c && c[0] == 0 && c[1] == 0 && c[2] == 0 && c[4] == 255 &&
              c[5] == 255 && c[6] == 255)
                 ? 6
                 : 10;
      break;
    case 4:
      kind = 10;
      break;
    case 8: {
      bool grey = count == 256 && c;
      for (int i = 0; grey && i < 256; ++i) grey = c[4 * i] == i && c[4 * i + 1] == i && c[4 * i + 2] == i;
      kind = grey ? 5 : 10;
      break;
    }
    case 24:
      kind = 1;
      break;
    case 32:
      kind = 3;
      break;
    default:
      return 0;  // no picture kind for this depth
  }

  void* hostAddress =
      r->frameBits ? static_cast<std::uint8_t*>(r->frameBits) + kHostAddressOffset : nullptr;
  void* record = nullptr;
  if (kind == 10) {
    if (!s->makeColourTable || !s->setColour || !s->makeIndexedPicture) return 0;
    void* table = s->makeColourTable(4, count);
    if (!table) return 0;
    for (std::int32_t i = 0; i < count; ++i) {
      const std::uint8_t* e = c ? c + 4 * i : nullptr;
      s->setColour(table, i, e ? e[2] : 0, e ? e[1] : 0, e ? e[0] : 0);
    }
    if (bits != 1 && s->finishColourTable) s->finishColourTable(table);
    record = s->makeIndexedPicture(table, h.width, h.height, bits, 1, r->xResolution,
                                   r->yResolution, hostAddress);
  } else {
    if (!s->makePicture) return 0;
    record = s->makePicture(kind, h.width, h.height, r->xResolution, r->yResolution, hostAddress);
  }
  if (!record || !s->makePictureHandle || !s->pictureMemory) return 0;
  const auto* f = static_cast<const std::int32_t*>(record);
  r->hostPicture = s->makePictureHandle(f[0], f[11], f[2], f[3], f[9], f[10]);
  if (!r->hostPicture) return 0;
  t->destination = static_cast<std::uint8_t*>(s->pictureMemory(r->hostPicture));
  return 1;
}

int placePicture(PictureTransfer* t, const std::int32_t* origin, std::int32_t scale) {
  if (!t->hostObject || scale <= 0) return 0;
  HostRequest* r = t->request;
  const BitmapInfoHeader& h = t->header;
  const auto w = static_cast<std::int32_t>(std::int64_t{h.width} * 254000 / scale);
  const auto ht = static_cast<std::int32_t>(std::int64_t{h.height} * 254000 / scale);
  std::int32_t rect[4];
  if (origin) {
    rect[0] = origin[0];
    rect[1] = origin[1];
    rect[2] = origin[0] + w;
    rect[3] = origin[1] - ht;
  } else {
    rect[0] = w / 2;
    rect[1] = ht / 2;
    rect[2] = -(w / 2);
    rect[3] = -(ht / 2);
  }

  MemBlock first, second;
  if (h.bitCount == 1) {
    first = MemBlock(memAllocZeroed(1668, 1));
    second = MemBlock(memAllocZeroed(136, 1));
    if (!first || !second) return 0;
    auto* a = first.as<std::uint8_t>();
    auto put16 = [](std::uint8_t* p, std::uint16_t v) { std::memcpy(p, &v, 2); };
    auto put32 = [](std::uint8_t* p, std::int32_t v) { std::memcpy(p, &v, 4); };
    put16(a, 1);
    put16(a + 4, 5);
    a[12] = a[13] = a[14] = 255;
    put16(a + 16, 0);
    put32(a + 20, 0);
    put32(a + 24, 0);
    put16(a + 28, 0);
    put16(a + 30, 0);
    auto* b = second.as<std::uint8_t>();
    put16(b, 2);
    put16(b + 2, 0);
    put16(b + 4, 0);
    put32(b + 8, 1);
    put16(b + 12, 100);
    put32(b + 16, 0);
    put16(b + 72, 5);
    b[80] = b[81] = b[82] = 0;
    put16(b + 84, 0);
    put32(b + 88, 0);
    put32(b + 92, 0);
    put16(b + 96, 0);
    put16(b + 98, 0);
    if (r->hostServices && r->hostServices->fillDescriptor) r->hostServices->fillDescriptor(b + 24);
    put32(b + 124, 0);
    put32(b + 128, 0);
  }
  struct Descriptors {
    void* first;
    void* second;
    std::int32_t zero[3];
  } descriptors{first.get(), second.get(), {0, 0, 0}};
  const double transform[5] = {1.0, 0.0, 0.0, 0.0, 1.0};

  int result = 0;
  HostCallbacks* cb = callbacksOf(r);
  if (cb && cb->placePicture)
    result = cb->placePicture(cb->handle, &descriptors, r->hostPicture, h.bitCount > 1 ? 5 : 2,
                              rect, transform, rect, rect, 0);
  if (r->hostServices && r->hostServices->releasePicture && r->hostPicture)
    r->hostServices->releasePicture(r->hostPicture);
  r->hostPicture = nullptr;
  return result;
}

}  // namespace mpeg1::host
