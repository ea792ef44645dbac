#include "audioenc/allocation.h"

namespace mpeg1::audioenc {
namespace {

// The step-count rows of the Layer II allocation tables, indexed by allocation code.
constexpr std::uint16_t kRowLow[16] = {0,   3,    7,    15,   31,   63,    127,   255,
                                       511, 1023, 2047, 4095, 8191, 16383, 32767, 65535};
constexpr std::uint16_t kRowMid[16] = {0,   3,   5,   7,    9,    15,   31,   63,
                                       127, 255, 511, 1023, 2047, 4095, 8191, 65535};
constexpr std::uint16_t kRowHigh[16] = {0, 3, 5, 7, 9, 15, 31, 65535};
constexpr std::uint16_t kRowTop[16] = {0, 3, 5, 65535};
constexpr std::uint16_t kRowNarrowLow[16] = {0,   3,   5,    9,    15,   31,   63,    127,
                                             255, 511, 1023, 2047, 4095, 8191, 16383, 32767};
constexpr std::uint16_t kRowNarrow[16] = {0, 3, 5, 9, 15, 31, 63, 127};

// Tables a and b: subbands 0-2, 3-10, 11-22 and from 23 on; a stops at 27 subbands, b at 30.
constexpr AllocationTable makeWideTable(char name, int sblimit) {
  AllocationTable t{};
  t.name = name;
  t.sblimit = sblimit;
  for (int sb = 0; sb < sblimit; ++sb) {
    if (sb < 3) {
      t.nbal[sb] = 4;
      t.steps[sb] = kRowLow;
    } else if (sb < 11) {
      t.nbal[sb] = 4;
      t.steps[sb] = kRowMid;
    } else if (sb < 23) {
      t.nbal[sb] = 3;
      t.steps[sb] = kRowHigh;
    } else {
      t.nbal[sb] = 2;
      t.steps[sb] = kRowTop;
    }
  }
  return t;
}

// Tables c and d, for the low bit rates: subbands 0-1, then 2 on; c has 8 subbands, d 12.
constexpr AllocationTable makeNarrowTable(char name, int sblimit) {
  AllocationTable t{};
  t.name = name;
  t.sblimit = sblimit;
  for (int sb = 0; sb < sblimit; ++sb) {
    t.nbal[sb] = sb < 2 ? 4 : 3;
    t.steps[sb] = sb < 2 ? kRowNarrowLow : kRowNarrow;
  }
  return t;
}

constexpr AllocationTable kTableA = makeWideTable('a', 27);
constexpr AllocationTable kTableB = makeWideTable('b', 30);
constexpr AllocationTable kTableC = makeNarrowTable('c', 8);
constexpr AllocationTable kTableD = makeNarrowTable('d', 12);

// The fixed step counts of the lowest subbands for each bit rate per channel.
constexpr std::uint16_t kSteps32k[] = {31, 9, 5, 3, 3, 3, 0, 3};
constexpr std::uint16_t kSteps96k[] = {2047, 511, 127, 255, 127, 63, 31};
constexpr std::uint16_t kSteps192k[] = {2047, 511, 127, 255, 127,   63, 31,
                                        127,  127, 127, 63,  65535, 31, 31};

// Bits needed for the levels of a step count: the smallest b with s < 2^b.
int levelBits(std::uint16_t steps) {
  int b = 0;
  while (b < 16 && (1u << b) <= steps) ++b;
  return b;
}

}  // namespace

const AllocationTable& selectAllocationTable(std::int32_t sampleRate,
                                             std::int32_t bitRatePerChannel) {
  if (bitRatePerChannel <= 48000) return sampleRate == 32000 ? kTableD : kTableC;
  return sampleRate == 48000 ? kTableA : kTableB;
}

void fillStepCounts(std::uint16_t* nlevels, std::int32_t bitRatePerChannel, int sblimit) {
  for (int sb = 0; sb < sblimit; ++sb) nlevels[sb] = 0;
  const std::uint16_t* row = kSteps32k;
  int count = sizeof kSteps32k / sizeof kSteps32k[0];
  if (bitRatePerChannel == 192000) {
    row = kSteps192k;
    count = sizeof kSteps192k / sizeof kSteps192k[0];
  } else if (bitRatePerChannel == 96000) {
    row = kSteps96k;
    count = sizeof kSteps96k / sizeof kSteps96k[0];
  }
  for (int sb = 0; sb < count && sb < sblimit; ++sb) nlevels[sb] = row[sb];
}

AllocationCode allocationCode(const AllocationTable& table, std::uint16_t steps, int sb) {
  const int nbal = table.nbal[sb];
  if (steps != 0) {
    const std::uint16_t* row = table.steps[sb];
    for (int code = 1; code < (1 << nbal); ++code)
      if (row[code] == steps) return {code, nbal};
  }
  return {0, nbal};
}

QuantCoefficients quantCoefficients(std::uint16_t steps) {
  const float a = static_cast<float>(steps) / static_cast<float>(1u << levelBits(steps));
  return {a, a - 1.0f};
}

void normalise(const float (*subband)[kSlots], const std::int16_t (*index)[32],
               float (*normalised)[kSlots]) {
  for (int p = 0; p < 3; ++p)
    for (int sb = 0; sb < 32; ++sb) {
      const float factor = kScaleFactors[index[p][sb]];
      for (int k = 0; k < kPartSlots; ++k) {
        const int t = kPartSlots * p + k;
        normalised[sb][t] = subband[sb][t] / factor;
      }
    }
}

void quantise(const float (*normalised)[kSlots], const std::uint16_t* nlevels,
              float (*subband)[kSlots]) {
  for (int sb = 0; sb < 32; ++sb) {
    if (nlevels[sb] == 0) continue;
    const QuantCoefficients q = quantCoefficients(nlevels[sb]);
    for (int t = 0; t < kSlots; ++t) subband[sb][t] = q.a * normalised[sb][t] + q.b;
  }
}

SampleCodeFormat sampleCodeFormat(std::uint16_t steps) {
  switch (steps) {
    case 3:
      return {true, 5};
    case 5:
      return {true, 7};
    case 9:
      return {true, 10};
    default:
      return {false, levelBits(steps)};
  }
}

SampleCodes sampleCodes(std::uint16_t steps, const float* quantised) {
  std::uint32_t u[3];
  for (int i = 0; i < 3; ++i) {
    // The w most significant bits of the two's complement fraction, with the top bit inverted.
    const auto v = static_cast<std::int16_t>(static_cast<std::int32_t>(quantised[i] * 32768.0f));
    u[i] = static_cast<std::uint16_t>(v) ^ 0x8000u;
  }
  const SampleCodeFormat f = sampleCodeFormat(steps);
  SampleCodes out{};
  out.width = f.width;
  if (f.grouped) {
    const int shift = 16 - levelBits(steps);
    out.count = 1;
    out.code[0] = (u[0] >> shift) + steps * ((u[1] >> shift) + steps * (u[2] >> shift));
  } else {
    out.count = 3;
    for (int i = 0; i < 3; ++i) out.code[i] = u[i] >> (16 - f.width);
  }
  return out;
}

}  // namespace mpeg1::audioenc
