// The transforms and scan order both codecs share.
//
//   kZigzag                  scan position -> raster index of the zig-zag order.
//   forwardDctReference      the encoder's 8 x 8 forward DCT in place, in its fixed-point
//   forwardDctSse2           arithmetic (raster order in and out; inputs -255..255); both give the
//                            same coefficients. The encoder's kernel table picks one of them.
//   forwardDctPairAvx2       the same on two blocks at once (AVX2 code: call it only once the
//                            processor is known to have AVX2).
//
// The accurate inverse transform, which the import's standard mode and the encoder's
// reconstruction share, is in dsp/reconstruction.h with the rest of the standard reconstruction.
#pragma once

#include <cstdint>

namespace mpeg1::dsp {

extern const std::int16_t kZigzag[64];

void forwardDctReference(std::int16_t block[64]);
#if defined(__SSE2__)
void forwardDctSse2(std::int16_t block[64]);
#endif
// Defined where the compiler builds AVX2 code (transform_avx2.cpp), and called only from there.
void forwardDctPairAvx2(std::int16_t first[64], std::int16_t second[64]);

}  // namespace mpeg1::dsp
