#include <cstdio>

#include "tools/m1codec/commands.h"

int encodeVideoCommand(int, char**) {
  std::fprintf(stderr, "m1codec: encode-video is not in this build yet\n");
  return 1;
}
