// Operations whose subsystems are not in this build yet: each refuses its work.
#include "host/operations.h"

namespace mpeg1::host {

int importOp(HostRequest*) { return 0; }
int exportFrame(HostRequest*) { return 0; }
int describeOp(HostRequest*) { return 0; }
int createExportObject(HostRequest*) { return 0; }
int closeImportOp(HostRequest*) { return 1; }
int endExport(HostRequest*) { return 0; }
int destroyExportObject(HostRequest*) { return 0; }
// Until the dialog exists there is no one to ask: the settings stand as they are.
int runOptionsDialog(HostRequest*) { return 1; }

}  // namespace mpeg1::host
