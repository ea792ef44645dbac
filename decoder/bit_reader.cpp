// The active bit reader position and the reads that go beyond single fields: start codes,
// extension and user data.
#include "decoder/bit_reader.h"

#include "common/memory.h"

namespace mpeg1::decoder {

BitReaderState activeBits;

void loadPosition(StreamInput& input) {
  activeBits.wordPos = input.wordPos;
  activeBits.wordsLeft = input.wordsLeft;
  activeBits.bitOffset = input.bitOffset;
  activeBits.input = &input;
}

void savePosition(StreamInput& input) {
  input.wordPos = activeBits.wordPos;
  input.wordsLeft = activeBits.wordsLeft;
  input.bitOffset = static_cast<std::int16_t>(activeBits.bitOffset);
}

std::int64_t bitPosition() {
  const BitReaderState& s = activeBits;
  std::int64_t word = s.input->wordBase + (s.wordPos - s.input->words);
  return word * 32 + s.bitOffset;
}

Status refillActive() {
  return activeBits.input->side == StreamSide::Video ? refillVideo() : refillAudio();
}

namespace {

// A byte-wise growing block for extension and user data. When memory runs short the bytes are
// still consumed, only not kept.
class ByteCollector {
 public:
  ~ByteCollector() { memFree(data_); }
  void append(std::uint8_t byte) {
    if (failed_) return;
    if (size_ == capacity_) {
      void* grown = data_ ? memResize(data_, capacity_ + 128) : memAlloc(128);
      if (!grown) {
        failed_ = true;
        return;
      }
      data_ = static_cast<std::uint8_t*>(grown);
      capacity_ += 128;
    }
    data_[size_++] = byte;
  }
  std::uint8_t* release(std::int32_t* size) {
    std::uint8_t* out = nullptr;
    std::int32_t count = 0;
    if (!failed_ && size_ > 0) {
      void* fitted = size_ < capacity_ ? memResize(data_, size_) : data_;
      if (fitted) {
        out = static_cast<std::uint8_t*>(fitted);
        data_ = nullptr;
        count = size_;
      }
    }
    if (size) *size = count;
    return out;
  }

 private:
  std::uint8_t* data_ = nullptr;
  std::int32_t size_ = 0;
  std::int32_t capacity_ = 0;
  bool failed_ = false;
};

}  // namespace

Status nextStartCode() {
  BitReaderState& s = activeBits;
  if (s.wordsLeft <= 2) {
    Status status = refillActive();
    if (status != kOk) return status;
  }
  if (s.bitOffset & 7) skipBits(8 - (s.bitOffset & 7));
  int zeros = 0;
  for (;;) {
    if (s.wordsLeft <= 0) return kStatusNoPictureToOutput;
    if (s.wordsLeft <= 2) {
      Status status = refillActive();
      if (status != kOk) return status;
    }
    // Whole words without a zero byte cannot hold a prefix: pass them at once, and pairs of
    // words in which no prefix begins (their last byte is not zero, so no zero is pending).
    if (s.bitOffset == 0 && zeros == 0) {
      std::uint32_t* at = s.wordPos;
      std::int32_t left = s.wordsLeft;
      while (left > 4 && noPrefixIn(at)) {
        at += 2;
        left -= 2;
      }
      s.wordPos = at;
      s.wordsLeft = left;
      while (s.wordsLeft > 3) {
        std::uint32_t w = s.wordPos[0];
        if (((w - 0x01010101u) & ~w & 0x80808080u) != 0) break;
        ++s.wordPos;
        --s.wordsLeft;
      }
    }
    std::uint32_t byte = getBits(8);
    if (byte == 0) {
      if (zeros < 2) ++zeros;
    } else if (byte == 1 && zeros == 2) {
      break;
    } else {
      zeros = 0;
    }
  }
  s.bitOffset -= 24;
  if (s.bitOffset < 0) {
    if (s.wordPos > s.input->words) {
      --s.wordPos;
      ++s.wordsLeft;
      s.bitOffset += 32;
    } else {
      s.bitOffset = 0;
    }
  }
  return kOk;
}

std::uint8_t* readDataBytes(std::int32_t* size) {
  ByteCollector bytes;
  for (;;) {
    ensureWords(2);
    if (atEnd() || peekBits(24) == 0x000001) break;
    bytes.append(static_cast<std::uint8_t>(getBits(8)));
  }
  return bytes.release(size);
}

std::uint8_t* readExtraInformation(std::int32_t* size) {
  ensureWords(2);
  if (getBits(1) == 0) {
    if (size) *size = 0;
    return nullptr;
  }
  ByteCollector bytes;
  do {
    ensureWords(2);
    if (atEnd()) break;
    bytes.append(static_cast<std::uint8_t>(getBits(8)));
  } while (getBits(1) != 0);
  return bytes.release(size);
}

}  // namespace mpeg1::decoder
