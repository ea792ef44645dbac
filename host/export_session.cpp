// The export session; being built.
#include "common/memory.h"
#include "host/operations.h"

namespace mpeg1::host {

int exportFrame(HostRequest*) { return 0; }
int endExport(HostRequest* request) {
  if (request->settings) {
    memFree(request->settings);
    request->settings = nullptr;
  }
  return 0;
}

}  // namespace mpeg1::host
