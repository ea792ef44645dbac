// The audio stage; the audio encoder is not in this build yet.
#include "host/stages.h"

namespace mpeg1::host {

int runAudioStage(ExportSession*, const char*) { return 0; }

}  // namespace mpeg1::host
