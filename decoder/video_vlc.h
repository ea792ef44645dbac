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
// The codes of up to 10 bits (and the escape and end of block) by the next 11 bits, for the first
// coefficient of a non-intra block and for the others: the signed level in bits 31..16, the run in
// bits 15..8 (kRunEndOfBlock or kRunEscape with the rest 0), the code's length with its sign bit
// in bits 7..0.
extern const std::array<std::int32_t, 2048> kCoefficientFirstTable;
extern const std::array<std::int32_t, 2048> kCoefficientNextTable;
// The same with the level doubled and moved one away from zero (2 level + 1 above zero, 2 level - 1
// below it): what the fast arithmetic's non-intra dequantisation multiplies.
extern const std::array<std::int32_t, 2048> kCoefficientFirstDoubledTable;
extern const std::array<std::int32_t, 2048> kCoefficientNextDoubledTable;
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
std::int32_t decodeMotionCode(const VideoCodeTables& tables);
std::int32_t decodeCodedBlockPattern();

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
  std::int32_t level;  // signed; doubled (see kCoefficientNextDoubledTable) where asked for
  std::int32_t sign = 0;  // -1 where the level is negative, else 0
};

// 2 level + 1 above zero, 2 level - 1 at and below it.
inline std::int32_t doubledLevel(std::int32_t level) {
  return 2 * level + 1 - 2 * static_cast<std::int32_t>(level <= 0);
}

// The module's active position as a bit source for decodeCoefficientFrom.
struct ActiveBits {
  std::uint32_t peek32() const { return peekBits(32); }
  void skip(int n) const { skipBits(n); }
};

// The active position taken into registers for the coefficients of one block: the next bits
// left-aligned in a 64-bit window, topped up by a word whenever fewer than 32 are left, so that
// the next code's bits are a shift of the window rather than a load from the data behind a
// computed word position. Taken only when the words a whole block can use are valid (see
// kBlockWords), so that no step needs a test for the end of the data. (A top-up by masks in place
// of the branch measured slower.)
struct WindowBits {
  std::uint64_t window;       // the next `valid` bits from the top, zeros below them
  std::int32_t valid;         // 32..63 between codes
  const std::uint32_t* next;  // the first word not yet in the window

  WindowBits(const std::uint32_t* pos, std::int32_t offset)
      : window(((std::uint64_t{pos[0]} << 32) | pos[1]) << offset), valid(64 - offset),
        next(pos + 2) {}
  std::uint32_t peek32() const { return static_cast<std::uint32_t>(window >> 32); }
  // n is at most 28, so at least 4 bits stay and the word fills below them.
  void skip(int n) {
    window <<= n;
    valid -= n;
    if (valid < 32) {
      window |= std::uint64_t{*next} << (32 - valid);
      ++next;
      valid += 32;
    }
  }
  // The word holding the next unread bit and the bits of it already read.
  const std::uint32_t* position(std::int32_t& offset) const {
    const std::int32_t behind = valid;  // bits loaded but not read
    offset = (32 - (behind & 31)) & 31;
    return next - (behind + 31) / 32;
  }
};

// Takes the window's position back into the active position, whose words it was made from.
inline void leaveWindow(const WindowBits& bits) {
  BitReaderState& s = activeBits;
  std::int32_t offset;
  const std::uint32_t* pos = bits.position(offset);
  s.wordsLeft -= static_cast<std::int32_t>(pos - s.wordPos);
  s.wordPos = const_cast<std::uint32_t*>(pos);
  s.bitOffset = offset;
}

// The macroblock layer's codes from either bit source. n is 1..28.
template <typename Bits>
inline std::uint32_t readBitsFrom(Bits& bits, int n) {
  const std::uint32_t v = bits.peek32() >> (32 - n);
  bits.skip(n);
  return v;
}

template <typename Bits>
inline MacroblockType decodeMacroblockTypeFrom(Bits& bits, const VideoCodeTables& tables,
                                               int pictureType) {
  if (pictureType == kPictureI) {
    const std::uint32_t index = bits.peek32() >> 30;
    const std::uint8_t quant = kIntraMacroblockQuant[index];
    if (index != 0) bits.skip(quant + 1);
    return {quant, 0, 0, 0, 1};
  }
  const MacroblockTypeEntry* table = pictureType == kPictureB ? tables.bTypeTable : tables.pTypeTable;
  const MacroblockTypeEntry& e = table[bits.peek32() >> 26];
  bits.skip(e.length);
  return {static_cast<std::uint8_t>(e.quant), static_cast<std::uint8_t>(e.motionForward),
          static_cast<std::uint8_t>(e.motionBackward), static_cast<std::uint8_t>(e.pattern),
          static_cast<std::uint8_t>(e.intra)};
}

template <typename Bits>
inline std::int32_t decodeMotionCodeFrom(Bits& bits, const VideoCodeTables& tables) {
  const MotionCodeEntry& e = tables.motionCodeTable[bits.peek32() >> 21];
  bits.skip(e.length);
  return e.value;
}

template <typename Bits>
inline std::int32_t decodeCodedBlockPatternFrom(Bits& bits) {
  const SizeEntry& e = kCodedBlockPatternTable[bits.peek32() >> 23];
  bits.skip(e.length);
  return e.value;
}

// Words the macroblock header after the address increment can reach: a type of up to 6 bits, a
// scale of 5, two vectors of two codes of up to 11 bits and r of up to 6 each, a pattern of up
// to 9 (88 bits) from a position up to 31 bits into its word, and the window's reads, up to 63
// bits ahead. With words to spare.
inline constexpr std::int32_t kMacroblockHeaderWords = (31 + 88 + 63) / 32 + 3;

// Words one block's coefficients can reach: at most 65 codes of at most 28 bits (a damaged
// non-intra block stops on the code that carries it past the last position; the DC differential
// is read before the window is taken) from a position up to 31 bits into its word, and the
// window's reads, which run up to 63 bits ahead of the last bit read. With words to spare.
inline constexpr std::int32_t kBlockWords = (31 + 65 * 28 + 63) / 32 + 2;

// The next coefficient; with `Doubled` its level comes as doubledLevel(level) (the sign is the
// level's, which a level of 0, from damaged data only, keeps apart from -1).
template <bool Doubled = false, typename Bits>
inline Coefficient decodeCoefficientFrom(Bits& bits, bool firstOfBlock) {
  std::uint32_t a = bits.peek32();
  std::uint32_t code;
  auto result = [](std::int32_t run, std::int32_t level) -> Coefficient {
    return {run, Doubled ? doubledLevel(level) : level, level >> 31};
  };
  if (a >= 0x02000000u) [[likely]] {
    const std::int32_t e =
        (Doubled ? (firstOfBlock ? kCoefficientFirstDoubledTable : kCoefficientNextDoubledTable)
                 : (firstOfBlock ? kCoefficientFirstTable : kCoefficientNextTable))[a >> 21];
    const int run = (e >> 8) & 255;
    if (run >= kRunEscape) [[unlikely]] {
      if (run == kRunEndOfBlock) return {kEndOfBlock, 0};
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
      return result(escRun, level);
    }
    bits.skip(e & 255);
    return {run, e >> 16, e >> 31};
  }
  // The codes' leading zeros pick the part of the long table without a branch (their direction
  // is as unpredictable as the codes): 7 for 0000 0001 xxxx (entries 8-23), 8 or more for
  // 0000 0000 xxxx xxxx (24-279; all zeros among them). (6, 0000 001x xx, entries 0-7, is read
  // from the 11-bit tables above.)
  const int zeros = __builtin_clz(a | 1);
  const int part = (zeros < 8 ? zeros : 8) - 6;
  static constexpr std::uint8_t kShift[3] = {22, 20, 16};
  static constexpr std::uint16_t kMask[3] = {7, 15, 255};
  static constexpr std::uint16_t kBase[3] = {0, 8, 24};
  code = kCoefficientLongTable[kBase[part] + ((a >> kShift[part]) & kMask[part])];
  if ((code >> 10) == kRunEndOfBlock) return {kEndOfBlock, 0};  // a code no table entry reaches
  int length = static_cast<int>(code & 15) + 1;
  int level = static_cast<int>((code >> 4) & 63);
  // The sign bit follows the code: level or its negation without a branch on it.
  std::int32_t negative = -static_cast<std::int32_t>((a >> (31 - length)) & 1);
  level = (level ^ negative) - negative;
  bits.skip(length + 1);
  return result(static_cast<std::int32_t>(code >> 10), level);
}

inline Coefficient decodeCoefficient(bool firstOfBlock) {
  ActiveBits bits;
  return decodeCoefficientFrom(bits, firstOfBlock);
}

}  // namespace mpeg1::decoder
