// The export settings: filled from the host's profile file or the built-in defaults, written
// back, and the three output names derived from the target file.
#pragma once

#include <cstdint>

#include "mpeg1plugin/plugin.h"

namespace mpeg1::host {

inline constexpr const char* kProfileSection = "MPEG-1 Export";
inline constexpr ExportSettings kDefaultSettings = {1, 0, 0, 100, 100};
// Beyond the five settings: the host's exact frame rate as a fraction ("30000/1001"), optional.
inline constexpr const char* kKeyPictureRate = "PictureRate";

// Fills the block that request->settings points to.
void loadSettings(HostRequest* request);
// Writes request->settings to the profile; nothing without a profile name. Result 1.
int saveSettings(HostRequest* request);
// The import's reconstruction from the profile's [MPEG-1 Import] Reconstruction: "standard" gives
// decoder::kReconstructionStandard, anything else (or no profile) the fast default.
std::int16_t importReconstruction(const char* profileName);
// The import's threads (MpegReader::threads), by the profile's [MPEG-1 Import] Threads: 1 (the
// default, and without a profile or with a value below 0) converts each picture on the host's
// thread, as designed; 2 or more lets a worker convert it while the next picture decodes; 0 does
// so when the process may run on more than one processor.
std::int16_t importThreads(const char* profileName);
// What the video encoder predicts from, by the profile's [MPEG-1 Export] Prediction:
// "reconstructed" gives videoenc::kPredictFromReconstruction, anything else (or no profile) the
// designed kPredictFromSource.
std::int16_t exportPrediction(const char* profileName);
// The video encoder's threads, by the profile's [MPEG-1 Export] Threads: 0 (the default, and
// without a profile) one per processor, 1 the caller's thread alone, N that many workers.
std::int32_t exportThreads(const char* profileName);

// `names` is four 256-byte fields whose first holds the target name on entry. Fills the video,
// audio and system stream names; 0 when memory or a resource is missing.
int makeOutputNames(char* names);

// Whether the host's target name leaves room, in the 256-byte name fields, for every name made
// from it (the audio pieces add up to six characters before the extension). A name that does
// not is reported (102) and must be refused whole: cut to fit, it could be another file's.
bool targetNameFits(const char* target);

}  // namespace mpeg1::host
