// m1codec: the module's codecs alone, for measuring and comparing with peer tools.
#include <cstdio>
#include <cstring>

#include "tools/m1codec/commands.h"

namespace {

struct Command {
  const char* name;
  int (*run)(int, char**);
  const char* summary;
};

const Command kCommands[] = {
    {"encode-video", encodeVideoCommand, "IN.y4m OUT.m1v [--quality Q] [--motion M] [--fps F]"},
    {"encode-audio", encodeAudioCommand, "IN.wav OUT.mp2 [--level L]"},
    {"decode", decodeCommand, "IN.mpg [--y4m OUT.y4m] [--wav OUT.wav]"},
};

int usage(FILE* out) {
  std::fprintf(out, "usage: m1codec COMMAND ARGS...\n\ncommands:\n");
  for (const Command& c : kCommands) std::fprintf(out, "  %-13s %s\n", c.name, c.summary);
  return out == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage(stderr);
  if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) return usage(stdout);
  for (const Command& c : kCommands)
    if (!std::strcmp(argv[1], c.name)) return c.run(argc - 1, argv + 1);
  std::fprintf(stderr, "m1codec: unknown command '%s'\n", argv[1]);
  return usage(stderr);
}
