#include "tests/fuzz/linked_plugin.h"

#include <cstdio>
#include <cstdlib>

extern "C" int32_t MPEG1_STDCALL PluginEntry(int32_t op, HostRequest* request);

namespace mpeg1::linked {

const hostkit::Plugin& linkedPlugin() {
  // Referenced here so that the linker keeps the entry, which hostkit then finds by name.
  static volatile auto keep = &PluginEntry;
  (void)keep;
  static hostkit::Plugin* plugin = [] {
    auto* p = new hostkit::Plugin;
    // The empty name is the program itself.
    if (!p->load("")) {
      std::fprintf(stderr, "no PluginEntry in this program: %s\n", p->error().c_str());
      std::abort();
    }
    return p;
  }();
  return *plugin;
}

}  // namespace mpeg1::linked
