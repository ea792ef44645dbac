// The code tables of MPEG-1 video, laid out for direct lookup. Each table is written as the list
// of its codes, as the standard prints them, and expanded at compile time: an entry covers every
// index whose leading bits are its code.
#include "decoder/video_vlc.h"

#include <array>
#include <cstring>

#include "common/memory.h"

namespace mpeg1::decoder {

namespace {

// One row of a code list. The code stays text because its leading zeros are part of it: "011" and
// "0011" are both the number 3, and only the digit count tells them apart. Codes are therefore
// handled below as a length and a value together.
struct Code {
  const char* bits;  // '0' and '1'; spaces are ignored
  int a;             // the value (run, for coefficients)
  int b;             // a second value (level, for coefficients)
};

// Counts the digits only, so the grouping spaces are free: "0001 1" has length 5. Every shift that
// places a code in a table depends on this count.
constexpr int codeLength(const char* s) {
  int n = 0;
  for (; *s; ++s)
    if (*s == '0' || *s == '1') ++n;
  return n;
}

// Reads the digits as a binary number, first digit highest. "0001 1" gives 3; its leading zeros
// are recovered only through codeLength.
constexpr std::uint32_t codeValue(const char* s) {
  std::uint32_t v = 0;
  for (; *s; ++s)
    if (*s == '0' || *s == '1') v = (v << 1) | static_cast<std::uint32_t>(*s - '0');
  return v;
}

// Calls put(index) for every index of a table of `width`-bit indices that begins with `bits`,
// the leading `skip` bits of the code being the table's own prefix (not part of the index).
template <class Put>
constexpr void forEachIndex(const char* bits, int width, int skip, Put put) {
  // The length left after the prefix must not exceed width, or the shifts below would have a
  // negative count. A new code longer than its table's index needs a wider table and a longer peek
  // where it is decoded.
  int length = codeLength(bits) - skip;
  std::uint32_t value = codeValue(bits) & ((1u << length) - 1);
  // The code is moved to the top of the index and the bits below it run through all their values.
  // With width 6, "0001 1" has value 3 and one spare bit, so first is 6 and put gets 6 and 7.
  std::uint32_t first = value << (width - length);
  for (std::uint32_t i = 0; i < (1u << (width - length)); ++i) put(first | i);
}

// ---- Table B.1: macroblock_address_increment --------------------------------------------------
constexpr Code kAddressIncrementCodes[] = {
    {"1", 1, 0},              {"011", 2, 0},            {"010", 3, 0},
    {"0011", 4, 0},           {"0010", 5, 0},           {"0001 1", 6, 0},
    {"0001 0", 7, 0},         {"0000 111", 8, 0},       {"0000 110", 9, 0},
    {"0000 1011", 10, 0},     {"0000 1010", 11, 0},     {"0000 1001", 12, 0},
    {"0000 1000", 13, 0},     {"0000 0111", 14, 0},     {"0000 0110", 15, 0},
    {"0000 0101 11", 16, 0},  {"0000 0101 10", 17, 0},  {"0000 0101 01", 18, 0},
    {"0000 0101 00", 19, 0},  {"0000 0100 11", 20, 0},  {"0000 0100 10", 21, 0},
    {"0000 0100 011", 22, 0}, {"0000 0100 010", 23, 0}, {"0000 0100 001", 24, 0},
    {"0000 0100 000", 25, 0}, {"0000 0011 111", 26, 0}, {"0000 0011 110", 27, 0},
    {"0000 0011 101", 28, 0}, {"0000 0011 100", 29, 0}, {"0000 0011 011", 30, 0},
    {"0000 0011 010", 31, 0}, {"0000 0011 001", 32, 0}, {"0000 0011 000", 33, 0},
    {"0000 0001 111", 34, 0},  // stuffing
    {"0000 0001 000", 35, 0},  // escape
};

// ---- Tables B.2b and B.2c: macroblock_type of P and B pictures --------------------------------
// a: the flags as bits quant 16, forward 8, backward 4, pattern 2, intra 1.
constexpr Code kPTypeCodes[] = {
    {"1", 0x0A, 0},     {"01", 0x02, 0},     {"001", 0x08, 0},     {"0001 1", 0x01, 0},
    {"0001 0", 0x1A, 0}, {"0000 1", 0x12, 0}, {"0000 01", 0x11, 0},
};
// Same flag bits as the P list, with backward in use: 0x1E is 16 + 8 + 4 + 2, so quant, forward,
// backward and pattern are set and intra is clear.
constexpr Code kBTypeCodes[] = {
    {"10", 0x0C, 0},     {"11", 0x0E, 0},      {"010", 0x04, 0},     {"011", 0x06, 0},
    {"0010", 0x08, 0},   {"0011", 0x0A, 0},    {"0001 1", 0x01, 0},  {"0001 0", 0x1E, 0},
    {"0000 11", 0x1A, 0}, {"0000 10", 0x16, 0}, {"0000 01", 0x11, 0},
};

// ---- Table B.4: motion_code, without its sign bit (0 positive) --------------------------------
constexpr Code kMotionCodes[] = {
    {"1", 0, 0},             {"01", 1, 0},            {"001", 2, 0},           {"0001", 3, 0},
    {"0000 11", 4, 0},       {"0000 101", 5, 0},      {"0000 100", 6, 0},      {"0000 011", 7, 0},
    {"0000 0101 1", 8, 0},   {"0000 0101 0", 9, 0},   {"0000 0100 1", 10, 0},  {"0000 0100 01", 11, 0},
    {"0000 0100 00", 12, 0}, {"0000 0011 11", 13, 0}, {"0000 0011 10", 14, 0}, {"0000 0011 01", 15, 0},
    {"0000 0011 00", 16, 0},
};

// ---- Table B.3: coded_block_pattern -----------------------------------------------------------
constexpr Code kCodedBlockPatternCodes[] = {
    {"111", 60, 0},        {"1101", 4, 0},        {"1100", 8, 0},        {"1011", 16, 0},
    {"1010", 32, 0},       {"1001 1", 12, 0},     {"1001 0", 48, 0},     {"1000 1", 20, 0},
    {"1000 0", 40, 0},     {"0111 1", 28, 0},     {"0111 0", 44, 0},     {"0110 1", 52, 0},
    {"0110 0", 56, 0},     {"0101 1", 1, 0},      {"0101 0", 61, 0},     {"0100 1", 2, 0},
    {"0100 0", 62, 0},     {"0011 11", 24, 0},    {"0011 10", 36, 0},    {"0011 01", 3, 0},
    {"0011 00", 63, 0},    {"0010 111", 5, 0},    {"0010 110", 9, 0},    {"0010 101", 17, 0},
    {"0010 100", 33, 0},   {"0010 011", 6, 0},    {"0010 010", 10, 0},   {"0010 001", 18, 0},
    {"0010 000", 34, 0},   {"0001 1111", 7, 0},   {"0001 1110", 11, 0},  {"0001 1101", 19, 0},
    {"0001 1100", 35, 0},  {"0001 1011", 13, 0},  {"0001 1010", 49, 0},  {"0001 1001", 21, 0},
    {"0001 1000", 41, 0},  {"0001 0111", 14, 0},  {"0001 0110", 50, 0},  {"0001 0101", 22, 0},
    {"0001 0100", 42, 0},  {"0001 0011", 15, 0},  {"0001 0010", 51, 0},  {"0001 0001", 23, 0},
    {"0001 0000", 43, 0},  {"0000 1111", 25, 0},  {"0000 1110", 37, 0},  {"0000 1101", 26, 0},
    {"0000 1100", 38, 0},  {"0000 1011", 29, 0},  {"0000 1010", 45, 0},  {"0000 1001", 53, 0},
    {"0000 1000", 57, 0},  {"0000 0111", 30, 0},  {"0000 0110", 46, 0},  {"0000 0101", 54, 0},
    {"0000 0100", 58, 0},  {"0000 0011 1", 31, 0}, {"0000 0011 0", 47, 0}, {"0000 0010 1", 55, 0},
    {"0000 0010 0", 59, 0}, {"0000 0001 1", 27, 0}, {"0000 0001 0", 39, 0},
    // Not an MPEG-1 code (a later standard's pattern 0): decoding goes on with no block coded.
    {"0000 0000 1", 0, 0},
};

// ---- Tables B.5a and B.5b: dct_dc_size_luminance and dct_dc_size_chrominance -------------------
constexpr Code kDcSizeLuminanceCodes[] = {
    {"100", 0, 0},   {"00", 1, 0},     {"01", 2, 0},      {"101", 3, 0},     {"110", 4, 0},
    {"1110", 5, 0},  {"1111 0", 6, 0}, {"1111 10", 7, 0}, {"1111 110", 8, 0},
};
// The longest code here has 8 bits against 7 for luminance, which is why this table is indexed by
// 8 bits and the other by 7.
constexpr Code kDcSizeChrominanceCodes[] = {
    {"00", 0, 0},     {"01", 1, 0},      {"10", 2, 0},       {"110", 3, 0},       {"1110", 4, 0},
    {"1111 0", 5, 0}, {"1111 10", 6, 0}, {"1111 110", 7, 0}, {"1111 1110", 8, 0},
};

// ---- Tables B.5c to B.5f: dct_coeff_first and dct_coeff_next, without the sign bit ------------
// Shared by both tables but for the first code: "1" is (0, 1) first in a block, "11" elsewhere.
constexpr Code kCoefficientCodes[] = {
    {"011", 1, 1},
    {"0100", 0, 2},
    {"0101", 2, 1},
    {"0010 1", 0, 3},
    {"0011 1", 3, 1},
    {"0011 0", 4, 1},
    {"0001 10", 1, 2},
    {"0001 11", 5, 1},
    {"0001 01", 6, 1},
    {"0001 00", 7, 1},
    {"0000 110", 0, 4},
    {"0000 100", 2, 2},
    {"0000 111", 8, 1},
    {"0000 101", 9, 1},
    {"0010 0110", 0, 5},
    {"0010 0001", 0, 6},
    {"0010 0101", 1, 3},
    {"0010 0100", 3, 2},
    {"0010 0111", 10, 1},
    {"0010 0011", 11, 1},
    {"0010 0010", 12, 1},
    {"0010 0000", 13, 1},
    {"0000 0010 10", 0, 7},
    {"0000 0011 00", 1, 4},
    {"0000 0010 11", 2, 3},
    {"0000 0011 11", 4, 2},
    {"0000 0010 01", 5, 2},
    {"0000 0011 10", 14, 1},
    {"0000 0011 01", 15, 1},
    {"0000 0010 00", 16, 1},
    {"0000 0001 1101", 0, 8},
    {"0000 0001 1000", 0, 9},
    {"0000 0001 0011", 0, 10},
    {"0000 0001 0000", 0, 11},
    {"0000 0001 1011", 1, 5},
    {"0000 0001 0100", 2, 4},
    {"0000 0001 1100", 3, 3},
    {"0000 0001 0010", 4, 3},
    {"0000 0001 1110", 6, 2},
    {"0000 0001 0101", 7, 2},
    {"0000 0001 0001", 8, 2},
    {"0000 0001 1111", 17, 1},
    {"0000 0001 1010", 18, 1},
    {"0000 0001 1001", 19, 1},
    {"0000 0001 0111", 20, 1},
    {"0000 0001 0110", 21, 1},
    {"0000 0000 1101 0", 0, 12},
    {"0000 0000 1100 1", 0, 13},
    {"0000 0000 1100 0", 0, 14},
    {"0000 0000 1011 1", 0, 15},
    {"0000 0000 1011 0", 1, 6},
    {"0000 0000 1010 1", 1, 7},
    {"0000 0000 1010 0", 2, 5},
    {"0000 0000 1001 1", 3, 4},
    {"0000 0000 1001 0", 5, 3},
    {"0000 0000 1000 1", 9, 2},
    {"0000 0000 1000 0", 10, 2},
    {"0000 0000 1111 1", 22, 1},
    {"0000 0000 1111 0", 23, 1},
    {"0000 0000 1110 1", 24, 1},
    {"0000 0000 1110 0", 25, 1},
    {"0000 0000 1101 1", 26, 1},
    {"0000 0000 0111 11", 0, 16},
    {"0000 0000 0111 10", 0, 17},
    {"0000 0000 0111 01", 0, 18},
    {"0000 0000 0111 00", 0, 19},
    {"0000 0000 0110 11", 0, 20},
    {"0000 0000 0110 10", 0, 21},
    {"0000 0000 0110 01", 0, 22},
    {"0000 0000 0110 00", 0, 23},
    {"0000 0000 0101 11", 0, 24},
    {"0000 0000 0101 10", 0, 25},
    {"0000 0000 0101 01", 0, 26},
    {"0000 0000 0101 00", 0, 27},
    {"0000 0000 0100 11", 0, 28},
    {"0000 0000 0100 10", 0, 29},
    {"0000 0000 0100 01", 0, 30},
    {"0000 0000 0100 00", 0, 31},
    {"0000 0000 0011 000", 0, 32},
    {"0000 0000 0010 111", 0, 33},
    {"0000 0000 0010 110", 0, 34},
    {"0000 0000 0010 101", 0, 35},
    {"0000 0000 0010 100", 0, 36},
    {"0000 0000 0010 011", 0, 37},
    {"0000 0000 0010 010", 0, 38},
    {"0000 0000 0010 001", 0, 39},
    {"0000 0000 0010 000", 0, 40},
    {"0000 0000 0011 111", 1, 8},
    {"0000 0000 0011 110", 1, 9},
    {"0000 0000 0011 101", 1, 10},
    {"0000 0000 0011 100", 1, 11},
    {"0000 0000 0011 011", 1, 12},
    {"0000 0000 0011 010", 1, 13},
    {"0000 0000 0011 001", 1, 14},
    {"0000 0000 0001 0011", 1, 15},
    {"0000 0000 0001 0010", 1, 16},
    {"0000 0000 0001 0001", 1, 17},
    {"0000 0000 0001 0000", 1, 18},
    {"0000 0000 0001 0100", 6, 3},
    {"0000 0000 0001 1010", 11, 2},
    {"0000 0000 0001 1001", 12, 2},
    {"0000 0000 0001 1000", 13, 2},
    {"0000 0000 0001 0111", 14, 2},
    {"0000 0000 0001 0110", 15, 2},
    {"0000 0000 0001 0101", 16, 2},
    {"0000 0000 0001 1111", 27, 1},
    {"0000 0000 0001 1110", 28, 1},
    {"0000 0000 0001 1101", 29, 1},
    {"0000 0000 0001 1100", 30, 1},
    {"0000 0000 0001 1011", 31, 1},
};

// Fits 16 bits only while run and level stay below 64 and length is 1 to 16. Storing length - 1
// lets the longest code, 16 bits, fit the 4-bit field as 15. Run 1, level 1, length 3 packs to
// 1024 + 16 + 2 = 1042.
constexpr std::uint16_t pack(int run, int level, int length) {
  return static_cast<std::uint16_t>((run << 10) | (level << 4) | (length - 1));
}

// Codes that no table entry reaches end the block: decoding goes on at the next macroblock.
constexpr std::uint16_t kInvalidCoefficient = pack(kRunEndOfBlock, 0, 1);

// The codes of up to `width` bits (8 or 10) by the next `width` bits.
template <int width>
constexpr std::array<std::uint16_t, (1 << width)> shortCoefficientTable(bool first) {
  std::array<std::uint16_t, (1 << width)> t{};
  // Every entry starts as an end of block, so an index that no code claims stops the block instead
  // of yielding a coefficient.
  for (auto& e : t) e = kInvalidCoefficient;
  auto put = [&](const char* bits, int run, int level) {
    std::uint16_t code = pack(run, level, codeLength(bits));
    // The index is the code without its sign bit; signedCoefficientTable adds that bit afterwards.
    forEachIndex(bits, width, 0, [&](std::uint32_t i) { t[i] = code; });
  };
  if (first) {
    // A block's first coefficient cannot be an end of block, so the single bit "1" is free to mean
    // run 0, level 1. It fills the whole upper half of the table.
    put("1", 0, 1);
  } else {
    put("11", 0, 1);
    // Later in a block "1" splits in two: "10" ends the block and "11" is run 0, level 1. Only the
    // run matters in this entry, as signedCoefficientTable drops the level and length of an end of
    // block.
    put("10", kRunEndOfBlock, kRunEndOfBlock);
  }
  put("0000 01", kRunEscape, 0);
  // Longer codes are left out, and at width 10 their indices, 0 to 7, keep the invalid entry.
  // decodeCoefficientFrom does not look there: a peek below 0x02000000 goes to the long table.
  for (const Code& c : kCoefficientCodes)
    if (codeLength(c.bits) <= width) put(c.bits, c.a, c.b);
  return t;
}

// Three sub-tables in one array, chosen by the first 8 bits of the code: entries 0 to 7, 8 to 23
// and 24 to 279. The bases and masks here must agree with kBase, kShift and kMask in
// decodeCoefficientFrom.
constexpr std::array<std::uint16_t, 8 + 16 + 256> longCoefficientTable() {
  std::array<std::uint16_t, 8 + 16 + 256> t{};
  for (auto& e : t) e = kInvalidCoefficient;
  for (const Code& c : kCoefficientCodes) {
    int length = codeLength(c.bits);
    // Codes of up to 8 bits are found in the short tables. Those kept here have at least 10 bits,
    // so the shift below is positive.
    if (length <= 8) continue;
    std::uint32_t value = codeValue(c.bits);
    // The first 8 bits of the code, which can only be 0 to 3 for the codes that get this far.
    std::uint32_t top = value >> (length - 8);
    std::uint16_t code = pack(c.a, c.b, length);
    if (top == 2 || top == 3) {
      // These codes have exactly 10 bits, so the last two complete the index without any
      // spreading: "0000 0010 10" goes to entry 2.
      t[(top - 2) * 4 + (value & 3)] = code;
    } else if (top == 1) {
      // These codes have exactly 12 bits, so the last four are the index: "0000 0001 1101" (run 0,
      // level 8) goes to 8 + 13 = 21.
      t[8 + (value & 15)] = code;
    } else {
      // Codes of 13 to 16 bits behind eight zeros, indexed by the 8 bits after the zeros. "0000
      // 0000 1101 0" leaves 11010, or 26, with three spare bits, so it fills indices 208 to 215,
      // entries 232 to 239.
      forEachIndex(c.bits, 8, 8, [&](std::uint32_t i) { t[24 + i] = code; });
    }
  }
  return t;
}

// N must be 1 << width, so that every peeked value has an entry. Indices that no code covers keep
// `invalid`, whose length decides how many bits such input consumes.
template <std::size_t N, std::size_t M>
constexpr std::array<SizeEntry, N> sizeTable(const Code (&codes)[M], int width, SizeEntry invalid) {
  std::array<SizeEntry, N> t{};
  for (auto& e : t) e = invalid;
  for (const Code& c : codes) {
    SizeEntry e{c.a, static_cast<std::int16_t>(codeLength(c.bits))};
    forEachIndex(c.bits, width, 0, [&](std::uint32_t i) { t[i] = e; });
  }
  return t;
}

constexpr std::array<AddressIncrementEntry, 2048> addressIncrementImage() {
  std::array<AddressIncrementEntry, 2048> t{};
  // Length 0 means that an invalid code consumes nothing. The value 65535 is neither 34 nor 35, so
  // decodeAddressIncrement returns on it at once.
  for (auto& e : t) e = {65535, 0};
  for (const Code& c : kAddressIncrementCodes) {
    AddressIncrementEntry e{static_cast<std::uint16_t>(c.a),
                            static_cast<std::int16_t>(codeLength(c.bits))};
    forEachIndex(c.bits, 11, 0, [&](std::uint32_t i) { t[i] = e; });
  }
  return t;
}

template <std::size_t M>
constexpr std::array<MacroblockTypeEntry, 64> typeImage(const Code (&codes)[M]) {
  std::array<MacroblockTypeEntry, 64> t{};
  // Index 0 is the only one that neither code list covers. decodeMacroblockTypeFrom narrows each
  // 65535 to 255, so a caller sees all five flags nonzero and no bits consumed.
  for (auto& e : t) e = {65535, 65535, 65535, 65535, 65535, 0};
  for (const Code& c : codes) {
    const int f = c.a;
    // The order of the shifts must follow both the flag bits of the code lists and the field order
    // of MacroblockTypeEntry. 0x1A gives quant 1, forward 1, backward 0, pattern 1, intra 0.
    MacroblockTypeEntry e{(f >> 4) & 1, (f >> 3) & 1, (f >> 2) & 1, (f >> 1) & 1, f & 1,
                          static_cast<std::int16_t>(codeLength(c.bits))};
    forEachIndex(c.bits, 6, 0, [&](std::uint32_t i) { t[i] = e; });
  }
  return t;
}

constexpr std::array<MotionCodeEntry, 2048> motionCodeImage() {
  std::array<MotionCodeEntry, 2048> t{};
  // The value -1 is also that of the real code "01" with sign bit 1; only the length, 0 here and 3
  // there, tells the two apart.
  for (auto& e : t) e = {-1, 0};
  for (const Code& c : kMotionCodes) {
    // Zero has no sign bit, so its one-bit code covers the upper half of the table directly, with
    // length 1.
    if (c.a == 0) {
      forEachIndex(c.bits, 11, 0, [&](std::uint32_t i) { t[i] = {0, 1}; });
      continue;
    }
    // The sign bit behind the code: 0 positive, 1 negative.
    const int total = codeLength(c.bits) + 1;
    // The sign bit is made part of the index and of the length, so one lookup gives the signed
    // value. The longest code has 10 bits, 11 with its sign, which just fills the index. "01" with
    // sign 1 is 011 followed by 8 spare bits: indices 768 to 1023 hold -1 with length 3.
    for (std::uint32_t sign = 0; sign < 2; ++sign) {
      const std::uint32_t first = ((codeValue(c.bits) << 1) | sign) << (11 - total);
      const MotionCodeEntry e{sign ? -c.a : c.a, static_cast<std::int16_t>(total)};
      for (std::uint32_t i = 0; i < (1u << (11 - total)); ++i) t[first | i] = e;
    }
  }
  return t;
}

// What each decoder's lookup tables start as, expanded once by the compiler.
constexpr auto kAddressIncrementImage = addressIncrementImage();
constexpr auto kPTypeImage = typeImage(kPTypeCodes);
constexpr auto kBTypeImage = typeImage(kBTypeCodes);
constexpr auto kMotionCodeImage = motionCodeImage();

// Returns a heap copy that the caller owns, to be released with memFree, or null when the
// allocation fails. The byte copy needs Entry to be trivially copyable.
template <class Entry, std::size_t N>
Entry* copyOf(const std::array<Entry, N>& image) {
  auto* t = static_cast<Entry*>(memAlloc(N * sizeof(Entry)));
  if (t) std::memcpy(t, image.data(), N * sizeof(Entry));
  return t;
}

}  // namespace

const std::uint8_t kIntraMacroblockQuant[4] = {0, 1, 0, 0};
// The codes of up to 10 bits by the next 11 bits, sign included: where the code leaves the sign
// bit inside the index, the entry carries the signed level and the length with the sign.
constexpr std::array<std::int32_t, 2048> signedCoefficientTable(bool first, bool doubled) {
  const std::array<std::uint16_t, 1024> codes = shortCoefficientTable<10>(first);
  std::array<std::int32_t, 2048> t{};
  for (std::uint32_t i = 0; i < 2048; ++i) {
    // The lowest index bit is dropped here because codes have at most 10 bits; for a code of
    // exactly 10 bits it is the sign.
    const std::uint16_t code = codes[i >> 1];
    const int run = code >> 10;
    // Only the run is stored, with length 0, because the table cannot settle how much to consume:
    // an escape takes 20 or 28 bits, and the end of block is left for the caller to skip. Invalid
    // codes carry the same run as the end of block and come through here too.
    if (run == kRunEndOfBlock || run == kRunEscape) {
      t[i] = run << 8;
      continue;
    }
    const int length = (code & 15) + 1;
    const int level = (code >> 4) & 63;
    // The sign is the bit just behind the code. A 3-bit code fills bits 10 to 8 of the index, so
    // its sign is bit 7, which is 10 - 3.
    const bool negative = ((i >> (10 - length)) & 1) != 0;
    const int value = doubled ? 2 * level + 1 : level;
    // Multiplying keeps the packing defined for negative levels, where a left shift was not before
    // C++20. The low half stays positive, so e >> 16 gives back the exact level. "011" with sign 1
    // gives -65536 + 256 + 4, read back as level -1, run 1, length 4.
    t[i] = (negative ? -value : value) * 65536 + (run << 8) + length + 1;
  }
  return t;
}

const std::array<std::int32_t, 2048> kCoefficientFirstTable = signedCoefficientTable(true, false);
const std::array<std::int32_t, 2048> kCoefficientNextTable = signedCoefficientTable(false, false);
const std::array<std::int32_t, 2048> kCoefficientFirstDoubledTable =
    signedCoefficientTable(true, true);
const std::array<std::int32_t, 2048> kCoefficientNextDoubledTable =
    signedCoefficientTable(false, true);
const std::array<std::uint16_t, 8 + 16 + 256> kCoefficientLongTable = longCoefficientTable();
// An index without a code reads as pattern 0 and consumes the full 9 bits, so decoding still moves
// forward.
const std::array<SizeEntry, 512> kCodedBlockPatternTable =
    sizeTable<512>(kCodedBlockPatternCodes, 9, SizeEntry{0, 9});
// Only 1111111 has no code here. It reads as size 0, a differential of 0, and takes 7 bits.
const std::array<SizeEntry, 128> kDcSizeLuminanceTable =
    sizeTable<128>(kDcSizeLuminanceCodes, 7, SizeEntry{0, 7});
// Likewise only 11111111 has no code, and it takes 8 bits as size 0.
const std::array<SizeEntry, 256> kDcSizeChrominanceTable =
    sizeTable<256>(kDcSizeChrominanceCodes, 8, SizeEntry{0, 8});

// In raster order, unlike a matrix sent in the bitstream, which comes in zigzag order.
const std::uint8_t kDefaultIntraMatrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34,  //
    16, 16, 22, 24, 27, 29, 34, 37,  //
    19, 22, 26, 27, 29, 34, 34, 38,  //
    22, 22, 26, 27, 29, 34, 37, 40,  //
    22, 26, 27, 29, 32, 35, 40, 48,  //
    26, 27, 29, 32, 35, 40, 48, 58,  //
    26, 27, 29, 34, 38, 46, 56, 69,  //
    27, 29, 35, 38, 46, 56, 69, 83,  //
};

// The pointers are cleared without being freed, so tables that already hold memory must go through
// freeVideoCodeTables first or that memory is lost.
Status buildVideoCodeTables(VideoCodeTables& tables) {
  tables = VideoCodeTables{};
  tables.addressIncrementTable = copyOf(kAddressIncrementImage);
  tables.pTypeTable = copyOf(kPTypeImage);
  tables.bTypeTable = copyOf(kBTypeImage);
  tables.motionCodeTable = copyOf(kMotionCodeImage);
  // All four copies are tried before this one test, so a failure of any of them takes the same
  // path and leaves every pointer null.
  if (!tables.addressIncrementTable || !tables.pTypeTable || !tables.bTypeTable ||
      !tables.motionCodeTable) {
    freeVideoCodeTables(tables);
    return kStatusNoMemory;
  }
  return kOk;
}

// After a failed build some members are null when they are passed to memFree, so it has to accept
// null. Clearing the struct lets it be built again; until then the decode functions have no tables
// to index.
void freeVideoCodeTables(VideoCodeTables& tables) {
  memFree(tables.addressIncrementTable);
  memFree(tables.pTypeTable);
  memFree(tables.bTypeTable);
  memFree(tables.motionCodeTable);
  tables = VideoCodeTables{};
}

// Increments above 33 are sent as escapes followed by a final code: one escape and then "0001 0"
// give 33 + 7 = 40. Stuffing adds nothing and only goes round the loop again.
std::int32_t decodeAddressIncrement(const VideoCodeTables& tables) {
  std::int32_t total = 0;
  for (;;) {
    // Stuffing may run on: keep the words it needs in the buffer.
    ensureWords(4);
    const AddressIncrementEntry& e = tables.addressIncrementTable[peekBits(11)];
    skipBits(e.length);
    if (e.value == 35) {
      total += 33;
    } else if (e.value != 34) {
      return total + e.value;
    }
    // Reached only after stuffing or an escape. When the data runs out there, the result is the
    // one an invalid code gives, and the loop cannot go on past the end.
    if (atEnd()) return total + 65535;
  }
}

// Runs the shared template on the module's active position, as the two functions below do. None of
// them calls ensureWords, so the bits they peek must already be in the buffer.
MacroblockType decodeMacroblockType(const VideoCodeTables& tables, int pictureType) {
  ActiveBits bits;
  return decodeMacroblockTypeFrom(bits, tables, pictureType);
}

// Returns the signed code, its sign bit already consumed; the residual bits that may follow a
// vector code are left unread.
std::int32_t decodeMotionCode(const VideoCodeTables& tables) {
  ActiveBits bits;
  return decodeMotionCodeFrom(bits, tables);
}

// Needs no VideoCodeTables, since the pattern table is a constant of this module and not a copy
// held by each decoder.
std::int32_t decodeCodedBlockPattern() {
  ActiveBits bits;
  return decodeCodedBlockPatternFrom(bits);
}

}  // namespace mpeg1::decoder
