// The import reader: opens a file, scans its video and audio, and hands out decoded pictures and
// audio frames. Every failure is shown to the user here, once.
#include "decoder/reader.h"

#include <cstring>

#include "common/report.h"
#include "common/workers.h"
#include "common/status.h"
#include "decoder/audio_decoder.h"
#include "decoder/bit_reader.h"
#include "decoder/reader_index.h"
#include "decoder/video_decoder.h"
#include "decoder/video_dsp.h"

namespace mpeg1::decoder {

namespace {

int (*sampleSizeAsk)(void*) = nullptr;
void* sampleSizeContext = nullptr;

constexpr std::int16_t kMaxCount = 32767;

// Pictures per 1,000 seconds by picture_rate code.
std::int32_t pictureRateFor(int code) {
  static const std::int32_t kRates[9] = {0, 23976, 24000, 25000, 29970, 30000, 50000, 59940, 60000};
  return code >= 1 && code <= 8 ? kRates[code] : 24000;
}

// The exact rate of a picture_rate code as numerator / denominator; the codes the reader takes
// as 24 pictures per second (0 and 9 to 15) give 24 / 1, the rate the import uses for them.
void exactPictureRate(int code, std::int32_t* numerator, std::int32_t* denominator) {
  static const std::int32_t kRates[9][2] = {{24, 1},    {24000, 1001}, {24, 1},
                                            {25, 1},    {30000, 1001}, {30, 1},
                                            {50, 1},    {60000, 1001}, {60, 1}};
  const int i = code >= 1 && code <= 8 ? code : 0;
  *numerator = kRates[i][0];
  *denominator = kRates[i][1];
}

// Sign-extends the difference of two 33-bit time stamps, so that a clock that wrapped between
// them still gives the short way round.
std::int64_t timeStampDifference(std::int64_t later, std::int64_t earlier) {
  constexpr std::int64_t kWrap = std::int64_t{1} << 33;
  std::int64_t d = (later - earlier) % kWrap;
  if (d < 0) d += kWrap;
  return d >= kWrap / 2 ? d - kWrap : d;
}

constexpr std::int32_t kSniffBytes = 4096;

// What the first bytes say the file is, before any scan: 0 for a file the scans may take (an
// MPEG-1 system stream, a video stream or an MPEG-1 Layer II audio stream), otherwise the status
// that names what the file is instead. The file is left positioned at its start.
Status sniffFile(platform::FileHandle file) {
  std::uint8_t head[kSniffBytes];
  std::int32_t n = platform::fileRead(file, head, kSniffBytes);
  if (platform::fileSeek(file, 0, platform::SeekFrom::Begin) != 0) return kStatusFileError;
  if (n < 0) n = 0;
  if (n == 0) return kStatusEmptyFile;
  // Transport packets of 188 bytes (or 192 with a time code in front) begin with 47.
  auto tsAt = [&](std::int32_t first, std::int32_t step) {
    if (n <= first || head[first] != 0x47) return false;
    return n <= first + step || head[first + step] == 0x47;
  };
  if (tsAt(0, 188) || (n > 4 + 192 && tsAt(4, 192))) return kStatusTransportStream;
  if (n >= 3 && head[0] == 'I' && head[1] == 'D' && head[2] == '3') return kStatusLayer3Audio;
  if (n >= 2 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0) {
    const int version = (head[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 the low-rate extension
    const int layer = (head[1] >> 1) & 3;    // 3 Layer I, 2 Layer II, 1 Layer III
    if (layer == 1) return kStatusLayer3Audio;
    if (layer == 3) return kStatusLayer1Audio;
    if (layer == 2 && (version == 2 || version == 0)) return kStatusMpeg2;
    if (layer == 2 && version == 3) return kOk;
    return kStatusNotMpeg;
  }
  if (n >= 4 && head[0] == 0 && head[1] == 0 && head[2] == 1) {
    // An MPEG-2 pack header has '01' where MPEG-1's has '0010'.
    if (head[3] == 0xBA && n >= 5 && (head[4] & 0xC0) == 0x40) return kStatusMpeg2;
    if (head[3] == 0xB3) {
      // MPEG-2 video puts a sequence extension (extension start code, identifier 1) straight
      // behind the sequence header and its matrices.
      for (std::int32_t i = 12; i + 4 < n; ++i) {
        if (head[i] != 0 || head[i + 1] != 0 || head[i + 2] != 1) continue;
        if (head[i + 3] == 0xB5 && (head[i + 4] >> 4) == 1) return kStatusMpeg2;
        break;
      }
    }
    // Any other start code is left to the scans, which tell damaged MPEG-1 apart.
    return kOk;
  }
  return kStatusNotMpeg;
}

int fail(Status code) {
  reportError(code);
  return 0;
}

bool rewind(MpegReader* r) { return platform::fileSeek(r->file, 0, platform::SeekFrom::Begin) == 0; }

// Divisions by a rate the scan found; a rate of 0 (never from a successful scan) gives 0.
std::int32_t divide(std::int64_t a, std::int64_t b) {
  return b > 0 ? static_cast<std::int32_t>(a / b) : 0;
}

std::int32_t pictureMs(const MpegReader* r) { return divide(1000000, r->video.pictureRate); }
std::int32_t audioFrameMs(const MpegReader* r) { return divide(1152000, r->audio.sampleRate); }
std::int32_t audioDurationMs(const MpegReader* r) {
  return divide(std::int64_t{r->audio.sampleCount} * 1000, r->audio.sampleRate);
}

// Walks the video stream start code by start code. On the way it counts the pictures by type and
// by group, and finds which picture the stream's first time stamp belongs to: the first whose
// start code begins at or behind the stamped packet's payload.
Status scanVideo(MpegReader* r) {
  // No memory is not "no video": a file whose video could not be scanned must not pass for
  // an audio-only one.
  Status why = kOk;
  VideoDecoder* d = createVideoDecoder(kInputBufferBytes, r->file, &why);
  if (!d) return why;
  d->scanning = 1;
  // The index needs every packet's place from the first one on: the walk starts over at the
  // file's beginning with the packet log attached.
  PacketLog* log = nullptr;
  if (r->index) {
    log = static_cast<PacketLog*>(memAllocZeroed(1, sizeof(PacketLog)));
    d->input.packetLog = log;
    if (!log || restartStreamInput(d->input, InputRestart{}) != kOk) {
      d->input.packetLog = nullptr;
      destroyReaderIndex(r->index);
      r->index = nullptr;
    }
  }
  VideoIndexBuilder builder(r->index);
  loadVideoPosition(d);
  ReaderDetails& details = r->details;
  Status headerStatus = kOk;
  std::int32_t pictures = 0;
  std::int32_t inGroup = 0;
  std::int32_t firstReference = -1;  // temporal_reference of the first picture
  bool stampFound = false;
  std::int64_t stampedPicture = 0;   // display position of the stamped picture
  while (nextStartCode() == kOk) {
    std::uint32_t code = peekBits(32);
    if (r->index) builder.startCode(code, bitPosition() / 8, d->input);
    if (code == 0x00000100) {
      const std::int64_t offset = bitPosition() / 8;
      skipWord();
      ensureWords(2);
      const std::uint32_t head = peekBits(13);
      const std::int32_t temporalReference = static_cast<std::int32_t>(head >> 3);
      const int type = static_cast<int>(head & 7);
      if (type >= 1 && type <= 4) ++details.pictureTypes[type];
      if (firstReference < 0) firstReference = temporalReference;
      if (!stampFound && d->input.firstPts >= 0 && offset >= d->input.firstPtsOffset) {
        // Pictures of the first group are placed by their temporal reference; later ones by
        // their count, which is their display position up to the reordering within a group.
        stampFound = true;
        stampedPicture = details.groupCount <= 1 ? temporalReference - firstReference : pictures;
        if (stampedPicture < 0) stampedPicture = 0;
      }
      if (pictures < kMaxCount) ++pictures;
      if (++inGroup > details.longestGroup) details.longestGroup = inGroup;
    } else if (code == 0x000001B3) {
      headerStatus = parseSequenceHeader(d);
      if (r->index) builder.sequenceHeaderParsed(*d);
    } else if (code == 0x000001B8) {
      ++details.groupCount;
      inGroup = 0;
      skipWord();
    } else {
      skipWord();
    }
  }
  saveVideoPosition(d);
  if (r->index) builder.finish(d->input.streamBytes);
  d->input.packetLog = nullptr;
  memFree(log);
  r->video.width = static_cast<std::int16_t>(d->horizontalSize);
  r->video.height = static_cast<std::int16_t>(d->verticalSize);
  r->video.pictureCount = static_cast<std::int16_t>(pictures);
  r->video.pictureRate = pictureRateFor(d->pictureRateCode);
  details.aspectRatioCode = d->aspectRatio;
  details.pictureRateCode = d->pictureRateCode;
  exactPictureRate(d->pictureRateCode, &details.rateNumerator, &details.rateDenominator);
  // Units of 400 bit/s; the all-ones code (104,857,200 bit/s) marks a variable bit rate.
  details.declaredBitRate = d->bitRate * 400;
  details.videoBytes = d->input.streamBytes;
  details.container = d->input.kind;
  if (stampFound) {
    details.videoStamped = 1;
    details.videoStart = d->input.firstPts - stampedPicture * 90000 * details.rateDenominator /
                                                 details.rateNumerator;
  }
  destroyVideoDecoder(d);
  return headerStatus;
}

std::int32_t bytesInBuffer() {
  std::int32_t words = activeBits.wordsLeft > 0 ? activeBits.wordsLeft : 0;
  return words * 4 - activeBits.bitOffset / 8;
}

void skipBytes(std::int32_t n) {
  for (; n >= 4; n -= 4) skipBits(32);
  if (n > 0) skipBits(8 * n);
}

// Counts the audio frames, each header where the last frame ended, and finds the frame the
// stream's first time stamp belongs to: the first that begins at or behind the stamped payload.
Status scanAudio(MpegReader* r) {
  r->audio = ReaderAudioInfo{};
  ReaderDetails& details = r->details;
  details.audioCrc = details.audioListed = details.audioStamped = 0;
  details.audioStart = details.audioBytes = 0;
  AudioDecoder* a = nullptr;
  Status status = createAudioDecoder(kInputBufferBytes, r->file, 16, &a);
  if (status == kStatusAudioVideoElementary || status == kStatusAudioInputEnded) return kOk;
  if (status != kOk) return status;
  r->audio.sampleRate = audioSampleRate(a);
  r->audio.layer = a->layer;
  r->audio.bitRate = audioBitRate(a);
  r->audio.mode = a->mode;
  details.audioCrc = a->protectionBit == 0;
  details.audioListed = audioRateListedForMode(a);
  if (details.container == kKindUnknown) details.container = a->input.kind;
  // Frame 0 starts the stream; later frames' places come from the packet log, which begins
  // with the packets of the decoder's first refill.
  PacketLog* log = r->index ? static_cast<PacketLog*>(memAllocZeroed(1, sizeof(PacketLog))) : nullptr;
  if (r->index) {
    audioFrameScanned(r->index, 0, 0, a->mode == 3 ? 1 : 2, a->input);
    if (!log) r->index->audioUsable = 0;
  }
  a->input.packetLog = log;
  std::int32_t frames = 0;
  std::int64_t frameStart = 0;  // stream offset of the frame whose header was parsed last
  while (status == kOk && frames < kMaxCount) {
    if (!details.audioStamped && a->input.firstPts >= 0 && frameStart >= a->input.firstPtsOffset) {
      details.audioStamped = 1;
      details.audioStart =
          a->input.firstPts - std::int64_t{frames} * kSamplesPerFrame * 90000 / r->audio.sampleRate;
    }
    std::int32_t n = static_cast<std::int16_t>(frameLength(a) - (a->protectionBit == 0 ? 6 : 4));
    frameStart += frameLength(a);
    loadPosition(a->input);
    if (bytesInBuffer() <= n) {
      refillAudio();
      if (bytesInBuffer() < n) status = kStatusAudioInputEnded;
    }
    if (status == kOk) {
      ++frames;
      if (n > 0) skipBytes(n);
    }
    const std::int64_t frameAt = bitPosition() / 8;
    savePosition(a->input);
    if (status == kOk) status = parseFrameHeader(a);
    if (status == kOk && r->index)
      audioFrameScanned(r->index, frames, frameAt, a->mode == 3 ? 1 : 2, a->input);
  }
  a->input.packetLog = nullptr;
  memFree(log);
  if (status != kOk && frames > 10) status = kOk;
  r->audio.frameCount = static_cast<std::int16_t>(frames);
  r->audio.sampleCount = frames * kSamplesPerFrame;
  details.audioBytes = a->input.streamBytes;
  destroyAudioDecoder(a);
  if (status == kStatusAudioVideoElementary || status == kStatusAudioInputEnded) status = kOk;
  return status;
}

// The decoder's current output picture as bitmap rows of the reader's size.
void copyPicture(const FrameStore* store, std::uint8_t* bits, std::int32_t width,
                 std::int32_t height) {
  writeBitmapRows(store, bits, width, height);
}

// The conversion thread, started on first need; none for a single thread or when it cannot be
// had (the pictures are then converted on this thread, no less exactly).
platform::WorkerPool* conversionThread(MpegReader* r) {
  if (r->workers || r->noWorkers) return r->workers;
  if (r->threads < 2 || startWorkers(1, &r->workers) != kOk) r->noWorkers = 1;
  return r->workers;
}

void stopConversionThread(MpegReader* r) {
  stopWorkers(r->workers);
  r->workers = nullptr;
}

void writeLe16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void writeLe32(std::uint8_t* p, std::uint32_t v) {
  writeLe16(p, v);
  writeLe16(p + 2, v >> 16);
}

Status restartVideo(MpegReader* r) {
  if (!rewind(r)) return kStatusFileError;
  destroyVideoDecoder(r->videoDecoder);
  r->videoDecoder = createVideoDecoder(kInputBufferBytes, r->file);
  if (!r->videoDecoder) return kStatusNoMemory;
  r->videoDecoder->standard = r->reconstruction == kReconstructionStandard;
  return kOk;
}

// Parses the sequence header at the decoder's position.
Status parseHeaderAtPosition(VideoDecoder* d) {
  loadVideoPosition(d);
  Status status = nextStartCode();
  if (status == kOk && peekBits(32) != 0x000001B3) status = kStatusFileError;
  if (status == kOk) status = parseSequenceHeader(d);
  saveVideoPosition(d);
  return status;
}

std::int64_t streamPlace(const InputRestart& at) { return std::int64_t{at.streamOffset} + at.skip; }

// A fresh decoder that stands at the restart point of `entry` with the state the sequence
// headers before it leave: the first header (the stores' size), the ones that last set each
// matrix, and the last one. A header at the restart point itself is parsed by the decoding.
Status restartVideoAt(MpegReader* r, const PictureRestart& entry) {
  Status status = restartVideo(r);
  if (status != kOk) return status;
  VideoDecoder* d = r->videoDecoder;
  const ReaderIndex* index = r->index;
  const HeaderRestart& last = index->headers[entry.state];
  std::int32_t parse[4] = {0, last.intraFrom, last.nonIntraFrom, entry.state};
  std::int32_t done = -1;
  for (int pass = 0; pass < 4; ++pass) {
    // In file order, each header once.
    std::int32_t next = -1;
    for (std::int32_t k : parse)
      if (k > done && (next < 0 || k < next)) next = k;
    if (next < 0) break;
    done = next;
    const InputRestart& at = index->headers[next].at;
    if (streamPlace(at) >= streamPlace(entry.at)) break;
    // The decoder was created standing at the first header.
    if (next > 0 && (status = restartStreamInput(d->input, at)) != kOk) return status;
    if ((status = parseHeaderAtPosition(d)) != kOk) return status;
  }
  if ((status = restartStreamInput(d->input, entry.at)) != kOk) return status;
  loadVideoPosition(d);
  const bool there = nextStartCode() == kOk && peekBits(32) == (0x00000100u | entry.code);
  saveVideoPosition(d);
  if (!there) return kStatusFileError;
  d->outputCount = static_cast<std::int16_t>(entry.display - 1);
  return kOk;
}

// A forward decode restarts at an I picture when that saves more than this many pictures.
constexpr std::int32_t kForwardRestartGain = 2;

// Brings the decoder to picture n: forward from the picture it holds while n follows it, else
// (or when an I picture between them saves decoding) from the last I picture that rebuilds n
// exactly. A restart keeps the pictures it passes, for reads that step backwards.
Status seekPicture(MpegReader* r, std::int32_t n, std::int64_t imageBytes) {
  // Picture 0 always starts from the beginning.
  const bool held = r->videoDecoder && n != 0;
  const std::int32_t current = held ? r->videoDecoder->outputCount : -1;
  if (held && n == current) return kOk;
  const PictureRestart* entry = pictureRestartFor(r->index, n);
  const bool backwards = !held || n < current;
  bool indexed = false, keep = false;
  Status status = kOk;
  if (entry && (backwards || entry->display > current + kForwardRestartGain)) {
    status = restartVideoAt(r, *entry);
    if (status != kOk) {
      destroyVideoDecoder(r->videoDecoder);
      r->videoDecoder = nullptr;
      if (status == kStatusNoMemory) return status;
      // The index does not fit the file as it reads now: decode from the start from now on.
      r->index->pictureCount = 0;
      status = restartVideo(r);
    } else {
      indexed = true;
      ++r->index->entryRestarts;
    }
    keep = true;
  } else if (backwards) {
    status = restartVideo(r);
    keep = r->index != nullptr;
  }
  if (status != kOk) return status;
  if (r->index && (indexed || backwards)) r->index->decoderFromEntry = indexed;
  const bool fromEntry = r->index && r->index->decoderFromEntry;
  if (keep) cacheClear(r->index);
  const std::int32_t width = r->video.width, height = r->video.height;
  const std::uint32_t damage = r->videoDecoder->damageSeen;
  while (r->videoDecoder->outputCount < n) {
    status = decodeNextPicture(r->videoDecoder);
    if (r->index && r->videoDecoder->damageSeen != damage) {
      // Damage shows pictures as the stores held them before, and may drop a picture: from
      // here on only a decode from the start gives what a decode from the start gives.
      r->index->pictureCount = 0;
      cacheClear(r->index);
      keep = false;
    }
    if (fromEntry && (status != kOk || (r->index && r->index->pictureCount == 0))) {
      // A restart that does not reach the picture, or meets damage on the way: the decode from
      // the start decides, now and from now on.
      r->index->pictureCount = 0;
      destroyVideoDecoder(r->videoDecoder);
      r->videoDecoder = nullptr;
      return seekPicture(r, n, imageBytes);
    }
    if (status != kOk) return status;
    const std::int32_t m = r->videoDecoder->outputCount;
    if (r->index) ++r->index->decodedPictures;
    if (keep && m < n) {
      // Kept as the bitmap rows a read hands out.
      if (std::uint8_t* rows = cacheSlot(r->index, m, imageBytes))
        copyPicture(r->videoDecoder->currentStore, rows, width, height);
    }
  }
  return kOk;
}

Status readPicture(MpegReader* r, std::int32_t n, ReaderData* data) {
  if (n < 0) n = 0;
  if (n >= r->video.pictureCount) n = r->video.pictureCount - 1;
  MemBlock record(memAllocShared(sizeof(DecodedPicture)));
  if (!record) return kStatusNoMemory;
  const std::int32_t width = r->video.width, height = r->video.height;
  const std::int32_t stride = bitmapStride(width);
  std::size_t imageBytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
  const std::uint8_t* cachedRows = cacheFind(r->index, n);
  if (!cachedRows) {
    Status status = seekPicture(r, n, static_cast<std::int64_t>(imageBytes));
    if (status != kOk) return status;
  }
  auto* bitmap = static_cast<std::uint8_t*>(memAlloc(kBitmapInfoHeaderSize + imageBytes));
  if (!bitmap) return kStatusNoMemory;
  std::memset(bitmap, 0, kBitmapInfoHeaderSize);
  writeLe32(bitmap + 0, kBitmapInfoHeaderSize);
  writeLe32(bitmap + 4, static_cast<std::uint32_t>(width));
  writeLe32(bitmap + 8, static_cast<std::uint32_t>(height));
  writeLe16(bitmap + 12, 1);
  writeLe16(bitmap + 14, 24);
  writeLe32(bitmap + 20, static_cast<std::uint32_t>(imageBytes));
  if (cachedRows)
    std::memcpy(bitmap + kBitmapInfoHeaderSize, cachedRows, imageBytes);
  else if (n + 1 < r->video.pictureCount)  // reads go on forward, as a rule
    writeBitmapRowsDecodingAhead(r->videoDecoder, conversionThread(r),
                                 bitmap + kBitmapInfoHeaderSize, width, height);
  else
    copyPicture(r->videoDecoder->currentStore, bitmap + kBitmapInfoHeaderSize, width, height);

  auto* picture = record.as<DecodedPicture>();
  std::memset(picture, 0, sizeof *picture);
  picture->bitmap = bitmap;
  picture->palette = nullptr;
  picture->bits = bitmap + kBitmapInfoHeaderSize;
  picture->right = width - 1;
  picture->bottom = height - 1;
  picture->fixed1 = picture->fixed2 = picture->fixed3 = 1;
  picture->bitmapHandle = memHandleOf(bitmap);
  std::int32_t unit = pictureMs(r);
  data->dataSize = kDecodedPictureSize;
  data->data = record.release();
  data->startMs = n * unit;
  data->durationMs = unit;
  return kOk;
}

// A new audio decoder at the start of the stream, behind the first frame's header.
Status restartAudio(MpegReader* r) {
  r->audioFrame = -1;
  if (!rewind(r)) return kStatusFileError;
  destroyAudioDecoder(r->audioDecoder);
  r->audioDecoder = nullptr;
  Status status = createAudioDecoder(kInputBufferBytes, r->file, r->audioBits, &r->audioDecoder);
  if (status != kOk) {
    r->audioDecoder = nullptr;
    return status;
  }
  r->audioDecoder->standard = r->reconstruction == kReconstructionStandard;
  return kOk;
}

// Leaves the audio decoder behind frame `frame` - 1, decoded into `scratch`: the synthesis keeps
// the last 16 of a frame's 36 slots, so one frame decoded makes its history the one a decode
// from the start has. The frames before it are stepped over by their headers, from the last
// restart entry at or before it.
Status seekAudio(MpegReader* r, std::int32_t frame, std::uint8_t* scratch) {
  Status status = restartAudio(r);
  if (status != kOk) return status;
  AudioDecoder* a = r->audioDecoder;
  const std::int32_t warm = frame - 1;
  std::int32_t at = 0;
  const std::int32_t k = warm / kAudioRestartStride;
  if (k > 0 && k < r->index->audioCount && r->index->audio[k].skip >= 0) {
    status = restartStreamInput(a->input, r->index->audio[k]);
    if (status == kOk) status = parseFrameHeader(a);
    if (status != kOk) return status;
    at = k * kAudioRestartStride;
  }
  for (; at < warm; ++at)
    if ((status = skipFrame(a)) != kOk) return status;
  status = decodeFrame(a, scratch, false);
  if (status == kOk) r->audioFrame = warm;
  return status;
}

Status readAudio(MpegReader* r, std::int32_t index, ReaderData* data) {
  MemBlock samples(memAllocShared(kPcmBufferBytes));
  if (!samples) return kStatusNoMemory;
  const bool next = r->audioDecoder && index == r->audioFrame + 1;
  const bool seekable = r->index && r->index->audioUsable && index >= 1 &&
                        index < r->audio.frameCount;
  // The header of the frame to decode is parsed by the decode, except behind a fresh decoder.
  bool parseHeader = true;
  Status status = kOk;
  if (index == 0 || (!r->audioDecoder && !seekable)) {
    status = restartAudio(r);
    parseHeader = false;
  } else if (!next && seekable) {
    status = seekAudio(r, index, samples.as<std::uint8_t>());
  }
  if (status != kOk) {
    // A decoder left part way is of no use to the next read.
    destroyAudioDecoder(r->audioDecoder);
    r->audioDecoder = nullptr;
    return status;
  }
  status = decodeFrame(r->audioDecoder, samples.as<std::uint8_t>(), parseHeader);
  if (status != kOk) return status;
  ++r->audioFrame;
  MemBlock record(memAllocShared(sizeof(DecodedAudio)));
  MemBlock format(memAllocShared(sizeof(PcmFormat)));
  if (!record || !format) return kStatusNoMemory;

  const std::uint16_t channels = r->audio.mode == 3 ? 1 : 2;
  const std::uint16_t bits = static_cast<std::uint16_t>(r->audioBits);
  auto* pcm = format.as<PcmFormat>();
  std::memset(pcm, 0, sizeof *pcm);
  pcm->formatTag = 1;
  pcm->channels = channels;
  pcm->samplesPerSecond = static_cast<std::uint32_t>(r->audio.sampleRate);
  pcm->blockAlign = static_cast<std::uint16_t>(channels * bits / 8);
  pcm->averageBytesPerSecond = pcm->samplesPerSecond * pcm->blockAlign;
  pcm->bitsPerSample = bits;
  pcm->extraSize = 0;

  auto* audio = record.as<DecodedAudio>();
  audio->byteCount = kSamplesPerFrame * channels * bits / 8;
  audio->samples = samples.release();
  audio->samplesHandle = memHandleOf(audio->samples);
  audio->format = static_cast<PcmFormat*>(format.release());
  audio->formatHandle = memHandleOf(audio->format);
  std::int32_t unit = audioFrameMs(r);
  data->dataSize = kDecodedAudioSize;
  data->data = record.release();
  data->startMs = index * unit;
  data->durationMs = unit;
  return kOk;
}

// 8 or 16 bits, or 0 when the user cancels.
int askSampleSize() {
  if (!sampleSizeAsk) return 16;
  int answer = sampleSizeAsk(sampleSizeContext);
  if (answer == 0) return 0;
  return answer == 8 ? 8 : 16;
}

bool hasVideo(const MpegReader* r) {
  return r->kind == kReaderVideoOnly || r->kind == kReaderVideoAndAudio;
}
bool hasAudio(const MpegReader* r) {
  return r->kind == kReaderAudioOnly || r->kind == kReaderVideoAndAudio;
}

}  // namespace

bool readerStartOffset(const MpegReader* reader, std::int64_t* ticks) {
  const ReaderDetails& d = reader->details;
  if (!d.videoStamped || !d.audioStamped || reader->kind != kReaderVideoAndAudio) return false;
  const std::int64_t offset = timeStampDifference(d.audioStart, d.videoStart);
  // An offset longer than both streams together and a minute more is damage, not a start that
  // was planned: it would turn the imported audio into hours of silence, or drop all of it.
  std::int64_t span = 60 * 90000;
  if (d.rateNumerator > 0)
    span += std::int64_t{reader->video.pictureCount} * 90000 * d.rateDenominator / d.rateNumerator;
  if (reader->audio.sampleRate > 0)
    span += std::int64_t{reader->audio.sampleCount} * 90000 / reader->audio.sampleRate;
  if (offset > span || -offset > span) return false;
  *ticks = offset;
  return true;
}

void setSampleSizeQuestion(int (*ask)(void* context), void* context) {
  sampleSizeAsk = ask;
  sampleSizeContext = context;
}

int readerOpen(MpegReader* reader, const char* fileName, ReaderFileInfo* info) {
  if (!reader) return fail(kStatusMissingReader);
  // Some systems open a folder for reading and then read nothing from it.
  if (fileName && platform::isDirectory(fileName)) return fail(kStatusIsDirectory);
  reader->file = fileName ? platform::fileOpenRead(fileName) : platform::kNoFile;
  if (reader->file == platform::kNoFile) return fail(kStatusFileError);

  auto failOpen = [&](Status code) {
    // Nothing of a failed open is left to close.
    platform::fileClose(reader->file);
    reader->file = platform::kNoFile;
    destroyReaderIndex(reader->index);
    reader->index = nullptr;
    return fail(code);
  };
  // Without memory for it there is no index, and reads decode forward as they always could.
  reader->index = createReaderIndex();

  // A file that is not one the scans take is named for what it is.
  if (Status what = sniffFile(reader->file); what != kOk) return failOpen(what);

  reader->details = ReaderDetails{};
  Status videoStatus = scanVideo(reader);
  // A file whose video does not begin with a sequence header may still hold audio alone.
  bool noVideo = videoStatus == kStatusStageOrder;
  if (noVideo) reader->video = ReaderVideoInfo{};
  else if (videoStatus != kOk) return failOpen(videoStatus);
  if (!rewind(reader)) return failOpen(kStatusFileError);
  Status audioStatus = scanAudio(reader);
  if (audioStatus == kStatusNoMemory || audioStatus == kStatusFileError) return failOpen(audioStatus);
  if (audioStatus != kOk) {
    // Audio alone that cannot be decoded says why; a file with pictures imports them and leaves
    // the audio out, rather than refusing the whole file for its audio.
    if (noVideo || reader->video.pictureCount <= 0) return failOpen(audioStatus);
    reader->audio = ReaderAudioInfo{};
    reader->details.audioLeftOut = audioStatus;
  }
  if (!rewind(reader)) return failOpen(kStatusFileError);
  if (noVideo && reader->audio.frameCount <= 0) return failOpen(videoStatus);

  const std::int32_t p = reader->video.pictureCount, f = reader->audio.frameCount;
  reader->kind = p > 0 ? (f > 0 ? kReaderVideoAndAudio : kReaderVideoOnly)
                       : (f > 0 ? kReaderAudioOnly : kReaderNothing);
  std::int32_t videoMs = pictureMs(reader) * p;
  std::int32_t audioMs = audioDurationMs(reader);
  if (info) {
    switch (reader->kind) {
      case kReaderNothing:
        info->streamCount = 0;
        info->durationMs = 0;
        break;
      case kReaderVideoOnly:
        info->streamCount = 1;
        info->durationMs = videoMs;
        info->streams = 1;
        break;
      case kReaderAudioOnly:
        info->streamCount = 1;
        info->durationMs = audioMs;
        info->streams = 2;
        break;
      default:
        info->streamCount = 2;
        info->durationMs = videoMs > audioMs ? videoMs : audioMs;
        info->streams = 3;
        break;
    }
    info->scale = 100;
  }
  reader->audioBits = 16;
  return 1;
}

int readerStreamInfo(MpegReader* reader, std::int16_t stream, ReaderStreamInfo* info) {
  if (!reader) return fail(kStatusMissingReader);
  if (!rewind(reader)) return fail(kStatusFileError);
  if (!info) return 1;
  if (stream == 0 && hasVideo(reader)) {
    info->streamType = 0;
    info->reserved2 = 0;
    info->unitMs = pictureMs(reader);
    info->durationMs = info->unitMs * reader->video.pictureCount;
    info->unitCount = static_cast<std::uint32_t>(reader->video.pictureCount);
  } else if ((stream == 0 && reader->kind == kReaderAudioOnly) || (stream == 1 && hasAudio(reader))) {
    info->streamType = 1;
    info->reserved2 = 0;
    info->durationMs = audioDurationMs(reader);
    info->unitMs = audioFrameMs(reader);
    info->unitCount = static_cast<std::uint32_t>(reader->audio.frameCount);
  }
  return 1;
}

int readerRead(MpegReader* reader, std::int16_t stream, std::int32_t index, ReaderData* data) {
  if (!reader) return fail(kStatusMissingReader);
  if (!data) return 1;
  if (stream == 0 && hasVideo(reader)) {
    Status status = readPicture(reader, index, data);
    return status == kOk ? 1 : fail(status);
  }
  if (stream == 1 && hasAudio(reader)) {
    if (index == 0) {
      int bits = askSampleSize();
      if (bits == 0) return 0;  // the user cancelled: no message
      reader->audioBits = static_cast<std::int16_t>(bits);
    }
    Status status = readAudio(reader, index, data);
    return status == kOk ? 1 : fail(status);
  }
  return 1;
}

int readerFreeData(MpegReader*, std::int16_t, ReaderData* data) {
  if (!data || !data->data) return 1;
  if (data->dataSize == kDecodedPictureSize) {
    memFree(static_cast<DecodedPicture*>(data->data)->bitmap);
  } else if (data->dataSize == kDecodedAudioSize) {
    auto* audio = static_cast<DecodedAudio*>(data->data);
    memFree(audio->format);
    memFree(audio->samples);
  }
  memFree(data->data);
  data->data = nullptr;
  return 1;
}

int readerEndStream(MpegReader* reader, std::int16_t stream) {
  if (!reader) return fail(kStatusMissingReader);
  if (stream == 0 && hasVideo(reader)) {
    stopConversionThread(reader);
    destroyVideoDecoder(reader->videoDecoder);
    reader->videoDecoder = nullptr;
    cacheRelease(reader->index);
  } else if (stream == 1 && hasAudio(reader)) {
    destroyAudioDecoder(reader->audioDecoder);
    reader->audioDecoder = nullptr;
  }
  return 1;
}

int readerClose(MpegReader* reader) {
  if (!reader) return fail(kStatusMissingReader);
  stopConversionThread(reader);
  bool closed = platform::fileClose(reader->file);
  reader->file = platform::kNoFile;
  destroyReaderIndex(reader->index);
  reader->index = nullptr;
  if (!closed) return fail(kStatusFileError);
  return 1;
}

}  // namespace mpeg1::decoder
