// Writes the pictures of `mpeg1host demo` (and of `mpeg1host export --pattern`) as a YUV4MPEG2
// file, converted as the module converts, so that peers can encode the same scene and decodes
// can be compared with what the module was given.
//   demo_scene OUT.y4m [WIDTH HEIGHT FRAMES]   (default 352 240 240)
#include <cstdio>
#include <cstdlib>

#include "tools/hostkit/hostkit.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 5) {
    std::fprintf(stderr, "usage: demo_scene OUT.y4m [WIDTH HEIGHT FRAMES]\n");
    return 2;
  }
  const int w = argc == 5 ? std::atoi(argv[2]) : 352, h = argc == 5 ? std::atoi(argv[3]) : 240;
  const int frames = argc == 5 ? std::atoi(argv[4]) : 240;
  if (w < 2 || h < 2 || w > 4095 || h > 4095 || frames < 1) {
    std::fprintf(stderr, "demo_scene: sizes 2..4095 and at least one frame\n");
    return 2;
  }
  FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::fprintf(stderr, "demo_scene: cannot write %s\n", argv[1]);
    return 1;
  }
  bool ok = hostkit::writeY4mHeader(f, w, h, 24, 1);
  for (int n = 0; ok && n < frames; ++n) ok = hostkit::writeY4mFrame(f, hostkit::patternFrame(w, h, n));
  ok = std::fclose(f) == 0 && ok;
  if (!ok) std::fprintf(stderr, "demo_scene: writing %s failed\n", argv[1]);
  return ok ? 0 : 1;
}
