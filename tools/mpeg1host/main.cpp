// mpeg1host: the reference host, the command line a person uses. It talks to the plug-in only
// through PluginEntry, by way of hostkit.
#include <cstdio>
#include <cstring>

#include "tools/mpeg1host/cli.h"
#include "tools/mpeg1host/commands.h"

#ifndef M1_VERSION
#define M1_VERSION "0.0.0"
#endif

namespace {

struct Command {
  const char* name;
  int (*run)(int, char**);
  const char* synopsis;
};

const Command kCommands[] = {
    {"export", exportCommand, "OUT.mpg [input] [options]   encode frames (and audio) through the plug-in"},
    {"import", importCommand, "IN.mpg [options]            decode pictures and audio through the plug-in"},
    {"info", infoCommand, "IN.mpg [--json]             describe an MPEG-1 file"},
    {"options", optionsCommand, "[--profile FILE]            edit the export settings"},
    {"demo", demoCommand, "[DIR]                       make a clip, export it, import it, report"},
};

int usage(FILE* out) {
  std::fprintf(out,
               "mpeg1host - the reference host of the MPEG-1 plug-in module\n\n"
               "usage: mpeg1host COMMAND ARGS... [--plugin PATH]\n\ncommands:\n");
  for (const Command& c : kCommands) std::fprintf(out, "  %-8s %s\n", c.name, c.synopsis);
  std::fprintf(out,
               "\n'mpeg1host COMMAND --help' tells more about each command.\n"
               "--plugin PATH loads the plug-in from PATH instead of the one beside this program.\n");
  return out == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  cli::programPath = argv[0];
  if (argc < 2) return usage(stderr);
  if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help"))
    return usage(stdout);
  if (!std::strcmp(argv[1], "--version")) {
    std::printf("mpeg1host %s\n", M1_VERSION);
    return 0;
  }
  for (const Command& c : kCommands)
    if (!std::strcmp(argv[1], c.name)) return c.run(argc - 1, argv + 1);
  std::fprintf(stderr, "mpeg1host: unknown command '%s'\n\n", argv[1]);
  return usage(stderr);
}
