// mpeg1host options: the plug-in's export-options dialog, opened through op 9 as a host's
// "options" button would, and the settings it leaves.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/platform.h"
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
    "                   (without it the export's defaults are shown and nothing is kept)\n"
    "Choices the profile does not hold are shown as mpeg1host export makes them: the audio\n"
    "encoded, a system stream made, the video stream not kept.\n"
    "  --plugin PATH    the plug-in library to load\n"
    "\n"
    "The exit status is 0 after OK and 1 after Cancel, when nothing was changed.\n"
    "\n"
    "example:\n"
    "  mpeg1host options --profile ~/.mpeg1plugin.ini\n";

const char* yesNo(int32_t v) { return (v & 0xFF) ? "yes" : "no"; }

// The module's section of the profile.
constexpr const char* kSection = "MPEG-1 Export";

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

  // The form edits a copy, which shows the choices mpeg1host export makes where the profile
  // holds none (audio when given, a system stream, no kept video stream), and which replaces the
  // profile only after OK: a cancelled form leaves the file as it was.
  const std::string work = cli::tempFile("options.ini");
  if (!profile.empty() && cli::exists(profile)) {
    std::error_code ec;
    std::filesystem::copy_file(profile, work, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return cli::fail("cannot read " + profile + ": " + ec.message());
  }
  struct RemoveWork {
    const std::string& path;
    ~RemoveWork() { std::remove(path.c_str()); }
  } removeWork{work};
  const struct {
    const char* key;
    const char* value;
  } exportChoices[] = {{"WithAudio", "1"}, {"MakeSystemStream", "1"}, {"KeepVideoStream", "0"}};
  for (const auto& c : exportChoices)
    if (mpeg1::platform::profileReadInt(work.c_str(), kSection, c.key, -1) == -1 &&
        !mpeg1::platform::profileWriteString(work.c_str(), kSection, c.key, c.value))
      return cli::fail("cannot write " + work + ": " + cli::writeFailure(errno));

  hostkit::Host host(plugin);
  HostRequest& r = host.request();
  r.profileName = work.c_str();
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
  if (!profile.empty()) {
    std::string error;
    if (!cli::moveOver(work, profile, error)) return cli::fail(error);
  }
  // The labels of the form and the README: both levels are the settings' 1..100 scales.
  std::printf("quality            %d\n", chosen.quality);
  std::printf("motion search      %d\n", chosen.motionMode);
  std::printf("with audio         %s\n", yesNo(chosen.withAudio));
  std::printf("keep video stream  %s\n", yesNo(chosen.keepVideoStream));
  std::printf("system stream      %s\n", yesNo(chosen.makeSystemStream));
  if (profile.empty())
    std::printf("no --profile given: the settings were not kept\n");
  else
    std::printf("saved to %s\n", profile.c_str());
  return 0;
}
