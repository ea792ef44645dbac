// Ops 3, 1 and 6 through PluginEntry on a file, as a host drives an import: describe it, import
// the whole file with its audio through the host's callbacks, then picture by picture with a
// crop. The module is linked into this program; hostkit finds PluginEntry in it.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "tests/fuzz/fuzz_bodies.h"
#include "tests/fuzz/linked_plugin.h"
#include "tools/hostkit/hostkit.h"

namespace mpeg1::fuzz {

namespace {

constexpr double kPixelBudget = 2.0 * 1024 * 1024;

// The sample-size answer a host's standing setting gives, so that no question is asked.
const std::string& profileFor(int bits) {
  static std::string names[2];
  std::string& name = names[bits == 8 ? 0 : 1];
  if (name.empty()) {
    static const std::uint8_t none = 0;
    InputFile probe(bits == 8 ? "profile8" : "profile16", &none, 0);
    name = std::string(probe.path()) + ".ini";
    if (FILE* f = std::fopen(name.c_str(), "w")) {
      std::fprintf(f, "[MPEG-1 Import]\nSampleBits=%d\n", bits);
      std::fclose(f);
    }
  }
  return name;
}

std::uint32_t hashOf(const std::uint8_t* data, std::size_t size) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < size; i += 1 + size / 64) h = (h ^ data[i]) * 16777619u;
  return h;
}

}  // namespace

int fuzzEntry(const std::uint8_t* data, std::size_t size) {
  if (declaresLargePictures(data, size)) return 0;
  silenceMessages();
  InputFile file("entry", data, size);
  InputFile audio("entry-audio", nullptr, 0);
  if (!file.ok()) return 0;
  const std::uint32_t h = hashOf(data, size);
  hostkit::Host host(linked::linkedPlugin());
  host.audioOutputName = audio.path();

  // Op 3: what the file holds.
  host.request().fileName = file.path();
  const bool described = host.call(OP_DESCRIBE) != 0;
  const std::int32_t pictures = host.request().frameCount;
  const double pixels = static_cast<double>(host.request().width > 0 ? host.request().width : 1) *
                        (host.request().height > 0 ? host.request().height : 1);
  std::free(host.request().colourTable);
  if (!described) return 0;

  // Op 1 on the whole file, with its audio.
  if (pictures * pixels <= kPixelBudget) {
    host.reset();
    HostRequest& r = host.request();
    r.fileName = file.path();
    r.profileName = profileFor(h & 1 ? 8 : 16).c_str();
    r.callTable = host.callbacks();
    r.flags = std::uint32_t{REQ_IMPORT_AUDIO} | ((h & 2) ? std::uint32_t{REQ_HOST_OBJECTS} : 0u);
    host.useRowSink(true);
    host.call(OP_IMPORT);
    std::free(r.audioSource);
    host.rows.clear();
    host.pictures.clear();
  }

  // Op 1 picture by picture, cropped and maybe scaled, then op 6.
  host.reset();
  HostRequest& r = host.request();
  r.fileName = file.path();
  r.flags = std::uint32_t{REQ_PICTURE_BY_PICTURE} | ((h & 4) ? std::uint32_t{REQ_SCALE} : 0u) |
            ((h & 8) ? std::uint32_t{REQ_HOST_OBJECTS} : 0u);
  r.cropLeft = static_cast<std::int32_t>((h >> 8) & 15);
  r.cropTop = static_cast<std::int32_t>((h >> 12) & 15);
  r.cropRight = static_cast<std::int32_t>((h >> 16) & 63);
  r.cropBottom = static_cast<std::int32_t>((h >> 22) & 63);
  host.useRowSink(true);
  double spent = 0;
  for (std::int32_t n = 1; n <= pictures && spent <= kPixelBudget; ++n) {
    r.frameNumber = n;
    spent += pixels;
    if (!host.call(OP_IMPORT)) break;
    host.rows.clear();
    host.pictures.clear();
    std::free(r.colourTable);
    r.colourTable = nullptr;
  }
  host.call(OP_IMPORT_CLOSE);
  return 0;
}

}  // namespace mpeg1::fuzz
