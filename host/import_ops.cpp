// Import operations; the decoder is not in this build yet, so each refuses its work.
#include "host/operations.h"

namespace mpeg1::host {

int importOp(HostRequest*) { return 0; }
int describeOp(HostRequest*) { return 0; }
int closeImportOp(HostRequest*) { return 1; }

}  // namespace mpeg1::host
