// The export's stages after the video: each reports its own failures through reportError and
// returns 1 for success, 0 for failure.
#pragma once

#include "host/export_session.h"

namespace mpeg1::host {

// Encodes the host's WAVE file as one audio piece (host/audio_stage.cpp).
int runAudioStage(ExportSession* session, const char* hostAudioName);
// Multiplexes the video and the first audio piece into the system stream and deletes the
// elementary streams that are not to be kept (host/mux_stage.cpp).
int runMuxStage(ExportSession* session);

}  // namespace mpeg1::host
