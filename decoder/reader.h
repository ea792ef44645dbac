// The import side's handle on one MPEG-1 file. The host-interface code opens a reader on the file
// the host names, asks what it holds, reads decoded pictures one by one as packed 24-bit bitmaps
// and decoded audio frame by frame as 8- or 16-bit PCM, and closes it. Stream 0 is the video
// (video stream 0 of a system stream, or a video elementary stream), stream 1 the audio.
//
// Every operation but readerFreeData shows its own failure to the user (reportError) and
// returns 0; success is non-zero. Host thread only; one import at a time.
#pragma once

#include <cstdint>

#include "common/memory.h"
#include "platform/platform.h"

namespace mpeg1::decoder {

struct VideoDecoder;
struct AudioDecoder;
struct ReaderIndex;

struct ReaderVideoInfo {
  std::int16_t width = 0;         // horizontal_size of the last sequence header
  std::int16_t height = 0;        // vertical_size of the last sequence header
  std::int16_t pictureCount = 0;  // picture start codes in the video stream (capped at 32,767)
  std::int32_t pictureRate = 0;   // pictures per 1,000 seconds
};

struct ReaderAudioInfo {
  std::int32_t sampleRate = 0;   // Hz, of the first frame
  std::int16_t layer = 0;        // the 2-bit layer code (2: Layer II)
  std::int32_t bitRate = 0;      // bit/s, of the first frame
  std::int16_t mode = 0;         // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
  std::int32_t sampleCount = 0;  // samples per channel: frameCount x 1,152
  std::int16_t frameCount = 0;   // audio frames found (capped at 32,767)
};

// What the open-time scans learn beyond the two records above: the exact picture rate, the
// declared and measured bit rates, the pictures' types and groups, the audio frames' form, and
// the first presentation time stamp of each stream of a system stream.
struct ReaderDetails {
  std::int16_t container = 0;        // StreamKind of the file: 1 system, 2 video, 3 audio stream
  // Video.
  std::int16_t aspectRatioCode = 0;  // of the last sequence header
  std::int16_t pictureRateCode = 0;  // of the last sequence header
  std::int32_t rateNumerator = 0;    // the code's exact rate in pictures per second,
  std::int32_t rateDenominator = 0;  //   numerator / denominator (24000/1001, 25/1, ...)
  std::int32_t declaredBitRate = 0;  // bit/s of the last sequence header (104,857,200: variable)
  std::int64_t videoBytes = 0;       // bytes of the video elementary stream
  std::int32_t pictureTypes[5] = {}; // counts by picture_coding_type: [1] I, [2] P, [3] B, [4] D
  std::int32_t groupCount = 0;       // group of pictures headers
  std::int32_t longestGroup = 0;     // pictures of the longest group
  std::uint8_t videoStamped = 0;     // videoStart is known
  std::int64_t videoStart = 0;       // presentation time of picture 0, 90 kHz
  // Audio.
  std::uint8_t audioCrc = 0;         // the first frame carries a CRC
  std::uint8_t audioListed = 0;      // the standard lists the first frame's bit rate for its mode
  std::uint8_t audioStamped = 0;     // audioStart is known
  std::int64_t audioStart = 0;       // presentation time of the first audio sample, 90 kHz
  std::int64_t audioBytes = 0;       // bytes of the audio elementary stream
  // Why a file with video opened without its audio (a status of the audio scan), or 0.
  std::int16_t audioLeftOut = 0;
};

// What a file holds.
enum ReaderKind : std::int16_t {
  kReaderNothing = 0,
  kReaderVideoOnly = 2,
  kReaderAudioOnly = 3,
  kReaderVideoAndAudio = 4,
};

// The caller provides the memory, all zero, and owns it.
struct MpegReader {
  platform::FileHandle file = platform::kNoFile;
  ReaderVideoInfo video;
  ReaderAudioInfo audio;
  VideoDecoder* videoDecoder = nullptr;
  AudioDecoder* audioDecoder = nullptr;
  // Where decoding can start over, learnt at open (none when memory was short: reads then
  // decode forward from the start), and the number of the audio frame decoded last.
  ReaderIndex* index = nullptr;
  std::int32_t audioFrame = -1;
  std::int16_t kind = kReaderNothing;
  std::int16_t audioBits = 0;  // 16 after the open; 8 or 16 after the sample-size question
  ReaderDetails details;
  // Set by the caller before the open: the decoders' arithmetic (see ReaderReconstruction).
  std::int16_t reconstruction = 0;
  // Set by the caller before the open: 2 or more converts each picture on a worker thread while
  // the next picture decodes; 0 or 1 on the caller's thread. The bitmaps are the same.
  std::int16_t threads = 0;
  // The conversion thread, started by the first picture read; joined by readerEndStream(0) and
  // readerClose. `noWorkers`: none will be started (a single thread, or starting one failed).
  platform::WorkerPool* workers = nullptr;
  std::uint8_t noWorkers = 0;
};

// How the reader's decoders reconstruct. Fast is the design's own arithmetic; standard is every
// conforming decoder's (rounded dequantisation and prediction, an accurate inverse transform,
// rounded audio synthesis without bias), close to what a peer decoder shows.
enum ReaderReconstruction : std::int16_t { kReconstructionFast = 0, kReconstructionStandard = 1 };

// Records exchanged with the caller: all fields 32-bit, in this order; zeroed by the caller.
struct ReaderFileInfo {
  std::uint32_t streamCount;  // 0, 1 or 2
  std::int32_t durationMs;
  std::uint32_t scale;     // always 100
  std::uint32_t reserved;  // not written
  std::uint8_t streams;    // bit 0: video, bit 1: audio
  std::uint8_t unused[3];  // not written
};

struct ReaderStreamInfo {
  std::uint32_t streamType;  // 0 video, 1 audio
  std::uint32_t reserved1;   // not written
  std::uint32_t reserved2;   // set to 0
  std::int32_t durationMs;
  std::int32_t unitMs;       // whole milliseconds per picture or per 1,152-sample audio frame
  std::uint32_t unitCount;   // pictures or audio frames
};

inline constexpr std::int32_t kDecodedPictureSize = 48;
inline constexpr std::int32_t kDecodedAudioSize = 20;

struct ReaderData {
  std::int32_t dataSize;  // 48: data is a DecodedPicture; 20: a DecodedAudio
  void* data;
  std::int32_t startMs;     // index x unitMs
  std::int32_t durationMs;  // unitMs
};

struct DecodedPicture {
  void* bitmap;   // 40-byte bitmap information header, then the bottom-up rows
  void* palette;  // none: 24-bit pictures have no colour table
  void* bits;     // bitmap + 40
  std::uint32_t reserved1;
  std::uint32_t reserved2;
  std::int32_t right;   // width - 1
  std::int32_t bottom;  // height - 1
  std::int32_t fixed1;  // 1
  std::int32_t fixed2;  // 1
  std::int32_t fixed3;  // 1
  std::uint32_t reserved3;
  MemHandle bitmapHandle;
};

struct PcmFormat {
  std::uint16_t formatTag;  // 1: PCM
  std::uint16_t channels;
  std::uint32_t samplesPerSecond;
  std::uint32_t averageBytesPerSecond;
  std::uint16_t blockAlign;
  std::uint16_t bitsPerSample;
  std::uint16_t extraSize;  // 0
  std::uint8_t zero[6];
};

struct DecodedAudio {
  MemHandle formatHandle;
  PcmFormat* format;
  MemHandle samplesHandle;
  void* samples;            // 4,608 bytes: one frame's PCM, interleaved
  std::int32_t byteCount;   // 1,152 x channels x audioBits / 8
};

inline constexpr std::int32_t kBitmapInfoHeaderSize = 40;
inline constexpr std::int32_t kPcmBufferBytes = 4608;

static_assert(sizeof(ReaderFileInfo) == 20);
static_assert(sizeof(ReaderStreamInfo) == 24);
static_assert(sizeof(PcmFormat) == 24);
#if defined(__i386__) || defined(_M_IX86) || (defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4)
static_assert(sizeof(ReaderData) == 16);
static_assert(sizeof(DecodedPicture) == kDecodedPictureSize);
static_assert(sizeof(DecodedAudio) == kDecodedAudioSize);
#endif

// The time from picture 0 to the first audio sample in 90 kHz ticks (negative when the audio
// starts first); false when the file does not say (an elementary stream, or a stream without
// time stamps), or says an offset longer than both streams together and a minute
// more (damaged time stamps).
bool readerStartOffset(const MpegReader* reader, std::int64_t* ticks);

int readerOpen(MpegReader* reader, const char* fileName, ReaderFileInfo* info);
int readerStreamInfo(MpegReader* reader, std::int16_t stream, ReaderStreamInfo* info);
int readerRead(MpegReader* reader, std::int16_t stream, std::int32_t index, ReaderData* data);
int readerFreeData(MpegReader* reader, std::int16_t stream, ReaderData* data);
int readerEndStream(MpegReader* reader, std::int16_t stream);
int readerClose(MpegReader* reader);

// The sample-size question asked before audio index 0 is read: the hook answers 8, 16, or 0 for
// cancel. With no hook installed the answer is the pre-checked 16 bits. Module-wide.
void setSampleSizeQuestion(int (*ask)(void* context), void* context);

}  // namespace mpeg1::decoder
