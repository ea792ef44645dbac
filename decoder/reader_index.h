// Random access for the import reader: where decoding of a long file can start over, learnt by
// the scan the reader makes at open, and the pictures kept from the last restart.
//
// A restart at an I picture gives, from that picture on, the very pictures a decode from the
// file's start gives, when the decoder starts with the state the sequence headers before it left
// (picture size, quantiser matrices) and with its output count at the picture's display number.
// The display numbers come from following, header by header, what the decoder does with each
// picture (output, held as a reference, skipped for want of references, lost when no slice
// finished it). Slice data is not read at open, so damage inside it cannot be seen there: any
// sign of damage the headers show ends the trusted part of the index, and reads beyond it decode
// forward from the last trusted restart, as a decode from the start would.
#pragma once

#include <cstdint>

#include "decoder/stream_input.h"

namespace mpeg1::decoder {

struct VideoDecoder;
struct AudioDecoder;

// One I picture where decoding can start over.
struct PictureRestart {
  InputRestart at;           // its group's sequence or group header, or its own picture header
  std::int32_t display = 0;  // its display number in a decode from the file's start
  std::int32_t state = 0;    // the last sequence header entry at or before `at`
  std::uint8_t code = 0;     // the start code at `at`: 0xB3, 0xB8 or 0x00
  std::uint8_t closedGop = 0;   // of the group header before it, as read
  std::uint8_t brokenLink = 0;
};

// A sequence header that changed what decoding depends on (the size or a matrix).
struct HeaderRestart {
  InputRestart at;
  std::int32_t intraFrom = 0;     // the entry that last changed the intra matrix
  std::int32_t nonIntraFrom = 0;  // and the non-intra one
};

inline constexpr std::int32_t kAudioRestartStride = 32;  // audio frames per restart entry

struct ReaderIndex {
  PictureRestart* pictures = nullptr;
  std::int32_t pictureCount = 0, pictureCapacity = 0;
  HeaderRestart* headers = nullptr;
  std::int32_t headerCount = 0, headerCapacity = 0;
  // Audio frame k * kAudioRestartStride starts at audio[k]; entries whose place was not known
  // have a negative skip.
  InputRestart* audio = nullptr;
  std::int32_t audioCount = 0, audioCapacity = 0;
  std::uint8_t audioUsable = 0;  // every frame has the first frame's channel count
  std::int16_t audioChannels = 0;

  // Pictures of the last restart's run, as bitmap rows of the reader's size: the display
  // numbers cacheLow..cacheHigh, number m in slot m % cacheSlots.
  std::uint8_t* cache = nullptr;
  std::int32_t cacheSlots = 0;
  std::int32_t cacheLow = 0, cacheHigh = -1;
  std::int64_t cacheImageBytes = 0;

  // Pictures the reads decoded since the open, and restarts at an entry: what the random access
  // costs, for tests and measurements.
  std::int32_t decodedPictures = 0;
  std::int32_t entryRestarts = 0;
  // The reader's video decoder began at an entry, not at the file's start.
  std::uint8_t decoderFromEntry = 0;
};

ReaderIndex* createReaderIndex();
void destroyReaderIndex(ReaderIndex* index);

// The restart for picture n: the last trusted I picture whose display number is at most n and
// above 0, or none (decode from the file's start).
const PictureRestart* pictureRestartFor(const ReaderIndex* index, std::int32_t n);

// The cache: `cacheSlot` gives the slot to fill with picture m (consecutive numbers extend the
// run, another starts a new one; the oldest leave when the slots are full); the slots are
// allocated on first use for images of `imageBytes`, and without memory there is none.
// `cacheFind` gives picture m's rows or none.
std::uint8_t* cacheSlot(ReaderIndex* index, std::int32_t m, std::int64_t imageBytes);
const std::uint8_t* cacheFind(const ReaderIndex* index, std::int32_t m);
// Forgets the pictures; `cacheRelease` also frees the slots.
void cacheRelease(ReaderIndex* index);
void cacheClear(ReaderIndex* index);

// Follows the video scan start code by start code. The active position, the scan's, is at the
// start code `code`, whose stream offset is `at`; the builder looks at the header's bits and
// leaves the position where it was. Sequence headers are reported again after their parse.
class VideoIndexBuilder {
 public:
  explicit VideoIndexBuilder(ReaderIndex* index) : index_(index) {}
  ~VideoIndexBuilder();
  VideoIndexBuilder(const VideoIndexBuilder&) = delete;
  VideoIndexBuilder& operator=(const VideoIndexBuilder&) = delete;
  void startCode(std::uint32_t code, std::int64_t at, const StreamInput& input);
  void sequenceHeaderParsed(const VideoDecoder& decoder);
  // The end of the scan: settles which entries are trusted. `streamBytes`: the video stream's
  // length; start codes behind it are the end markers the input appends.
  void finish(std::int64_t streamBytes);

 private:
  void finishPicture(std::int64_t at);
  void outputAnchor(std::int64_t at);
  void damage(std::int64_t at) {
    if (at < damageAt_) damageAt_ = at;
  }
  bool restartHere(std::int64_t at, const StreamInput& input, InputRestart* out);

  ReaderIndex* index_;
  bool failed_ = false;  // out of memory: no index
  // The decoder as the headers show it.
  bool stores_ = false, sizeRefused_ = false;
  std::int32_t storeMbWidth_ = 0, storeMbHeight_ = 0, mbHeight_ = 0;
  bool past_ = false, future_ = false;
  std::int32_t futureEntry_ = -1;  // the entry of the I picture that is the future reference
  std::int32_t outputs_ = -1;
  bool open_ = false, sliced_ = false, skipping_ = false, ended_ = false;
  std::int16_t openType_ = 0;
  std::int32_t openEntry_ = -1;
  std::int32_t lastSlice_ = 0;
  // The first sequence or group header since the last picture: where its picture's decoding
  // would start over.
  bool candidate_ = false;
  InputRestart candidateAt_;
  std::uint8_t candidateCode_ = 0;
  std::uint8_t closedGop_ = 0, brokenLink_ = 0;
  // The decoding state the last recorded sequence header left.
  std::int32_t width_ = -1, height_ = -1;
  std::uint8_t intra_[64] = {}, nonIntra_[64] = {};
  std::int64_t headerAt_ = 0;
  bool headerRestartKnown_ = false;
  // Where each entry's display number was settled, by entry; -1 while it is not.
  std::int64_t* confirmed_ = nullptr;
  std::int32_t confirmedCount_ = 0, confirmedCapacity_ = 0;
  InputRestart headerRestart_;
  std::int64_t damageAt_ = INT64_MAX;
};

// Follows the audio scan frame by frame: frame `frame` starts at stream offset `at`; `channels`
// from its header.
void audioFrameScanned(ReaderIndex* index, std::int32_t frame, std::int64_t at, int channels,
                       const StreamInput& input);

}  // namespace mpeg1::decoder
