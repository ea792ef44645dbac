// The reader's random-access index and picture cache.
#include "decoder/reader_index.h"

#include <cstring>
#include <new>

#include "common/memory.h"
#include "decoder/bit_reader.h"
#include "decoder/video_decoder.h"

namespace mpeg1::decoder {

namespace {

constexpr std::uint32_t kPictureCode = 0x00000100;
constexpr std::uint32_t kSliceFirst = 0x00000101;
constexpr std::uint32_t kSliceLast = 0x000001AF;
constexpr std::uint32_t kUserData = 0x000001B2;
constexpr std::uint32_t kSequenceHeader = 0x000001B3;
constexpr std::uint32_t kSequenceError = 0x000001B4;
constexpr std::uint32_t kExtension = 0x000001B5;
constexpr std::uint32_t kSequenceEnd = 0x000001B7;
constexpr std::uint32_t kGroup = 0x000001B8;

// The decoder counts at most this many outputs.
constexpr std::int32_t kMaxOutput = 32767;
// Packets longer than this might not fit a request of the demultiplexer that follows a restart
// (whose first request is up to three bytes shorter, and whose later ones are cut elsewhere)
// while they fit the one of a decode from the start, or the other way round.
constexpr std::int32_t kSafePacketLength = 31000;
// The most memory the picture cache takes, and the most pictures it keeps.
constexpr std::int64_t kCacheBudget = 32 << 20;
constexpr std::int32_t kCacheMostSlots = 64;

// Appends one zeroed element to a growing array; false without memory.
template <typename T>
bool append(T*& items, std::int32_t& count, std::int32_t& capacity, const T& item) {
  if (count == capacity) {
    const std::int32_t grown = capacity < 16 ? 16 : capacity * 2;
    void* fresh = items ? memResize(items, static_cast<std::size_t>(grown) * sizeof(T))
                        : memAlloc(static_cast<std::size_t>(grown) * sizeof(T));
    if (!fresh) return false;
    items = static_cast<T*>(fresh);
    capacity = grown;
  }
  new (items + count) T(item);
  ++count;
  return true;
}

}  // namespace

ReaderIndex* createReaderIndex() {
  void* memory = memAllocZeroed(1, sizeof(ReaderIndex));
  return memory ? new (memory) ReaderIndex{} : nullptr;
}

void destroyReaderIndex(ReaderIndex* index) {
  if (!index) return;
  memFree(index->pictures);
  memFree(index->headers);
  memFree(index->audio);
  memFree(index->cache);
  memFree(index);
}

const PictureRestart* pictureRestartFor(const ReaderIndex* index, std::int32_t n) {
  if (!index || index->pictureCount == 0) return nullptr;
  // The entries are in display order: the last one at or before n.
  std::int32_t lo = 0, hi = index->pictureCount;
  while (lo < hi) {
    const std::int32_t mid = lo + (hi - lo) / 2;
    if (index->pictures[mid].display <= n)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == 0) return nullptr;
  const PictureRestart* entry = &index->pictures[lo - 1];
  return entry->display > 0 ? entry : nullptr;
}

// ---- The picture cache ----------------------------------------------------------------------

std::uint8_t* cacheSlot(ReaderIndex* index, std::int32_t m, std::int64_t imageBytes) {
  if (!index || m < 0 || imageBytes <= 0) return nullptr;
  if (!index->cache || index->cacheImageBytes != imageBytes) {
    memFree(index->cache);
    index->cache = nullptr;
    index->cacheSlots = 0;
    cacheClear(index);
    std::int64_t slots = kCacheBudget / imageBytes;
    if (slots > kCacheMostSlots) slots = kCacheMostSlots;
    if (slots < 1) return nullptr;
    index->cache = static_cast<std::uint8_t*>(memAlloc(static_cast<std::size_t>(slots * imageBytes)));
    if (!index->cache) return nullptr;
    index->cacheSlots = static_cast<std::int32_t>(slots);
    index->cacheImageBytes = imageBytes;
  }
  if (m == index->cacheHigh + 1 && index->cacheHigh >= index->cacheLow) {
    index->cacheHigh = m;
    if (index->cacheHigh - index->cacheLow >= index->cacheSlots) ++index->cacheLow;
  } else if (m < index->cacheLow || m > index->cacheHigh) {
    index->cacheLow = index->cacheHigh = m;
  }
  return index->cache + (m % index->cacheSlots) * imageBytes;
}

void cacheRelease(ReaderIndex* index) {
  if (!index) return;
  memFree(index->cache);
  index->cache = nullptr;
  index->cacheSlots = 0;
  cacheClear(index);
}

const std::uint8_t* cacheFind(const ReaderIndex* index, std::int32_t m) {
  if (!index || !index->cache || m < index->cacheLow || m > index->cacheHigh) return nullptr;
  return index->cache + (m % index->cacheSlots) * index->cacheImageBytes;
}

void cacheClear(ReaderIndex* index) {
  if (!index) return;
  index->cacheLow = 0;
  index->cacheHigh = -1;
}

// ---- The video scan -------------------------------------------------------------------------

VideoIndexBuilder::~VideoIndexBuilder() { memFree(confirmed_); }

bool VideoIndexBuilder::restartHere(std::int64_t at, const StreamInput& input, InputRestart* out) {
  return restartPointOf(input, at, out);
}

void VideoIndexBuilder::finishPicture(std::int64_t at) {
  open_ = sliced_ = false;
  if (openType_ != kPictureI && openType_ != kPictureP) {
    if (outputs_ < kMaxOutput) ++outputs_;
    return;
  }
  if (future_) {
    past_ = true;
    outputAnchor(at);
  }
  future_ = true;
  futureEntry_ = openEntry_;
}

// The future reference picture is output: the next number is its display number.
void VideoIndexBuilder::outputAnchor(std::int64_t at) {
  if (outputs_ < kMaxOutput) ++outputs_;
  if (futureEntry_ >= 0) {
    index_->pictures[futureEntry_].display = outputs_;
    confirmed_[futureEntry_] = at;
  }
  futureEntry_ = -1;
}

void VideoIndexBuilder::startCode(std::uint32_t code, std::int64_t at, const StreamInput& input) {
  if (failed_ || ended_) return;
  if (input.longestPacket > kSafePacketLength) damage(at);
  const bool slice = code >= kSliceFirst && code <= kSliceLast;
  if (slice) {
    if (skipping_) return;
    const std::int32_t row = static_cast<std::int32_t>(code & 0xFF);
    // A slice outside the picture, one going back up, or one of no picture are damage: the
    // decoder drops the rest of such a slice, and with it the picture when it was the last.
    if (!open_ || row > mbHeight_ || row < lastSlice_) damage(at);
    lastSlice_ = row;
    if (open_) sliced_ = true;
    return;
  }
  // Any other start code ends a picture whose slices have begun.
  if (open_ && sliced_) finishPicture(at);

  if (code == kSequenceEnd) {
    // The decoder stops here for good, putting out its last reference picture again and again.
    if (future_) outputAnchor(at);
    ended_ = true;
    return;
  }
  if (code == kSequenceHeader || code == kGroup) {
    if (skipping_) skipping_ = false;
    if (code == kSequenceHeader) {
      // A picture still waiting for its first slice is dropped.
      open_ = false;
      headerAt_ = at;
      headerRestartKnown_ = restartHere(at, input, &headerRestart_);
    } else {
      // closed_gop and broken_link: the last two of the 27 bits behind the start code.
      ensureWords(4);
      const BitReaderState saved = activeBits;
      skipWord();
      const std::uint32_t bits = getBits(27);
      activeBits = saved;
      closedGop_ = (bits >> 1) & 1;
      brokenLink_ = bits & 1;
    }
    if (!candidate_) {
      candidate_ = restartHere(at, input, &candidateAt_);
      candidateCode_ = static_cast<std::uint8_t>(code & 0xFF);
      if (!candidate_) candidateCode_ = 0;
    }
    return;
  }
  if (code != kPictureCode) {
    if (skipping_) return;
    if (code == kSequenceError || (code >= 0x000001B0 && code != kUserData && code != kExtension &&
                                   code <= 0x000001B6))
      damage(at);
    return;
  }

  // A picture header: what the decoder's parse makes of it.
  open_ = false;  // one still waiting for its first slice is dropped
  skipping_ = false;
  lastSlice_ = 0;
  ensureWords(4);
  const BitReaderState saved = activeBits;
  skipWord();
  getBits(10);  // temporal_reference
  const std::int16_t type = static_cast<std::int16_t>(getBits(3));
  getBits(16);  // vbv_delay
  const std::uint32_t forward = getBits(4) & 7;
  const std::uint32_t backward = getBits(4) & 7;
  activeBits = saved;

  bool decodable = stores_ && !sizeRefused_;
  switch (type) {
    case kPictureI:
    case kPictureD:
      break;
    case kPictureP:
      decodable = decodable && future_ && forward != 0;
      break;
    case kPictureB:
      decodable = decodable && past_ && future_ && forward != 0 && backward != 0;
      break;
    default:
      decodable = false;
      damage(at);
  }
  const bool hadCandidate = candidate_;
  candidate_ = false;
  if (!decodable) {
    skipping_ = true;
    return;
  }
  open_ = true;
  openType_ = type;
  openEntry_ = -1;
  if (type != kPictureI) return;
  PictureRestart entry;
  entry.code = hadCandidate ? candidateCode_ : 0;
  if (hadCandidate) {
    entry.at = candidateAt_;
  } else if (!restartHere(at, input, &entry.at)) {
    return;
  }
  entry.state = index_->headerCount - 1;
  entry.closedGop = closedGop_;
  entry.brokenLink = brokenLink_;
  entry.display = -1;
  const std::int64_t unsettled = -1;
  if (!append(index_->pictures, index_->pictureCount, index_->pictureCapacity, entry) ||
      !append(confirmed_, confirmedCount_, confirmedCapacity_, unsettled)) {
    failed_ = true;
    return;
  }
  openEntry_ = index_->pictureCount - 1;
}

void VideoIndexBuilder::sequenceHeaderParsed(const VideoDecoder& d) {
  if (failed_ || ended_) return;
  mbHeight_ = d.mbHeight;
  if (!stores_) {
    stores_ = true;
    storeMbWidth_ = d.mbWidth;
    storeMbHeight_ = d.mbHeight;
  }
  sizeRefused_ = d.mbWidth > storeMbWidth_ || d.mbHeight > storeMbHeight_;
  const bool first = index_->headerCount == 0;
  const bool intraChanged = first || std::memcmp(intra_, d.intraMatrix, 64) != 0;
  const bool nonIntraChanged = first || std::memcmp(nonIntra_, d.nonIntraMatrix, 64) != 0;
  if (!first && !intraChanged && !nonIntraChanged && width_ == d.horizontalSize &&
      height_ == d.verticalSize)
    return;
  if (!headerRestartKnown_) {
    // A header whose place is not known cannot be replayed: no restart after it is trusted.
    damage(headerAt_);
    if (first) failed_ = true;
    return;
  }
  HeaderRestart entry;
  entry.at = headerRestart_;
  const std::int32_t self = index_->headerCount;
  entry.intraFrom = intraChanged ? self : index_->headers[self - 1].intraFrom;
  entry.nonIntraFrom = nonIntraChanged ? self : index_->headers[self - 1].nonIntraFrom;
  if (!append(index_->headers, index_->headerCount, index_->headerCapacity, entry)) {
    failed_ = true;
    return;
  }
  width_ = d.horizontalSize;
  height_ = d.verticalSize;
  std::memcpy(intra_, d.intraMatrix, 64);
  std::memcpy(nonIntra_, d.nonIntraMatrix, 64);
}

void VideoIndexBuilder::finish(std::int64_t streamBytes) {
  if (!ended_ && future_) outputAnchor(streamBytes);
  if (failed_) {
    index_->pictureCount = 0;
    index_->headerCount = 0;
    return;
  }
  // Trusted: settled by a start code inside the stream (not one of the end markers behind it,
  // where a cut picture may or may not have been finished) and before any sign of damage.
  std::int32_t kept = 0;
  for (std::int32_t i = 0; i < index_->pictureCount; ++i) {
    const PictureRestart& e = index_->pictures[i];
    const std::int64_t at = confirmed_[i];
    const bool settled = e.display >= 0 && e.display < kMaxOutput && at >= 0 &&
                         at + 4 <= streamBytes && at < damageAt_ && e.state >= 0;
    if (settled) index_->pictures[kept++] = e;
  }
  index_->pictureCount = kept;
}

// ---- The audio scan -------------------------------------------------------------------------

void audioFrameScanned(ReaderIndex* index, std::int32_t frame, std::int64_t at, int channels,
                       const StreamInput& input) {
  if (!index) return;
  if (frame == 0) {
    index->audioChannels = static_cast<std::int16_t>(channels);
    index->audioUsable = 1;
  } else if (channels != index->audioChannels) {
    // The synthesis of a channel that a frame lacks keeps its history from further back than a
    // restart replays.
    index->audioUsable = 0;
  }
  if (frame % kAudioRestartStride != 0 || !index->audioUsable) return;
  InputRestart place;
  if (!restartPointOf(input, at, &place)) place.skip = -1;
  if (frame / kAudioRestartStride != index->audioCount) return;
  if (!append(index->audio, index->audioCount, index->audioCapacity, place)) index->audioUsable = 0;
}

}  // namespace mpeg1::decoder
