#include "common/memory.h"

#include <atomic>

#include "platform/platform.h"

namespace mpeg1 {
namespace {

// Worker threads allocate too: the counters are atomic, and each allocation takes its own number.
std::atomic<long> allocationCount{0};
std::atomic<long> failAt{0};  // absolute allocation number that fails; 0: none
std::atomic<bool> failSticky{false};

std::atomic<long> workerAllocationCount{0};
std::atomic<long> workerFailAt{0};
std::atomic<bool> workerFailSticky{false};
thread_local bool onWorker = false;

// Counts an allocation and tells whether the test hook wants it to fail.
bool allocationRefused() {
  std::atomic<long>& count = onWorker ? workerAllocationCount : allocationCount;
  const long n = ++count;
  const long at = (onWorker ? workerFailAt : failAt).load();
  if (at == 0) return false;
  if (n == at) return true;
  return (onWorker ? workerFailSticky : failSticky).load() && n > at;
}

void* allocLocked(unsigned flags, std::size_t bytes) {
  if (allocationRefused()) return nullptr;
  platform::MemHandle h = platform::globalAlloc(flags, bytes == 0 ? 1 : bytes);
  if (!h) return nullptr;
  void* p = platform::globalLock(h);
  if (!p) platform::globalFree(h);
  return p;
}

}  // namespace

void* memAlloc(std::size_t bytes) { return allocLocked(platform::kMemFixed, bytes); }

void* memAllocZeroed(std::size_t count, std::size_t size) {
  if (size != 0 && count > static_cast<std::size_t>(-1) / size) {
    allocationRefused();
    return nullptr;
  }
  return allocLocked(platform::kMemFixed | platform::kMemZeroInit, count * size);
}

void* memAllocShared(std::size_t bytes) {
  return allocLocked(platform::kMemMovable | platform::kMemZeroInit, bytes);
}

void* memResize(void* pointer, std::size_t bytes) {
  if (!pointer) return memAlloc(bytes);
  if (allocationRefused()) return nullptr;
  platform::MemHandle h = platform::globalHandle(pointer);
  platform::globalUnlock(h);
  platform::MemHandle n = platform::globalReAlloc(h, bytes == 0 ? 1 : bytes, platform::kMemMovable);
  if (!n) {
    platform::globalLock(h);
    return nullptr;
  }
  return platform::globalLock(n);
}

void memFree(void* pointer) {
  if (!pointer) return;
  platform::MemHandle h = platform::globalHandle(pointer);
  platform::globalUnlock(h);
  platform::globalFree(h);
}

MemHandle memHandleOf(const void* pointer) { return platform::globalHandle(pointer); }

void memFailAllocation(long n, bool sticky) {
  failSticky = sticky;
  failAt = n > 0 ? allocationCount.load() + n : 0;
}

long memAllocationCount() { return allocationCount.load(); }

WorkerAllocationScope::WorkerAllocationScope() { onWorker = true; }
WorkerAllocationScope::~WorkerAllocationScope() { onWorker = false; }

void memFailWorkerAllocation(long n, bool sticky) {
  workerFailSticky = sticky;
  workerFailAt = n > 0 ? workerAllocationCount.load() + n : 0;
}

long memWorkerAllocationCount() { return workerAllocationCount.load(); }

}  // namespace mpeg1
