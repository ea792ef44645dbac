#include "platform/fault_hook.h"

#include <atomic>

namespace mpeg1::platform {

namespace {
long writes = 0;
long failAt = 0;  // the count of writes at which the failure comes; 0: none
bool failSticky = false;
}  // namespace

void fileFailWrite(long n, bool sticky) {
  failAt = n > 0 ? writes + n : 0;
  failSticky = n > 0 && sticky;
}

long fileWriteCount() { return writes; }

bool fileWriteShouldFail() {
  ++writes;
  if (failAt == 0 || writes < failAt) return false;
  if (writes == failAt || failSticky) return true;
  return false;
}

namespace {
// Threads are started only by the thread that owns a pool, but pools of different owners may
// start at once: the counters are atomic.
std::atomic<long> starts{0};
std::atomic<long> startFailAt{0};
std::atomic<bool> startFailSticky{false};
}  // namespace

void threadFailStart(long n, bool sticky) {
  startFailAt = n > 0 ? starts.load() + n : 0;
  startFailSticky = n > 0 && sticky;
}

bool threadStartShouldFail() {
  const long s = ++starts;
  const long at = startFailAt.load();
  if (at == 0 || s < at) return false;
  return s == at || startFailSticky.load();
}

}  // namespace mpeg1::platform
