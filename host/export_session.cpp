// The export session; being built.
#include "host/operations.h"

namespace mpeg1::host {

int exportFrame(HostRequest*) { return 0; }
int endExport(HostRequest*) { return 0; }

}  // namespace mpeg1::host
