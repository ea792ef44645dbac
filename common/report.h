// How failures reach the user, and the module's instance handle by which every resource of the
// module is loaded.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace mpeg1 {

// Set on every entry into the module, before anything else happens.
extern platform::InstanceHandle moduleInstance;

// Shows the message for status `code` (its string resource) under the module's caption in a
// system-modal OK box, and waits for it to close. Nothing else; the caller decides what to return.
void reportError(std::int16_t code);

// Loads one of the module's strings into a 256-character buffer; returns its length (0: missing).
int loadModuleString(int id, char* buffer, int size = 256);

}  // namespace mpeg1
