// The kernel levels above the reference, for differential tests that hold every version of a
// kernel table to the reference one, whatever MPEG1_KERNELS says:
//
//   class MyKernels : public ::testing::TestWithParam<cpu::Level> {
//     void SetUp() override {
//       fast_ = mpeg1::testing::pick(GetParam(), sse2Table(), avx2Table());
//       if (!fast_) GTEST_SKIP() << mpeg1::testing::missing(GetParam());
//     }
//   };
//   INSTANTIATE_TEST_SUITE_P(Levels, MyKernels, mpeg1::testing::simdLevels(),
//                            mpeg1::testing::levelName);
//
// A table's accessor for a level gives none when the build has no such version or the processor
// cannot run it; the case then skips and says which.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "common/cpu.h"

namespace mpeg1::cpu {
// So that a failing case names its level.
inline void PrintTo(Level level, std::ostream* out) { *out << name(level); }
}  // namespace mpeg1::cpu

namespace mpeg1::testing {

inline auto simdLevels() { return ::testing::Values(cpu::Level::sse2, cpu::Level::avx2); }

inline std::string levelName(const ::testing::TestParamInfo<cpu::Level>& info) {
  return cpu::name(info.param);
}

// The version of the given level itself (not a lower one), or none.
template <typename T>
const T* pick(cpu::Level level, const T* sse2, const T* avx2 = nullptr) {
  return level == cpu::Level::avx2 ? avx2 : (level == cpu::Level::sse2 ? sse2 : nullptr);
}

// Why a level's version is missing here.
inline std::string missing(cpu::Level level) {
  if (cpu::detected() < level) return std::string("the processor has no ") + cpu::name(level);
  return std::string("this build has no ") + cpu::name(level) + " version of these kernels";
}

}  // namespace mpeg1::testing
