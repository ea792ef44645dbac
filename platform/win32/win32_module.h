// The Win32 backend's own hook for the library's start-up: DllMain hands the module's instance
// handle over before any call into the module, and every resource is loaded from it.
#pragma once

namespace mpeg1::platform::win32 {

void rememberModule(void* instance);

}  // namespace mpeg1::platform::win32
