// The export object; not in this build yet.
#include "host/operations.h"

namespace mpeg1::host {

int createExportObject(HostRequest*) { return 0; }
int destroyExportObject(HostRequest*) { return 0; }

}  // namespace mpeg1::host
