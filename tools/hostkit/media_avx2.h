// The Y4M reader's AVX2 row writer, in a file of its own compiled with AVX2 (media_avx2.cpp):
// called only where common/cpu.h says the processor has it.
#pragma once

#include <cstdint>

namespace hostkit::avx2 {

// Writes the first pels of a bitmap row, 32 at a time, as the SSE2 loop writes them: each pel's
// blue, green and red are its luminance plus its chroma sample's offsets (offB, offG and offR,
// one a pair of pels), saturated to 0..255. Returns how many pels it wrote (at most width);
// nothing lands beyond them. `streamed`: past the caches, in 32-byte stores from the first pel
// whose bytes start on a 32-byte boundary (the pels before it one at a time, the same sums);
// endStreamedRows then, before the rows are handed to another thread.
std::int32_t writeRowPels(const std::uint8_t* luma, const std::int16_t* offB,
                          const std::int16_t* offG, const std::int16_t* offR, std::int32_t width,
                          bool streamed, std::uint8_t* bgr);
// The first pels of a picture's two rows of one chroma row (their luminance luma0 and luma1, into
// bgr0 and bgr1), as writeRowPels writes each, not streamed: the offsets are unpacked once for
// both. Returns how many pels of each it wrote.
std::int32_t writeRowPairPels(const std::uint8_t* luma0, const std::uint8_t* luma1,
                              const std::int16_t* offB, const std::int16_t* offG,
                              const std::int16_t* offR, std::int32_t width, std::uint8_t* bgr0,
                              std::uint8_t* bgr1);
void endStreamedRows();

// The three offsets of a row's first chroma samples, sixteen at a time, exactly as the SSE2 loop
// computes them eight at a time (the same operations on twice the lanes): red and blue from their
// exact integer forms, green through the float division that is exact for every pair, and
// kRoundWhole where the pel's sums are to be rounded whole. Returns how many (a multiple of 16, at
// most count); *marked tells whether any of them is kRoundWhole.
inline constexpr std::int16_t kRoundWhole = -32768;
inline constexpr std::int32_t kGreenBias = 136;
std::int32_t computeOffsets(const std::uint8_t* cbRow, const std::uint8_t* crRow,
                            std::int32_t count, std::int16_t* offR, std::int16_t* offG,
                            std::int16_t* offB, bool* marked);

// Whether this build has the AVX2 writer (a compiler that builds media_avx2.cpp with AVX2).
bool built();

}  // namespace hostkit::avx2
