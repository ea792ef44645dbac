#include "common/cpu.h"

#include <cstdlib>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define M1_CPU_X86 1
#include <cpuid.h>
#endif

namespace mpeg1::cpu {

namespace {

#if defined(M1_CPU_X86)
// The state components the operating system saves on a context switch (XCR0). Read with the
// instruction's name rather than the intrinsic, which would need the file built for XSAVE.
unsigned long long savedStates() {
  unsigned lo = 0;
  unsigned hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<unsigned long long>(hi) << 32) | lo;
}

Level probe() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // __get_cpuid checks first that the processor has the instruction and the leaf.
  if (!__get_cpuid(1, &a, &b, &c, &d)) return Level::reference;
  if (!(d & (1u << 26))) return Level::reference;  // SSE2
  const bool osxsave = c & (1u << 27);
  const bool avx = c & (1u << 28);
  // AVX registers are usable only when the system saves both the XMM (bit 1) and the upper
  // halves of the YMM registers (bit 2).
  if (!osxsave || !avx || (savedStates() & 0x6) != 0x6) return Level::sse2;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return Level::sse2;
  return (b & (1u << 5)) ? Level::avx2 : Level::sse2;
}
#else
Level probe() { return Level::reference; }
#endif

}  // namespace

Level detected() {
  static const Level level = probe();
  return level;
}

Level active() {
  static const Level level = lowered(detected(), std::getenv("MPEG1_KERNELS"));
  return level;
}

const char* name(Level level) {
  switch (level) {
    case Level::sse2: return "sse2";
    case Level::avx2: return "avx2";
    case Level::reference: break;
  }
  return "reference";
}

std::optional<Level> parseLevel(const char* text) {
  if (!text) return std::nullopt;
  for (Level level : {Level::reference, Level::sse2, Level::avx2}) {
    if (std::strcmp(text, name(level)) == 0) return level;
  }
  return std::nullopt;
}

Level lowered(Level processor, const char* request) {
  const std::optional<Level> wanted = parseLevel(request);
  return wanted && *wanted < processor ? *wanted : processor;
}

}  // namespace mpeg1::cpu
