#include <gtest/gtest.h>

#include <cstring>

#include "common/memory.h"

using namespace mpeg1;

TEST(Memory, ZeroedAndSharedBlocksStartAtZero) {
  auto* a = static_cast<unsigned char*>(memAllocZeroed(100, 3));
  auto* b = static_cast<unsigned char*>(memAllocShared(300));
  ASSERT_TRUE(a && b);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(a[i] | b[i], 0);
  EXPECT_EQ(memHandleOf(b) != nullptr, true);
  memFree(a);
  memFree(b);
  memFree(nullptr);  // allowed
}

TEST(Memory, ResizeKeepsContents) {
  auto* p = static_cast<char*>(memAlloc(4));
  std::memcpy(p, "abc", 4);
  p = static_cast<char*>(memResize(p, 1 << 20));
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "abc");
  memFree(p);
}

TEST(Memory, CountTimesSizeOverflowIsRefused) {
  EXPECT_EQ(memAllocZeroed(static_cast<std::size_t>(-1) / 2, 4), nullptr);
}

TEST(Memory, FailureHookRefusesTheNthAllocationOnly) {
  memFailAllocation(2);
  void* first = memAlloc(8);
  void* second = memAlloc(8);
  void* third = memAlloc(8);
  memFailAllocation(0);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  memFree(first);
  memFree(third);
}

TEST(Memory, StickyFailureRefusesEverythingAfter) {
  memFailAllocation(1, true);
  void* a = memAllocShared(8);
  void* b = memAlloc(8);
  char* keep = nullptr;
  memFailAllocation(0);
  keep = static_cast<char*>(memAlloc(8));
  memFailAllocation(1, true);
  void* grown = memResize(keep, 64);  // a refused resize leaves the old block valid
  memFailAllocation(0);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(grown, nullptr);
  memFree(keep);
}
