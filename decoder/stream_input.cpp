// The demultiplexer and the refills of the decoders' word buffers.
#include "decoder/stream_input.h"

#include <climits>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/memory.h"
#include "platform/platform.h"
#include "decoder/bit_reader.h"

namespace mpeg1::decoder {

namespace {

// Room behind the `capacity` words of a buffer: an elementary stream's last chunk may deliver up
// to 12 bytes more than asked (its zero fill and end markers), the video refill appends four end
// words, and the bit reader looks at two words behind the end of the data.
constexpr std::int32_t kSlackBytes = 64;

constexpr std::uint8_t kEndMarkers[kEndMarkerBytes] = {0, 0, 0, 0, 0, 0, 1, 0xB7,
                                                       0, 0, 0, 0, 0, 0, 1, 0xB9};

inline std::uint32_t loadBigEndian(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

inline std::int32_t packetLength(const std::uint8_t* p) {
  // Lengths are taken as signed 16-bit numbers; 32,768 and more come out negative and are
  // refused as corrupt by the callers.
  return static_cast<std::int16_t>((p[0] << 8) | p[1]);
}

// A 33-bit time stamp of a packet header: 4 marker-separated parts in 5 bytes.
inline std::int64_t readTimeStamp(const std::uint8_t* p) {
  return (std::int64_t{(p[0] >> 1) & 7} << 30) | (std::int64_t{p[1]} << 22) |
         (std::int64_t{p[2] >> 1} << 15) | (std::int64_t{p[3]} << 7) | (p[4] >> 1);
}

// The demultiplexer's scan over rawBuffer: fill c, request n.
struct Scan {
  StreamInput& in;
  std::int32_t n;
  std::int32_t c = 0;

  // Moves the bytes from p to the start of rawBuffer and reads behind them. Returns false when
  // nothing new came (the file is exhausted or the request leaves no room).
  bool shiftAndRefill(std::int32_t p) {
    std::int32_t k = c - p;
    if (k < 0) k = 0;
    if (k > 0 && p > 0) std::memmove(in.rawBuffer, in.rawBuffer + p, static_cast<std::size_t>(k));
    in.rawFileOffset = k > 0 ? in.rawFileOffset + p : in.fileOffset;
    std::int32_t want = (n - k) & ~3;
    std::int32_t got = want > 0 ? readChunk(in, in.rawBuffer + k, want) : 0;
    c = k + got;
    return got > 0;
  }
};

}  // namespace

Status createStreamInput(StreamInput& input, platform::FileHandle file, std::int32_t bufferBytes,
                         StreamSide side) {
  input = StreamInput{};
  std::int32_t rounded = (bufferBytes + 3) & ~3;
  std::size_t allocBytes = static_cast<std::size_t>(rounded) + kEndMarkerBytes + kSlackBytes;
  input.words = static_cast<std::uint32_t*>(memAllocZeroed(allocBytes / 4, 4));
  input.rawBuffer = static_cast<std::uint8_t*>(memAllocZeroed(allocBytes, 1));
  if (!input.words || !input.rawBuffer) {
    destroyStreamInput(input);
    return kStatusNoMemory;
  }
  input.rawBytes = static_cast<std::int32_t>(allocBytes);
  input.capacity = (bufferBytes + 3) / 4 - 1;
  input.wordPos = input.words;
  input.file = file;
  input.side = side;
  return kOk;
}

void destroyStreamInput(StreamInput& input) {
  memFree(input.words);
  memFree(input.rawBuffer);
  input.words = nullptr;
  input.rawBuffer = nullptr;
  input.wordPos = nullptr;
  input.wordsLeft = 0;
}

std::int32_t readChunk(StreamInput& input, std::uint8_t* dest, std::int32_t n) {
  if (n <= 0) return 0;
  std::int32_t r = platform::fileRead(input.file, dest, n);
  if (r < 0) r = 0;  // a failed read counts as the end of the file
  input.lastFileBytes = r;
  input.fileOffset += r;
  if (r < n) {
    std::memset(dest + r, 0, static_cast<std::size_t>(n - r));
    r = (r & ~3) + 4;
    bool markers = input.side == StreamSide::Video || input.kind == kKindSystem;
    if (r < n && markers) {
      std::memcpy(dest + r, kEndMarkers, kEndMarkerBytes);
      r += kEndMarkerBytes;
    }
  }
  return r;
}

std::int32_t demultiplex(StreamInput& input, std::uint8_t* dest, std::int32_t n) {
  if (n <= 0 || !input.rawBuffer) return 0;
  // The raw buffer holds one request and its end markers.
  if (n > input.capacity * 4) n = input.capacity * 4;
  const std::uint8_t own = input.side == StreamSide::Video ? 0xE0 : 0xC0;
  const std::uint8_t other = input.side == StreamSide::Video ? 0xC0 : 0xE0;
  const std::int16_t ownElementary =
      input.side == StreamSide::Video ? kKindVideoElementary : kKindAudioElementary;
  const std::int16_t otherElementary =
      input.side == StreamSide::Video ? kKindAudioElementary : kKindVideoElementary;
  std::uint8_t* raw = input.rawBuffer;

  Scan s{input, n};
  std::int32_t delivered = 0;
  std::int32_t b = 0;
  if (input.leadBytes > 0 && input.leadBytes < n) {
    // A restart inside the stream: zero bytes in front keep the words aligned as they were.
    std::memset(dest, 0, static_cast<std::size_t>(input.leadBytes));
    delivered = input.leadBytes;
  }
  input.leadBytes = 0;
  while (delivered < n) {
    if (input.pendingFill != 0) {
      // The rest of a packet that the previous request cut. A rest longer than this request
      // stays pending for the next one, so no payload byte is lost.
      std::int32_t count = input.pendingCount;
      if (count > n - delivered) count = n - delivered;
      std::memcpy(dest + delivered, raw + input.pendingOffset, static_cast<std::size_t>(count));
      delivered += count;
      input.streamBytes += count;
      if (count < input.pendingCount) {
        input.pendingOffset += count;
        input.pendingCount -= count;
        return delivered;
      }
      b = input.pendingOffset + count;
      s.c = input.pendingFill;
      input.pendingOffset = input.pendingCount = input.pendingFill = 0;
    } else if (b != 0) {
      if (!s.shiftAndRefill(b)) return delivered;
      b = 0;
    } else {
      input.rawFileOffset = input.fileOffset;
      s.c = readChunk(input, raw, n);
      if (s.c == 0) return delivered;
      if (input.kind == kKindUnknown) {
        if (s.c < 4) return delivered;
        if (raw[0] == 0 && raw[1] == 0 && raw[2] == 1) {
          if (raw[3] == 0xB3)
            input.kind = kKindVideoElementary;
          else if (raw[3] == 0xBA)
            input.kind = kKindSystem;
          else
            return delivered;
        } else if (raw[0] == 0xFF && (raw[1] & 0xE0) == 0xE0) {
          // A frame header with or without its CRC: the protection bit does not decide.
          input.kind = kKindAudioElementary;
        } else {
          return delivered;
        }
      }
      if (input.kind == otherElementary) return delivered;
      if (input.kind == ownElementary) {
        // An elementary stream passes unchanged, one chunk per call.
        std::memcpy(dest, raw, static_cast<std::size_t>(s.c));
        input.streamBytes += input.lastFileBytes;
        return s.c;
      }
      if (input.kind != kKindSystem) return delivered;
    }

    while (b < s.c - 4) {
      if (raw[b] != 0 || raw[b + 1] != 0 || raw[b + 2] != 1) {
        ++b;
        continue;
      }
      std::uint8_t id = raw[b + 3];
      if (id == 0xB3 || id == 0xB9) return delivered;
      if (id == 0xBA) {
        if (b + 12 > s.c) {
          if (!s.shiftAndRefill(b)) return delivered;
          b = 0;
          if (b + 12 > s.c) return delivered;
        }
        b += 12;
        continue;
      }
      bool skipped = id == 0xBB || id == 0xBE || id == 0xBF || id == other;
      if (!skipped && id != own) {
        // Any other code: the scan goes on inside that packet's data.
        b += 4;
        continue;
      }
      if (b + 6 > s.c) {
        if (!s.shiftAndRefill(b)) return delivered;
        b = 0;
        if (b + 6 > s.c) return delivered;
      }
      const std::int64_t packetAt = input.rawFileOffset + b;
      std::int32_t length = packetLength(raw + b + 4);
      if (length < 0) return delivered;  // corrupt: the stream ends here
      if (length > input.longestPacket) input.longestPacket = length;
      std::int32_t h = b + 6;
      if (h + length > s.c) {
        s.shiftAndRefill(h);
        h = 0;
        // A packet that does not fit one request, or runs past the end of the file, is corrupt.
        if (h + length > s.c) return delivered;
      }
      if (skipped) {
        b = h + length;
        continue;
      }

      // A packet of the own stream: strip its header.
      std::int32_t end = h + length;
      while (h < end && raw[h] == 0xFF) ++h;
      if (h < end && (raw[h] & 0xC0) == 0x40) h += 2;
      bool stamped = false;
      std::int64_t pts = 0;
      if (h < end) {
        const std::int32_t flags = raw[h] & 0xF0;
        if ((flags == 0x20 || flags == 0x30) && h + 5 <= end) {
          stamped = true;
          pts = readTimeStamp(raw + h);
        }
        if (flags == 0x20)
          h += 5;
        else if (flags == 0x30)
          h += 10;
        else
          h += 1;
      }
      if (h > end) return delivered;  // the header claims more bytes than the packet holds
      std::int32_t payload = end - h;
      if (stamped && input.firstPts < 0) {
        input.firstPts = pts;
        input.firstPtsOffset = input.streamBytes;
      }
      if (PacketLog* log = input.packetLog) {
        const std::int32_t slot = log->count % PacketLog::kSize;
        log->fileOffset[slot] = packetAt;
        log->streamOffset[slot] = input.streamBytes;
        log->payload[slot] = payload;
        ++log->count;
      }
      if (delivered + payload < n) {
        std::memcpy(dest + delivered, raw + h, static_cast<std::size_t>(payload));
        delivered += payload;
        input.streamBytes += payload;
        b = end;
        continue;
      }
      std::int32_t fit = n - delivered;
      std::memcpy(dest + delivered, raw + h, static_cast<std::size_t>(fit));
      input.streamBytes += fit;
      input.pendingOffset = h + fit;
      input.pendingCount = payload - fit;
      input.pendingFill = s.c;
      return n;
    }
    if (b == 0) {
      // Fewer than five bytes in a fresh chunk: nothing more can come from the file.
      return delivered;
    }
  }
  return delivered;
}

namespace {

// Moves the words from the active position to the start of the buffer, asks the demultiplexer
// for the free part and turns the bytes into words. Returns the count of bytes that came, or -1
// when the request had no room (nothing changed then).
std::int32_t fillWords(StreamInput& in, BitReaderState& s, bool appendEndCodes,
                       std::int32_t& asked) {
  std::int32_t keep = s.wordsLeft > 0 ? s.wordsLeft : 0;
  std::int32_t from = static_cast<std::int32_t>(s.wordPos - in.words);
  asked = (in.capacity - keep) * 4;
  if (asked <= 0) return -1;
  if (from > 0 && keep > 0)
    std::memmove(in.words, s.wordPos, static_cast<std::size_t>(keep) * 4);
  in.wordBase += from;
  s.wordPos = in.words;
  s.wordsLeft = keep;

  auto* bytes = reinterpret_cast<std::uint8_t*>(in.words + keep);
  std::int32_t got = demultiplex(in, bytes, asked);
  if (got < asked) in.ended = 1;
  if (got <= 0) return 0;
  // A last partial word is completed with zero bytes rather than dropped: dropping would lose
  // stream bytes, and could turn the tail of a final end code into a picture start code.
  std::int32_t newWords = (got + 3) / 4;
  for (std::int32_t i = got; i < newWords * 4; ++i) bytes[i] = 0;
  // The bytes lie where their words go: each word is made of its own four bytes, in place.
  std::uint32_t* words = in.words + keep;
  std::int32_t i = 0;
#if defined(__SSE2__)
  // Four words at a time: the bytes of each 16-bit half swapped, then the halves.
  for (; i + 4 <= newWords; i += 4) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + i));
    x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
    x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xB1), 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(words + i), x);
  }
#endif
  for (; i < newWords; ++i) words[i] = loadBigEndian(bytes + 4 * i);
  if (appendEndCodes && in.ended) {
    std::uint32_t* tail = in.words + keep + newWords;
    tail[0] = 0;
    tail[1] = 0x000001B7;
    tail[2] = 0;
    tail[3] = 0x000001B7;
    newWords += 4;
  }
  s.wordsLeft = keep + newWords;
  return got;
}

// Zero words behind the data, where the bit reader may look.
void clearGuard(StreamInput& in, const BitReaderState& s) {
  std::uint32_t* end = s.wordPos + (s.wordsLeft > 0 ? s.wordsLeft : 0);
  std::uint32_t* limit = in.words + in.rawBytes / 4;
  for (int i = 0; i < 2 && end + i < limit; ++i) end[i] = 0;
}

}  // namespace

Status refillVideo() {
  BitReaderState& s = activeBits;
  StreamInput& in = *s.input;
  // Keep the word before the current one: the start code search may step back into it.
  bool steppedBack = false;
  if (s.wordsLeft > 0 && s.wordPos > in.words) {
    --s.wordPos;
    ++s.wordsLeft;
    steppedBack = true;
  }
  Status status = kOk;
  if (in.ended) {
    status = kStatusFileError;
  } else {
    std::int32_t asked = 0;
    std::int32_t got = fillWords(in, s, true, asked);
    if (got == 0) {
      in.ended = 1;
      status = kStatusNoPictureToOutput;
    }
    clearGuard(in, s);
  }
  if (steppedBack) {
    ++s.wordPos;
    --s.wordsLeft;
  }
  if (in.kind == kKindAudioElementary) status = kStatusAudioOnVideoSide;
  return status;
}

Status refillAudio() {
  BitReaderState& s = activeBits;
  StreamInput& in = *s.input;
  Status status = kOk;
  if (in.ended) {
    status = kStatusAudioInputEnded;
  } else {
    std::int32_t asked = 0;
    std::int32_t got = fillWords(in, s, false, asked);
    clearGuard(in, s);
    // Nothing came and nothing is left (a system stream without audio packets): the audio ended.
    if (got == 0 && s.wordsLeft <= 0) status = kStatusAudioInputEnded;
  }
  if (in.kind == kKindVideoElementary) status = kStatusAudioVideoElementary;
  return status;
}

bool restartPointOf(const StreamInput& in, std::int64_t streamOffset, InputRestart* out) {
  if (streamOffset < 0 || streamOffset >= in.streamBytes || streamOffset > INT32_MAX) return false;
  if (in.kind == kKindVideoElementary || in.kind == kKindAudioElementary) {
    // The file is the stream: restart at the word boundary before the byte.
    out->fileOffset = out->streamOffset = static_cast<std::uint32_t>(streamOffset & ~std::int64_t{3});
    out->skip = static_cast<std::int32_t>(streamOffset & 3);
    return true;
  }
  const PacketLog* log = in.packetLog;
  if (in.kind != kKindSystem || !log) return false;
  const std::int32_t kept = log->count < PacketLog::kSize ? log->count : PacketLog::kSize;
  for (std::int32_t i = 1; i <= kept; ++i) {
    const std::int32_t slot = (log->count - i) % PacketLog::kSize;
    const std::int64_t first = log->streamOffset[slot];
    if (first > streamOffset) continue;
    if (streamOffset >= first + log->payload[slot] || log->fileOffset[slot] > INT32_MAX) return false;
    out->fileOffset = static_cast<std::uint32_t>(log->fileOffset[slot]);
    out->streamOffset = static_cast<std::uint32_t>(first);
    out->skip = static_cast<std::int32_t>(streamOffset - first);
    return true;
  }
  return false;
}

Status restartStreamInput(StreamInput& in, const InputRestart& at) {
  const bool system = in.kind == kKindSystem;
  if (!system && in.kind != kKindVideoElementary && in.kind != kKindAudioElementary)
    return kStatusFileError;
  if (at.fileOffset > INT32_MAX || at.skip < 0 ||
      platform::fileSeek(in.file, static_cast<std::int32_t>(at.fileOffset),
                         platform::SeekFrom::Begin) != static_cast<std::int32_t>(at.fileOffset))
    return kStatusFileError;
  const std::int32_t lead = system ? static_cast<std::int32_t>(at.streamOffset & 3) : 0;
  in.ended = 0;
  in.pendingOffset = in.pendingCount = in.pendingFill = 0;
  in.wordPos = in.words;
  in.wordsLeft = 0;
  in.bitOffset = 0;
  in.wordBase = (std::int64_t{at.streamOffset} - lead) / 4;
  in.streamBytes = at.streamOffset;
  in.fileOffset = in.rawFileOffset = at.fileOffset;
  in.leadBytes = lead;

  loadPosition(in);
  Status status = kOk;
  for (std::int64_t left = std::int64_t{lead} + at.skip;;) {
    if (activeBits.wordsLeft <= 2 && !in.ended) {
      status = in.side == StreamSide::Video ? refillVideo() : refillAudio();
      if (status != kOk) break;
    }
    if (activeBits.wordsLeft <= 0) {
      status = kStatusFileError;  // the data ended before the place
      break;
    }
    if (left < 4) {
      skipBits(static_cast<int>(8 * left));
      break;
    }
    advanceWord();
    left -= 4;
  }
  savePosition(in);
  return status;
}

}  // namespace mpeg1::decoder
