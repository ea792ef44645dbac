// Op 9: the settings block and the options dialog.
#include "common/memory.h"
#include "common/status.h"
#include "host/operations.h"
#include "host/settings.h"

namespace mpeg1::host {

int optionsOp(HostRequest* request) {
  if (!request->settings) {
    request->settings = memAllocShared(sizeof(ExportSettings));
    if (!request->settings) {
      request->errorCode = kOptionsNoMemory;
      return 0;
    }
  }
  loadSettings(request);
  if (request->flags & REQ_QUIET) return 1;
  if (!runOptionsDialog(request)) {
    request->errorCode = kOptionsNotAccepted;
    return 0;
  }
  return 1;
}

}  // namespace mpeg1::host
