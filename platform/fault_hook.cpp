#include "platform/fault_hook.h"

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

}  // namespace mpeg1::platform
