#include <cstdio>

#include "tools/m1codec/commands.h"

int encodeAudioCommand(int, char**) {
  std::fprintf(stderr, "m1codec: encode-audio is not in this build yet\n");
  return 1;
}
