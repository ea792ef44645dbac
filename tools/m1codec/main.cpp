// m1codec: the module's codecs alone, for measuring and comparing with peer tools.
#include <cstdio>
#include <cstring>

#include "tools/m1codec/commands.h"

#ifndef M1_VERSION
#define M1_VERSION "0.0.0"
#endif

// Starts at index 1 because argv[0] is a name, not an argument. That also holds for a command's
// own argv, which main() passes on shifted by one.
bool asksForHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) return true;
  return false;
}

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
  // The names are padded to 13 columns, and "encode-video" takes 12 of them, so a name longer than
  // 13 would push its summary out of line.
  for (const Command& c : kCommands) std::fprintf(out, "  %-13s %s\n", c.name, c.summary);
  std::fprintf(out, "\n'm1codec COMMAND --help' tells more about each command; --version prints the version.\n");
  // Help that was asked for goes to stdout and succeeds with 0; usage shown because of a mistake
  // goes to stderr and gives 2.
  return out == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage(stderr);
  if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help"))
    return usage(stdout);
  if (!std::strcmp(argv[1], "--version")) {
    std::printf("m1codec %s\n", M1_VERSION);
    return 0;
  }
  // The command gets its own name as argv[0]: "m1codec decode a.mpg" reaches it with argc 2.
  for (const Command& c : kCommands)
    if (!std::strcmp(argv[1], c.name)) return c.run(argc - 1, argv + 1);
  std::fprintf(stderr, "m1codec: unknown command '%s'\n", argv[1]);
  return usage(stderr);
}
