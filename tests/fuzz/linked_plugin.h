// The module linked into a test program rather than loaded as a library: hostkit drives it the
// same way, and the test hooks of the static libraries (failing allocations and writes) reach
// the code that runs.
#pragma once

#include "tools/hostkit/hostkit.h"

namespace mpeg1::linked {

// The program's own PluginEntry, loaded through hostkit. Aborts when it cannot be found (the
// program must be linked with its symbols exported).
const hostkit::Plugin& linkedPlugin();

}  // namespace mpeg1::linked
