// The options dialog; until it exists there is no one to ask, so the settings stand as they are.
#include "host/operations.h"

namespace mpeg1::host {

int runOptionsDialog(HostRequest*) { return 1; }

}  // namespace mpeg1::host
