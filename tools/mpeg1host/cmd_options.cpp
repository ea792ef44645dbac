// mpeg1host options: the plug-in's export-options dialog, opened through op 9 as a host's
// "options" button would, and the settings it leaves.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "tools/mpeg1host/cli.h"
#include "tools/mpeg1host/commands.h"

namespace {

const char kHelp[] =
    "usage: mpeg1host options [--profile FILE] [--plugin PATH]\n"
    "\n"
    "Opens the plug-in's export-options dialog and prints the five export settings it leaves.\n"
    "On a terminal the dialog is a text form (on standard error, answered on standard input);\n"
    "when standard input or standard error is not a terminal it ends at once with OK, so the\n"
    "settings stand as they are.\n"
    "\n"
    "  --profile FILE   the settings profile: read when the dialog opens, written by OK\n"
    "                   (without it the built-in defaults are shown and nothing is kept)\n"
    "  --plugin PATH    the plug-in library to load\n"
    "\n"
    "The exit status is 0 after OK and 1 after Cancel, when nothing was changed.\n"
    "\n"
    "example:\n"
    "  mpeg1host options --profile ~/.mpeg1plugin.ini\n";

const char* yesNo(int32_t v) { return (v & 0xFF) ? "yes" : "no"; }

}  // namespace

int optionsCommand(int argc, char** argv) {
  cli::Args args(argc, argv);
  if (args.wantsHelp(kHelp)) return 0;
  cli::Common common;
  if (!cli::commonOptions(args, common)) return cli::kExitUsage;
  std::string profile = args.text("--profile");
  hostkit::Plugin plugin;
  if (!cli::loadPlugin(plugin, args, cli::programPath)) return 1;
  if (!args.finish("options")) return 2;
  if (args.has("--profile") && profile.empty()) return cli::fail("--profile wants a file name");
  if (!profile.empty()) {
    // A profile name without a folder would be looked for in the system's folder on Windows.
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(profile, ec);
    if (!ec) profile = full.string();
  }

  hostkit::Host host(plugin);
  HostRequest& r = host.request();
  r.profileName = profile.empty() ? nullptr : profile.c_str();
  int32_t ok = host.call(OP_OPTIONS);
  ExportSettings chosen{};
  if (r.settings) chosen = *static_cast<const ExportSettings*>(r.settings);
  int32_t error = r.errorCode;
  // Op 7 with no export begun frees the settings block the module made.
  if (r.settings) host.call(OP_EXPORT_END);

  if (!ok) {
    if (error == OPTIONS_NO_MEMORY) return cli::fail("the plug-in had no memory for the settings");
    return cli::fail("the options were cancelled; nothing was changed");
  }
  std::printf("quality            %d\n", chosen.quality);
  std::printf("motion mode        %d\n", chosen.motionMode);
  std::printf("with audio         %s\n", yesNo(chosen.withAudio));
  std::printf("keep video stream  %s\n", yesNo(chosen.keepVideoStream));
  std::printf("system stream      %s\n", yesNo(chosen.makeSystemStream));
  if (profile.empty())
    std::printf("no --profile given: the settings were not kept\n");
  else
    std::printf("saved to %s\n", profile.c_str());
  return 0;
}
