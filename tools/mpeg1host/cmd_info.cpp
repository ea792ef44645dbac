// mpeg1host info: what an MPEG-1 file holds, as the plug-in describes it to a host (op 3), and
// with --details the picture rate, the durations and the audio's parameters, which the plug-in
// reports to a host during a whole-file import.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tools/mpeg1host/cli.h"
#include "tools/mpeg1host/commands.h"

namespace {

const char kHelp[] =
    "usage: mpeg1host info IN.mpg [--json] [--details]\n"
    "\n"
    "Describes an MPEG-1 file through the plug-in: whether it holds video and audio, the picture\n"
    "size and the number of pictures.\n"
    "\n"
    "  --json                 one JSON object on standard output\n"
    "  --details              also the picture rate, the durations and the audio's sample rate\n"
    "                         and channels (this decodes the whole file)\n"
    "  --plugin PATH          the plug-in library to load\n"
    "\n"
    "examples:\n"
    "  mpeg1host info clip.mpg\n"
    "  mpeg1host info clip.mpg --json --details\n";

}  // namespace

int infoCommand(int argc, char** argv) {
  cli::Args args(argc, argv);
  if (args.wantsHelp(kHelp)) return 0;
  const std::string* input = args.required(0, kHelp);
  if (!input) return 2;
  cli::Common common;
  if (!cli::commonOptions(args, common)) return cli::kExitUsage;
  const bool json = args.flag("--json");
  const bool details = args.flag("--details") | args.flag("--audio-details");
  hostkit::Plugin plugin;
  if (!cli::loadPlugin(plugin, args, cli::programPath)) return 1;
  if (!args.finish("info")) return 2;

  hostkit::Host host(plugin);
  host.captureMessages = true;
  host.request().fileName = input->c_str();
  if (!host.call(OP_DESCRIBE)) {
    const std::string why = host.messageText();
    return cli::fail("cannot describe " + *input + ": " +
                     (why.empty() ? std::string("the plug-in could not read it") : why));
  }
  const HostRequest& r = host.request();
  const int32_t pictures = r.frameCount;
  const bool video = pictures > 0;
  const bool audio = (r.flags & REQ_HAS_AUDIO) != 0;
  const int32_t width = video ? r.width : 0, height = video ? r.height : 0;
  std::free(r.colourTable);
  const char* kind = video && audio ? "video and audio" : video ? "video" : audio ? "audio" : "nothing";

  // The audio's parameters come with its import: the whole file through the callbacks, with
  // the pictures' rows left unused, into a scratch WAVE file.
  AudioSummary summary{};
  bool haveSummary = false;
  int32_t unitMs = 0, videoMs = 0;
  if (details) {
    const std::string wav = (std::filesystem::temp_directory_path() /
                             ("mpeg1host-info-" + std::to_string(std::rand()) + ".wav")).string();
    hostkit::Host audioHost(plugin);
    audioHost.captureMessages = true;
    audioHost.audioOutputName = wav;
    HostRequest& a = audioHost.request();
    a.fileName = input->c_str();
    a.callTable = audioHost.callbacks();
    a.flags = REQ_IMPORT_AUDIO;
    audioHost.useRowSink(true);
    if (audioHost.call(OP_IMPORT)) {
      // The video stream's record: {kind 2, ..., its time record's duration (5th), ..., the
      // units' count and milliseconds per unit (9th, 10th)}.
      for (const hostkit::HostCall& c : audioHost.calls)
        if (c.name == "stream" && c.record.size() >= 10 && c.record[0] == 2) {
          videoMs = c.record[4];
          unitMs = c.record[9];
          break;
        }
      if (const hostkit::HostCall* c = audioHost.lastCall("audioSummary"); c && c->record.size() >= 9) {
        summary.isPcm = c->record[0];
        summary.sampleRate = c->record[1];
        summary.channels = c->record[2];
        summary.bitsPerSample = c->record[3];
        summary.sampleFrames = c->record[4];
        haveSummary = true;
      }
    }
    std::remove(wav.c_str());
  }
  const double seconds =
      haveSummary && summary.sampleRate > 0 ? double(summary.sampleFrames) / summary.sampleRate : 0;

  if (json) {
    std::string name;
    for (char ch : *input) {
      if (ch == '"' || ch == '\\') name.push_back('\\');
      if (static_cast<unsigned char>(ch) >= 0x20) name.push_back(ch);
    }
    std::printf("{\"file\": \"%s\", \"kind\": \"%s\", \"video\": %s, \"audio\": %s", name.c_str(),
                kind, video ? "true" : "false", audio ? "true" : "false");
    if (video) std::printf(", \"width\": %d, \"height\": %d, \"pictures\": %d", width, height, pictures);
    if (video && unitMs > 0) std::printf(", \"msPerPicture\": %d, \"videoMs\": %d", unitMs, videoMs);
    if (haveSummary)
      std::printf(", \"sampleRate\": %d, \"channels\": %d, \"sampleFrames\": %d, \"audioSeconds\": %.3f",
                  summary.sampleRate, summary.channels, summary.sampleFrames, seconds);
    std::printf("}\n");
  } else {
    std::printf("%s: %s\n", input->c_str(), kind);
    if (video) {
      std::printf("  video: %d x %d, %d pictures", width, height, pictures);
      if (unitMs > 0)
        std::printf(", %d ms per picture (about %.2f pictures/s), %.3f s", unitMs, 1000.0 / unitMs,
                    videoMs / 1000.0);
      std::printf("\n");
      // Picture numbers are 16-bit: a longer file counts, and imports, its first 32,767.
      if (pictures == 32767)
        std::printf("  at the limit of 32,767 pictures: a longer file imports its first 32,767\n");
    }
    if (haveSummary)
      std::printf("  audio: %d Hz, %d channel%s, %d samples per channel (%.3f s)\n",
                  summary.sampleRate, summary.channels, summary.channels == 1 ? "" : "s",
                  summary.sampleFrames, seconds);
  }
  return 0;
}
