// The import decoders' input: a buffer of 32-bit words filled on demand by a demultiplexer that
// reads the file in large chunks and passes on the bytes of one elementary stream only. The video
// decoder's input takes video stream 0 (id E0) of a system stream or a whole video elementary
// stream; the audio decoder's takes audio stream 0 (id C0) or a whole audio elementary stream.
#pragma once

#include <cstdint>

#include "common/status.h"
#include "platform/platform.h"

namespace mpeg1::decoder {

enum class StreamSide : std::uint8_t { Video = 0, Audio = 1 };

// What the first chunk of the file turned out to be.
enum StreamKind : std::int16_t {
  kKindUnknown = 0,
  kKindSystem = 1,
  kKindVideoElementary = 2,
  kKindAudioElementary = 3,
};

// The bytes both decoders' inputs are created with.
inline constexpr std::int32_t kInputBufferBytes = 32000;
// Bytes behind the last of `capacity` words that take the end markers of the last refill, and
// the zero guard words behind the valid data that the bit reader may look at.
inline constexpr std::int32_t kEndMarkerBytes = 16;
inline constexpr std::int32_t kGuardWords = 4;

struct StreamInput {
  // The saved bit reader position (see bit_reader.h); loaded into the active position by a
  // decoding call and stored back before it returns.
  std::int16_t bitOffset = 0;
  std::uint32_t* wordPos = nullptr;
  std::int32_t wordsLeft = 0;
  std::uint32_t* words = nullptr;
  std::int32_t capacity = 0;  // words one refill may fill: (bytes + 3) / 4 - 1
  std::uint8_t ended = 0;     // a file read came up short
  StreamSide side = StreamSide::Video;
  platform::FileHandle file = platform::kNoFile;
  std::int16_t kind = kKindUnknown;
  std::uint8_t* rawBuffer = nullptr;
  std::int32_t rawBytes = 0;  // allocated bytes of rawBuffer
  // The undelivered rest of a packet of the own stream, cut by the size of a request.
  std::int32_t pendingOffset = 0;
  std::int32_t pendingCount = 0;
  std::int32_t pendingFill = 0;  // non-zero: a rest is pending
  // Stream word index of words[0]: lets the bit reader tell absolute bit positions across
  // refills, which move the data to the front of the buffer.
  std::int64_t wordBase = 0;
  // What the reader's scan learns on the way, without changing a byte delivered: the bytes of
  // the own stream delivered so far (the file's bytes for an elementary stream), the first
  // presentation time stamp of the own stream (90 kHz, -1 when none came) and the stream offset
  // of the first payload byte of the packet it stamps.
  std::int64_t streamBytes = 0;
  std::int64_t firstPts = -1;
  std::int64_t firstPtsOffset = 0;
  std::int32_t lastFileBytes = 0;  // bytes the last readChunk took from the file
  // Positions, for restarting the input elsewhere (see restartStreamInput): the file offset of
  // the next read and of rawBuffer[0], zero bytes the next delivery begins with (they keep the
  // words aligned as they were when the input started at the file's beginning), and the longest
  // packet length met, whose fit in one request depends on the request's size.
  std::int64_t fileOffset = 0;
  std::int64_t rawFileOffset = 0;
  std::int32_t leadBytes = 0;
  std::int32_t longestPacket = 0;
  // Where the packets of the own stream came from, while the reader's scan keeps a log; none
  // otherwise.
  struct PacketLog* packetLog = nullptr;
};

// A place where an input can start over as if it had read the file from its beginning: the file
// offset the demultiplexer reads from (a packet of the own stream in a system stream, a word
// boundary in an elementary stream), the own-stream offset of the first byte delivered from
// there, and how many own-stream bytes to pass over to reach the start code wanted (negative:
// no place known). Files are positioned by 31-bit offsets, so 32 bits hold both offsets.
struct InputRestart {
  std::uint32_t fileOffset = 0;
  std::uint32_t streamOffset = 0;
  std::int32_t skip = 0;
};

// The recent packets of the own stream of a system stream: the file offset of each packet's
// start code and the stream offset of its first payload byte, newest last, as a ring.
struct PacketLog {
  static constexpr std::int32_t kSize = 1024;
  std::int64_t fileOffset[kSize];
  std::int64_t streamOffset[kSize];
  std::int32_t payload[kSize];
  std::int32_t count;  // packets logged in all; the last kSize of them are kept
};

// The restart point of the own-stream byte at `streamOffset`: false when it is not among the
// bytes the input has delivered (or, in a system stream, its packet has left the log), or lies
// beyond the offsets a file can be positioned at.
bool restartPointOf(const StreamInput& input, std::int64_t streamOffset, InputRestart* out);

// Positions the input at `at` with a cleared buffer and the active bit reader position on the
// start code there (the position is loaded, then saved into the input). The input's kind must
// be known already. 2000 when the file cannot be positioned or ends before the place.
Status restartStreamInput(StreamInput& input, const InputRestart& at);

// Allocates both buffers for `bufferBytes` (32,000 in both decoders) and sets the input up at
// the start of `file`. 5000 without memory (nothing is then held).
Status createStreamInput(StreamInput& input, platform::FileHandle file, std::int32_t bufferBytes,
                         StreamSide side);
// Frees both buffers; safe on an input that was never created or already destroyed.
void destroyStreamInput(StreamInput& input);

// Reads up to n bytes (a multiple of 4) of the file into `dest` (inside rawBuffer). A short read
// is zero-filled up to the next multiple of four, and while still short of n the 16 end-marker
// bytes (a sequence end code and an end code, each behind four zero bytes) follow: always on the
// video side, on the audio side only in a system stream. Returns the bytes made available.
std::int32_t readChunk(StreamInput& input, std::uint8_t* dest, std::int32_t n);

// Delivers up to n bytes of the own elementary stream into `dest`; returns the count delivered.
// Decides the input's kind on the first chunk of the file: a pack start code, a sequence header
// code, or an MPEG audio sync word (11 set bits, with or without a CRC; the audio decoder
// refuses the layers and versions it does not read).
std::int32_t demultiplex(StreamInput& input, std::uint8_t* dest, std::int32_t n);

// The refills work on the bit reader's active position, which must belong to an input of the
// matching side (loaded with loadPosition). Video: 0, 2000 (the end had been reached before),
// 2001 (no byte came), 2003 (an audio elementary stream). Audio: 0, 8010 (the end had been
// reached before), 8009 (a video elementary stream).
Status refillVideo();
Status refillAudio();

}  // namespace mpeg1::decoder
