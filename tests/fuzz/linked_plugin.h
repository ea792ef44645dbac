// The module linked into a test program rather than loaded as a library: hostkit drives it the
// same way, and the test hooks of the static libraries (failing allocations and writes) reach
// the code that runs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tools/hostkit/hostkit.h"

namespace mpeg1::linked {

// The program's own PluginEntry, loaded through hostkit. Aborts when it cannot be found (the
// program must be linked with its symbols exported).
const hostkit::Plugin& linkedPlugin();

// One export through ops 9, 2 and 7 as the reference host runs it: frames until the first one
// the module refuses, then op 7 whatever happened.
struct ExportCase {
  std::string target;  // the host's target; the module writes .m1v, -0.mp2 and .mpg beside it
  std::int32_t width = 64, height = 48, frames = 12;
  std::int32_t announced = -1;  // frames the host announces; -1: `frames`
  std::string audio;            // the sequence's WAVE file, or none
  std::int32_t makeSystemStream = 1, keepVideoStream = 1, quality = 100, motionMode = 100;
  std::int32_t frameMs = 42;
  // The size of frame i (from 0), when it is not the job's own.
  std::function<void(std::int32_t i, std::int32_t& w, std::int32_t& h)> frameSize;
  // Called with the host before the first operation, to watch or change its services.
  std::function<void(hostkit::Host&)> prepare;
};

struct ExportOutcome {
  bool optionsAccepted = false;
  std::int32_t errorCode = 0;       // left by op 9
  std::int32_t framesAccepted = 0;  // frames op 2 took before the first refusal
  bool refused = false;             // op 2 refused a frame
  bool ended = false;               // op 7 ran
  std::int32_t endResult = 0;
};

ExportOutcome runExport(const ExportCase& job);

// The same export through the export object (op 5 and its call table), the frames handed over
// as host picture references, then op 7 with the table. A failed method counts as a refusal;
// the host goes on to the end of the session, as a host finishes what it began.
ExportOutcome runObjectExport(const ExportCase& job);

// The names the module derives from a target.
std::string videoNameOf(const std::string& target);
std::string audioNameOf(const std::string& target);
std::string systemNameOf(const std::string& target);

}  // namespace mpeg1::linked
