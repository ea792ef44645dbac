// The variable-length codes of MPEG-1 video, decoded by table lookup on peeked bit fields.
// Address increment, macroblock type and motion code tables are held by each decoder, copied
// from images the compiler expands; the other tables are module constants used in place.
#pragma once

#include <array>
#include <cstdint>

#include "common/status.h"
#include "decoder/bit_reader.h"
#include "dsp/transform.h"

namespace mpeg1::decoder {

struct AddressIncrementEntry {
  std::uint16_t value;  // 1..33; 34 stuffing, 35 escape, 65,535 invalid
  std::int16_t length;
};

struct MacroblockTypeEntry {
  // Each flag is 1 or 0; an invalid code has every flag 65,535 and length 0.
  std::int32_t quant, motionForward, motionBackward, pattern, intra;
  std::int16_t length;
};

struct MotionCodeEntry {
  std::int32_t value;  // -16..16; -1 with length 0 for an invalid code
  std::int16_t length;
};

struct VideoCodeTables {
  AddressIncrementEntry* addressIncrementTable = nullptr;  // 2,048, by the next 11 bits
  MacroblockTypeEntry* pTypeTable = nullptr;               // 64, by the next 6 bits
  MacroblockTypeEntry* bTypeTable = nullptr;               // 64
  MotionCodeEntry* motionCodeTable = nullptr;              // 2,048, by the next 11 bits
};

// Allocates and fills the four tables (5000 without memory, nothing then held).
Status buildVideoCodeTables(VideoCodeTables& tables);
void freeVideoCodeTables(VideoCodeTables& tables);

struct SizeEntry {
  std::int32_t value;
  std::int16_t length;
};

// A packed coefficient code: run in bits 15..10 (62 end of block, 61 escape), absolute level in
// bits 9..4, code length without the sign bit minus 1 in bits 3..0.
inline constexpr int kRunEndOfBlock = 62;
inline constexpr int kRunEscape = 61;
// What decodeCoefficient returns as the run at the end of a block (an escape may carry any run
// from 0 to 63, 61 and 62 included).
inline constexpr int kEndOfBlock = 64;

extern const std::uint8_t kIntraMacroblockQuant[4];
extern const std::array<SizeEntry, 512> kCodedBlockPatternTable;
extern const std::array<SizeEntry, 128> kDcSizeLuminanceTable;
extern const std::array<SizeEntry, 256> kDcSizeChrominanceTable;
extern const std::array<std::uint16_t, 256> kCoefficientFirstTable;
extern const std::array<std::uint16_t, 256> kCoefficientNextTable;
// 8 entries for the codes 0000 0010 xx and 0000 0011 xx, 16 for 0000 0001 xxxx, 256 for
// 0000 0000 xxxx xxxx.
extern const std::array<std::uint16_t, 8 + 16 + 256> kCoefficientLongTable;
using dsp::kZigzag;  // scan position -> raster index
extern const std::uint8_t kDefaultIntraMatrix[64];

enum PictureType : std::int16_t { kPictureI = 1, kPictureP = 2, kPictureB = 3, kPictureD = 4 };

// The sum of the increments read: 33 for every escape, then the increment that ends the code.
// An invalid code adds 65,535 and consumes nothing, which carries the address beyond the picture.
std::int32_t decodeAddressIncrement(const VideoCodeTables& tables);

struct MacroblockType {
  std::uint8_t quant, motionForward, motionBackward, pattern, intra;
};
// I, P and B pictures (D pictures have a 1-bit type that the caller reads).
MacroblockType decodeMacroblockType(const VideoCodeTables& tables, int pictureType);

inline std::int32_t decodeMotionCode(const VideoCodeTables& tables) {
  const MotionCodeEntry& e = tables.motionCodeTable[peekBits(11)];
  skipBits(e.length);
  return e.value;
}

inline std::int32_t decodeCodedBlockPattern() {
  const SizeEntry& e = kCodedBlockPatternTable[peekBits(9)];
  skipBits(e.length);
  return e.value;
}

inline std::int32_t decodeDcDifferential(bool chrominance) {
  std::uint32_t bits = peekBits(16);
  const SizeEntry& e = chrominance ? kDcSizeChrominanceTable[bits >> 8]
                                   : kDcSizeLuminanceTable[bits >> 9];
  int size = e.value;
  if (size == 0) {
    skipBits(e.length);
    return 0;
  }
  std::int32_t v = static_cast<std::int32_t>((bits >> (16 - e.length - size)) & ((1u << size) - 1));
  skipBits(e.length + size);
  return (v >> (size - 1)) ? v : v + 1 - (1 << size);
}

struct Coefficient {
  std::int32_t run;    // kEndOfBlock: end of block (nothing consumed: the caller skips its 2 bits)
  std::int32_t level;  // signed
};

// The module's active position as a bit source for decodeCoefficientFrom.
struct ActiveBits {
  std::uint32_t peek32() const { return peekBits(32); }
  void skip(int n) const { skipBits(n); }
};

// A copy of the active position for the coefficients of one block, taken only when the words a
// whole block can use are valid (see kBlockWords), so that a step to the next word needs no test
// for the end of the data: the word step is computed rather than branched on, since where a code
// crosses a word boundary is as unpredictable as the codes themselves.
struct LocalBits {
  const std::uint32_t* pos;
  std::uint32_t offset;  // 0..31
  std::uint32_t peek32() const {
    std::uint64_t pair = (std::uint64_t{pos[0]} << 32) | pos[1];
    return static_cast<std::uint32_t>((pair << offset) >> 32);
  }
  void skip(int n) {
    offset += static_cast<std::uint32_t>(n);
    pos += offset >> 5;
    offset &= 31;
  }
};

// Words one block's coefficients can reach, with the two a peek reads: 64 codes of at most
// 28 bits and the end of block, a DC differential of at most 16 bits.
inline constexpr std::int32_t kBlockWords = (64 * 28 + 2 + 16) / 32 + 3;

template <typename Bits>
inline Coefficient decodeCoefficientFrom(Bits& bits, bool firstOfBlock) {
  std::uint32_t a = bits.peek32();
  std::uint32_t code;
  if (a >= 0x04000000u) {
    code = (firstOfBlock ? kCoefficientFirstTable : kCoefficientNextTable)[a >> 24];
    int run = static_cast<int>(code >> 10);
    if (run == kRunEndOfBlock) return {kEndOfBlock, 0};
    if (run == kRunEscape) [[unlikely]] {
      int escRun = static_cast<int>((a >> 20) & 63);
      int levelByte = static_cast<int>((a >> 12) & 255);
      int level;
      if (levelByte == 0) {
        level = static_cast<int>((a >> 4) & 255);
        bits.skip(28);
      } else if (levelByte == 128) {
        level = static_cast<int>((a >> 4) & 255) - 256;
        bits.skip(28);
      } else {
        level = static_cast<std::int8_t>(levelByte);
        bits.skip(20);
      }
      return {escRun, level};
    }
  } else [[unlikely]] {
    std::uint32_t top = a >> 24;
    if (top == 2)
      code = kCoefficientLongTable[(a >> 22) & 3];
    else if (top == 3)
      code = kCoefficientLongTable[4 + ((a >> 22) & 3)];
    else if (top == 0)
      code = kCoefficientLongTable[24 + ((a >> 16) & 255)];
    else
      code = kCoefficientLongTable[8 + ((a >> 20) & 15)];
    if ((code >> 10) == kRunEndOfBlock) return {kEndOfBlock, 0};  // a code no table entry reaches
  }
  int length = static_cast<int>(code & 15) + 1;
  int level = static_cast<int>((code >> 4) & 63);
  // The sign bit follows the code: level or its negation without a branch on it.
  std::int32_t negative = -static_cast<std::int32_t>((a >> (31 - length)) & 1);
  level = (level ^ negative) - negative;
  bits.skip(length + 1);
  return {static_cast<std::int32_t>(code >> 10), level};
}

inline Coefficient decodeCoefficient(bool firstOfBlock) {
  ActiveBits bits;
  return decodeCoefficientFrom(bits, firstOfBlock);
}

}  // namespace mpeg1::decoder
