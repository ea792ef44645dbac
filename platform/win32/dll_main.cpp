// The module's start-up on Windows: keep the instance handle by which the module's strings,
// dialog templates and messages are loaded.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/win32/win32_module.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    mpeg1::platform::win32::rememberModule(instance);
    // The module has no threads of its own and needs no word of the host's.
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}
