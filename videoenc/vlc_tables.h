// The variable-length codes of ISO/IEC 11172-2 that the encoder writes, as (code, length) pairs.
#pragma once

#include <cstdint>

namespace mpeg1::videoenc {

struct Vlc {
  std::uint16_t code;
  std::uint16_t length;
};

// macroblock_address_increment 1..33, indexed by the increment (entry 0 unused).
extern const Vlc kAddressIncrement[34];
inline constexpr Vlc kMacroblockEscape = {0x008, 11};
// motion_code -16..16, indexed by motion_code + 16.
extern const Vlc kMotionCode[33];
// coded_block_pattern 1..63, indexed by the pattern (entry 0 unused).
extern const Vlc kCodedBlockPattern[64];
// dct_dc_size for luminance and chrominance, sizes 0..8.
extern const Vlc kDcSizeLuma[9];
extern const Vlc kDcSizeChroma[9];

// dct_coeff_next for (run, level): for each run 0..31, one past the largest level with a code,
// and the codes by level. Each code already holds its sign bit position (0) as its lowest bit,
// and each length counts it.
struct CoefficientRun {
  std::int16_t levelLimit;
  const Vlc* codes;  // indexed by level; entry 0 unused
};
extern const CoefficientRun kCoefficientRuns[32];

// The default intra quantiser matrix in scan order (position 0 is not used).
extern const std::int16_t kIntraMatrixScan[64];

}  // namespace mpeg1::videoenc
