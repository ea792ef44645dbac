// The multiplexer stage; the multiplexer is not in this build yet.
#include "host/stages.h"

namespace mpeg1::host {

int runMuxStage(ExportSession*) { return 1; }

}  // namespace mpeg1::host
