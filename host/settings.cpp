#include "host/settings.h"

#include <cstring>

#include "common/memory.h"
#include "common/report.h"
#include "common/status.h"
#include "decoder/reader.h"
#include "platform/platform.h"
#include "videoenc/video_encoder.h"

namespace mpeg1::host {
namespace {

constexpr const char* kKeyWithAudio = "WithAudio";
constexpr const char* kKeyKeepVideo = "KeepVideoStream";
constexpr const char* kKeySystem = "MakeSystemStream";
constexpr const char* kKeyQuality = "Quality";
constexpr const char* kKeyMotion = "MotionMode";

std::int32_t readKey(const char* profile, const char* key, std::int32_t def) {
  return platform::profileReadInt(profile, kProfileSection, key, def);
}

void writeKey(const char* profile, const char* key, std::int32_t value) {
  char text[16];
  platform::formatInt(text, sizeof text, "%d", value);
  platform::profileWriteString(profile, kProfileSection, key, text);
}

// Whether the profile's key holds `want` (lower case letters). Profile values are matched as
// their keys are, without regard to case.
bool keyIs(const char* profileName, const char* section, const char* key, const char* want) {
  if (!profileName) return false;
  char text[16];
  platform::profileReadString(profileName, section, key, text, sizeof text);
  int i = 0;
  for (; want[i] && (text[i] | 0x20) == want[i]; ++i) {
  }
  return want[i] == 0 && text[i] == 0;
}

}  // namespace

std::int16_t importReconstruction(const char* profileName) {
  return keyIs(profileName, "MPEG-1 Import", "Reconstruction", "standard")
             ? decoder::kReconstructionStandard
             : decoder::kReconstructionFast;
}

std::int16_t importThreads(const char* profileName) {
  if (!profileName) return 1;
  std::int32_t n = platform::profileReadInt(profileName, "MPEG-1 Import", "Threads", 1);
  if (n == 0) n = platform::processorCount() > 1 ? 2 : 1;
  return static_cast<std::int16_t>(n > 1 ? 2 : 1);
}

std::int16_t exportPrediction(const char* profileName) {
  return keyIs(profileName, kProfileSection, "Prediction", "reconstructed")
             ? videoenc::kPredictFromReconstruction
             : videoenc::kPredictFromSource;
}

std::int32_t exportThreads(const char* profileName) {
  if (!profileName) return 0;
  const std::int32_t n = platform::profileReadInt(profileName, kProfileSection, "Threads", 0);
  return n < 0 ? 0 : n;
}

void loadSettings(HostRequest* request) {
  auto* s = static_cast<ExportSettings*>(request->settings);
  const char* profile = request->profileName;
  if (!profile) {
    *s = kDefaultSettings;
    return;
  }
  s->withAudio = readKey(profile, kKeyWithAudio, kDefaultSettings.withAudio);
  s->keepVideoStream = readKey(profile, kKeyKeepVideo, kDefaultSettings.keepVideoStream);
  s->makeSystemStream = readKey(profile, kKeySystem, kDefaultSettings.makeSystemStream);
  s->quality = readKey(profile, kKeyQuality, kDefaultSettings.quality);
  s->motionMode = readKey(profile, kKeyMotion, kDefaultSettings.motionMode);
}

int saveSettings(HostRequest* request) {
  const char* profile = request->profileName;
  if (!profile) return 1;
  const auto* s = static_cast<const ExportSettings*>(request->settings);
  writeKey(profile, kKeyQuality, s->quality);
  writeKey(profile, kKeyMotion, s->motionMode);
  writeKey(profile, kKeyWithAudio, s->withAudio);
  writeKey(profile, kKeyKeepVideo, s->keepVideoStream);
  writeKey(profile, kKeySystem, s->makeSystemStream);
  return 1;
}

bool targetNameFits(const char* target) {
  // A 256-byte field, less "-99999" of an audio piece and a four-character extension.
  constexpr std::size_t kMaxTargetName = 255 - 6 - 4;
  if (std::strlen(target) <= kMaxTargetName) return true;
  reportError(kStatusNameTooLong);
  return false;
}

int makeOutputNames(char* names) {
  MemBlock drive(memAlloc(3));
  MemBlock dir(memAlloc(256));
  MemBlock base(memAlloc(256));
  MemBlock ext(memAlloc(256));
  if (!drive || !dir || !base || !ext) {
    reportError(kStatusNoMemory);
    return 0;
  }
  platform::pathSplit(names, drive.as<char>(), dir.as<char>(), base.as<char>(), nullptr);
  const int resources[3] = {kStringVideoExtension, kStringAudioExtension, kStringSystemExtension};
  const std::size_t stem = std::strlen(drive.as<char>()) + std::strlen(dir.as<char>()) +
                           std::strlen(base.as<char>());
  for (int i = 0; i < 3; ++i) {
    if (loadModuleString(resources[i], ext.as<char>(), 256) == 0) return 0;
    // A name cut to fit the field would be some other file's name: refuse it instead.
    if (stem + std::strlen(ext.as<char>()) > 255) return 0;
    platform::pathCompose(names + 256 * i, drive.as<char>(), dir.as<char>(), base.as<char>(),
                          ext.as<char>());
  }
  return 1;
}

}  // namespace mpeg1::host
