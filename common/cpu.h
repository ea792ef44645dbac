// Which versions of the hot kernels may run: the plain reference ones, SSE2, or AVX2. Each kernel
// table picks its version from active() once, on first use; every version gives the same bits,
// so the level changes only the speed.
//
// AVX2 versions live in files named *_avx2.cpp, compiled with AVX2 enabled (no fused
// multiply-add: results must stay exact) by the build's m1_library; nothing else is, so no AVX2
// instruction runs unless active() says avx2. Such a file includes only headers of declarations
// and keeps its helpers in an unnamed namespace: an inline function of a shared header compiled
// there could be the copy the linker keeps for everyone.
//
// MPEG1_KERNELS=reference|sse2|avx2 in the environment lowers the level (never raises it above
// what the processor has), so that every version can be run through the whole test suite.
#pragma once

#include <optional>

namespace mpeg1::cpu {

enum class Level { reference = 0, sse2 = 1, avx2 = 2 };

// What this build, the processor and the operating system support: SSE2 from cpuid, AVX2 when
// cpuid reports AVX and AVX2 and the system saves the vector registers (XCR0). The reference
// level on processors other than x86.
Level detected();

// detected(), lowered by MPEG1_KERNELS. Read once; safe from any thread.
Level active();

// "reference", "sse2" or "avx2".
const char* name(Level level);

// The level a value of MPEG1_KERNELS names (exactly one of the three names); none for anything
// else, and for no value.
std::optional<Level> parseLevel(const char* text);

// What active() gives for a processor's level and a value of MPEG1_KERNELS (none when unset):
// the lower of the two; an unknown value leaves the processor's level.
Level lowered(Level processor, const char* request);

// The version of a kernel (or table of kernels) for the active level: the highest of the given
// versions at or below it that this build has (none stands for a version that is missing).
template <typename P>
P choose(Level level, P reference, P sse2, P avx2 = nullptr) {
  if (level >= Level::avx2 && avx2) return avx2;
  if (level >= Level::sse2 && sse2) return sse2;
  return reference;
}
template <typename P>
P choose(P reference, P sse2, P avx2 = nullptr) {
  return choose(active(), reference, sse2, avx2);
}

}  // namespace mpeg1::cpu
