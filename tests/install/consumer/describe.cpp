// Loads the installed plug-in and describes a file with op 3, as the smallest host would.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include <mpeg1plugin/plugin.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  void* library = dlopen(PLUGIN_PATH, RTLD_NOW);
  if (!library) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  auto entry = reinterpret_cast<PluginEntryFn>(dlsym(library, "PluginEntry"));
  if (!entry) return 1;
  HostRequest request;
  std::memset(&request, 0, sizeof request);
  request.fileName = argv[1];
  if (!entry(OP_DESCRIBE, &request)) return 1;
  std::printf("%d x %d, %d pictures, %d bits%s\n", request.width, request.height, request.frameCount,
              request.bitCount, (request.flags & REQ_HAS_AUDIO) ? ", audio" : "");
  return 0;
}
