// The settings profile on the input as the host's profile file: op 9 loads the five settings
// from it, the settings written back and read again must be what was loaded, and a one-frame export
// runs with them as they came, whatever values the file held.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/settings.h"
#include "platform/platform.h"
#include "tests/fuzz/fuzz_bodies.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/linked_plugin.h"
#include "tools/hostkit/hostkit.h"

namespace mpeg1::fuzz {

int fuzzProfile(const std::uint8_t* data, std::size_t size) {
  silenceMessages();
  InputFile profile("profile", data, size);
  if (!profile.ok()) return 0;
  static const std::string target = scratchName("profile-export") + ".mpg";
  static const hostkit::Bitmap frame = hostkit::patternFrame(16, 16, 0);

  hostkit::Host host(linked::linkedPlugin());
  HostRequest& r = host.request();
  r.flags = REQ_QUIET;
  r.profileName = profile.path();
  r.fileName = target.c_str();
  r.frameCount = 1;
  r.frameMs = 40;
  if (host.call(OP_OPTIONS) && r.settings) {
    const ExportSettings loaded = *static_cast<ExportSettings*>(r.settings);
    // The same values written back and read again.
    host::saveSettings(&r);
    host::loadSettings(&r);
    const ExportSettings again = *static_cast<ExportSettings*>(r.settings);
    // Checked where the profile is the module's own code; on Windows it is the system's.
#if !defined(_WIN32)
    if (again.withAudio != loaded.withAudio || again.quality != loaded.quality ||
        again.motionMode != loaded.motionMode || again.keepVideoStream != loaded.keepVideoStream ||
        again.makeSystemStream != loaded.makeSystemStream)
      std::abort();
#else
    (void)loaded;
    (void)again;
#endif
    // The import's standing answer to the sample-size question lives in the same file.
    platform::profileReadInt(profile.path(), "MPEG-1 Import", "SampleBits", 16);
    host.exportFrame(1, frame.width, frame.height, 24, frame.rows.data());
    if (r.moduleState) host.call(OP_EXPORT_END);
    if (r.settings) host.call(OP_EXPORT_END);
  }
  removeExportOutputs(target);
  return 0;
}

}  // namespace mpeg1::fuzz
