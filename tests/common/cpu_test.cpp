// The kernel level: the processor's, and how MPEG1_KERNELS lowers it.
#include "common/cpu.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace mpeg1::cpu {
namespace {

TEST(KernelLevel, ParsesExactlyTheThreeNames) {
  struct Case {
    const char* text;
    std::optional<Level> want;
  };
  const Case cases[] = {
      {"reference", Level::reference},
      {"sse2", Level::sse2},
      {"avx2", Level::avx2},
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {"AVX2", std::nullopt},
      {"avx", std::nullopt},
      {"sse2 ", std::nullopt},
      {"avx512", std::nullopt},
      {"2", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseLevel(c.text), c.want) << (c.text ? c.text : "(unset)");
  }
}

TEST(KernelLevel, TheRequestLowersButNeverRaises) {
  struct Case {
    Level processor;
    const char* request;
    Level want;
  };
  const Case cases[] = {
      {Level::avx2, nullptr, Level::avx2},
      {Level::avx2, "sse2", Level::sse2},
      {Level::avx2, "reference", Level::reference},
      {Level::avx2, "avx2", Level::avx2},
      {Level::sse2, "avx2", Level::sse2},
      {Level::reference, "avx2", Level::reference},
      {Level::reference, "sse2", Level::reference},
      {Level::avx2, "fastest", Level::avx2},  // unknown values leave the processor's level
      {Level::sse2, "", Level::sse2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lowered(c.processor, c.request), c.want)
        << name(c.processor) << " with " << (c.request ? c.request : "(unset)");
  }
}

TEST(KernelLevel, ChoosesTheHighestVersionAtOrBelowTheLevel) {
  const int reference = 0, sse2 = 1, avx2 = 2;
  struct Case {
    Level level;
    const int* sse2Version;
    const int* avx2Version;
    const int* want;
  };
  const Case cases[] = {
      {Level::avx2, &sse2, &avx2, &avx2},
      {Level::sse2, &sse2, &avx2, &sse2},
      {Level::reference, &sse2, &avx2, &reference},
      {Level::avx2, &sse2, nullptr, &sse2},  // no AVX2 version: the SSE2 one
      {Level::avx2, nullptr, &avx2, &avx2},
      {Level::avx2, nullptr, nullptr, &reference},
      {Level::sse2, nullptr, &avx2, &reference},  // never a version above the level
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose(c.level, &reference, c.sse2Version, c.avx2Version), c.want) << name(c.level);
  }
}

TEST(KernelLevel, ThisProcessorsLevel) {
  // Printed so that every run's log (Wine's included) says which kernels it ran.
  std::printf("kernel level: detected %s, active %s\n", name(detected()), name(active()));
  EXPECT_EQ(active(), lowered(detected(), std::getenv("MPEG1_KERNELS")));
#if defined(__SSE2__)
  // A build that uses SSE2 throughout runs only where the processor has it.
  EXPECT_GE(detected(), Level::sse2);
#endif
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
  // The compiler's runtime probes the same bits (processor and operating system) its own way.
  __builtin_cpu_init();
  EXPECT_EQ(detected() == Level::avx2, __builtin_cpu_supports("avx2") != 0);
#endif
}

}  // namespace
}  // namespace mpeg1::cpu
