// The handlers behind PluginEntry's operation codes. Each takes the request record only and
// returns 1 for success, 0 for failure.
#pragma once

#include "mpeg1plugin/plugin.h"

namespace mpeg1::host {

int importOp(HostRequest* request);            // op 1
int exportFrame(HostRequest* request);         // op 2 (without an export object)
int describeOp(HostRequest* request);          // op 3
int createExportObject(HostRequest* request);  // op 5
int closeImportOp(HostRequest* request);       // op 6
int endExport(HostRequest* request);           // op 7 without a call table
int destroyExportObject(HostRequest* request); // op 7 with a call table
int optionsOp(HostRequest* request);           // op 9

// The export-options dialog on the request's settings block: 1 when it ended with OK.
int runOptionsDialog(HostRequest* request);

}  // namespace mpeg1::host
