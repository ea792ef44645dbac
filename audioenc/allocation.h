// The fixed bit allocation of Layer II and the quantisation of the subband samples. There is no
// psychoacoustic model: each bit rate per channel gives a fixed number of quantisation steps for
// the lowest subbands, and the standard's allocation table for the header's rate translates the
// step counts into allocation codes.
#pragma once

#include <cstdint>

#include "audioenc/scale_factors.h"

namespace mpeg1::audioenc {

// One of the four Layer II allocation tables (ISO/IEC 11172-3, tables B.2a to B.2d).
struct AllocationTable {
  char name;                       // 'a', 'b', 'c' or 'd'
  int sblimit;                     // coded subbands
  std::uint8_t nbal[32];           // width of each subband's allocation field
  const std::uint16_t* steps[32];  // step counts by allocation code, 16 per subband
};

const AllocationTable& selectAllocationTable(std::int32_t sampleRate,
                                             std::int32_t bitRatePerChannel);

// Clears the first `sblimit` step counts and copies in the fixed row of the bit rate.
void fillStepCounts(std::uint16_t* nlevels, std::int32_t bitRatePerChannel, int sblimit);

// The allocation code of a step count in subband sb of the table (0 when the table has no such
// count, as for a count of 0), and the width of the field.
struct AllocationCode {
  int code;
  int nbal;
};
AllocationCode allocationCode(const AllocationTable& table, std::uint16_t steps, int sb);

// normalised[sb][t] = subband[sb][t] / T[index[part of t][sb]], in single precision.
void normalise(const float (*subband)[kSlots], const std::int16_t (*index)[32],
               float (*normalised)[kSlots]);

// subband[sb][t] = A(s) * normalised[sb][t] + B(s) for each coded subband (s = nlevels[sb] > 0).
void quantise(const float (*normalised)[kSlots], const std::uint16_t* nlevels,
              float (*subband)[kSlots]);

// How samples of a step count are written: three to one code, or each alone.
struct SampleCodeFormat {
  bool grouped;
  int width;
};
SampleCodeFormat sampleCodeFormat(std::uint16_t steps);

// The codes of three consecutive quantised values: one group code (count 1) or three codes.
struct SampleCodes {
  int count;
  int width;
  std::uint32_t code[3];
};
SampleCodes sampleCodes(std::uint16_t steps, const float* quantised);

// The quantisation coefficients A(s) = s / 2^b and B(s) = A(s) - 1, with b the smallest number of
// bits for which s < 2^b.
struct QuantCoefficients {
  float a;
  float b;
};
QuantCoefficients quantCoefficients(std::uint16_t steps);

}  // namespace mpeg1::audioenc
