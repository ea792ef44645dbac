// The constant tables of the Layer II decoder: bit rates, sampling rates, the four allocation
// tables, the quantisation classes, the scale factors and the synthesis filter's coefficients.
#pragma once

#include <cstdint>

namespace mpeg1::decoder {

// Layer II bit rates in kbit/s by bitrate_index; 0 is the free format, -1 the forbidden index 15.
extern const std::int16_t kLayer2BitRates[16];
// Sampling rates in Hz by sampling_frequency; 0 for the reserved code 3.
extern const std::int32_t kAudioSampleRates[4];

// One allocation table of ISO/IEC 11172-3 Table 3-B.2: the subbands it codes, the width of each
// subband's allocation field, and for each subband and allocation value the quantisation class
// (1..17; 0 for allocation 0).
struct AllocationTable {
  std::int16_t sblimit;
  std::int8_t nbal[32];
  const std::int8_t* classes[32];  // 16 entries each; none from sblimit on
};
extern const AllocationTable kAllocationA;  // 27 subbands
extern const AllocationTable kAllocationB;  // 30 subbands
extern const AllocationTable kAllocationC;  // 8 subbands
extern const AllocationTable kAllocationD;  // 12 subbands

// Quantisation class q (index q, 1..17): levels, whether three samples share one code, the
// bits of a code, and the dequantisation constants C (x 2^15) and C x D (x 2^30).
struct QuantClass {
  std::int32_t levels;
  std::int8_t grouped;
  std::int8_t codeBits;   // per code: the grouped code's width for grouped classes
  std::int8_t digitBits;  // bits of one sample's value: the code width, or 2, 3, 4 per digit
  std::int32_t c;
  std::int32_t cd;
};
extern const QuantClass kQuantClasses[18];  // entry 0 unused

// 2.0 x 2^(-index/3) in units of 2^-14, by the 6-bit scale-factor index.
extern const std::int32_t kScaleFactors[64];

// cos(m pi / 64) for m = 0..32 in units of 2^-15, kept to multiples of 4: the matrix's products
// then lose nothing to the shift of each term, so its sums may be taken in any order.
inline constexpr std::int32_t kSynthesisCosine[33] = {
    32768, 32728, 32612, 32412, 32140, 31784, 31356, 30852,
    30272, 29620, 28900, 28108, 27244, 26320, 25332, 24280,
    23172, 22004, 20788, 19520, 18204, 16848, 15448, 14012,
    12540, 11040, 9512, 7960, 6392, 4808, 3212, 1608,
    0,
};
// The synthesis matrix: row i (0..63), subband k (0..31): cos((16 + i)(2k + 1) pi / 64), from
// kSynthesisCosine.
extern const std::int32_t (&kSynthesisMatrix)[64][32];
// The synthesis window of ISO/IEC 11172-3 Table 3-B.3 in units of 2^-16.
extern const std::int32_t kSynthesisWindow[512];

}  // namespace mpeg1::decoder
