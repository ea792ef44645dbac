// mpeg1host export: hands frames (and a WAVE file) to the plug-in as a host's export does.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tools/mpeg1host/cli.h"
#include "tools/mpeg1host/commands.h"
#include "tools/mpeg1host/export_job.h"

namespace {

const char kHelp[] =
    "usage: mpeg1host export OUT.mpg [input] [options]\n"
    "\n"
    "Encodes a sequence of frames through the plug-in: an MPEG-1 system stream OUT.mpg with video\n"
    "and Layer II audio, or the video elementary stream OUT.m1v beside it.\n"
    "\n"
    "input, one of:\n"
    "  --y4m FILE             a 4:2:0 YUV4MPEG2 file (read as full-range BT.601)\n"
    "  --bmp DIR              the .bmp files of DIR in name order (1, 4, 8 or 24 bits, one size)\n"
    "  --pattern WxH:N        N frames of a moving test scene (default 352x240:240)\n"
    "options:\n"
    "  --fps F                the host's frame rate (its frame duration in ms), default 24\n"
    "  --audio FILE.wav       the sequence's audio\n"
    "  --tone SECONDS         a built-in 44.1 kHz stereo test signal as the audio\n"
    "  --quality Q            video quality 1..100 (100 the best)\n"
    "  --motion M             motion search 1..100 (100 the most thorough; also the audio level)\n"
    "  --video-only           write only the video elementary stream OUT.m1v\n"
    "  --keep-video           keep OUT.m1v beside the system stream\n"
    "  --object               export through the export object instead of frame by frame\n"
    "  --profile FILE         the settings profile to read and update\n"
    "  --plugin PATH          the plug-in library to load\n"
    "\n"
    "examples:\n"
    "  mpeg1host export clip.mpg --pattern 352x240:96 --tone 4\n"
    "  mpeg1host export clip.mpg --y4m in.y4m --fps 25 --audio in.wav --quality 80\n"
    "  mpeg1host export clip.mpg --bmp frames/ --video-only\n";

bool parsePattern(const std::string& s, int& w, int& h, int& n) {
  return std::sscanf(s.c_str(), "%dx%d:%d", &w, &h, &n) == 3 && w > 0 && h > 0 && n > 0 &&
         w <= 4095 && h <= 4095;
}

}  // namespace

int exportCommand(int argc, char** argv) {
  cli::Args args(argc, argv);
  if (args.wantsHelp(kHelp)) return 0;
  const std::string* out = args.required(0, kHelp);
  if (!out) return 2;
  ExportJob job;
  job.output = *out;
  std::string y4m = args.text("--y4m"), bmp = args.text("--bmp"),
              pattern = args.text("--pattern", "");
  int inputs = !y4m.empty() + !bmp.empty() + !pattern.empty();
  if (inputs > 1) return cli::fail("give one input: --y4m, --bmp or --pattern");
  if (y4m.empty() && bmp.empty() && pattern.empty()) pattern = "352x240:240";
  if (!pattern.empty() && !parsePattern(pattern, job.patternWidth, job.patternHeight, job.patternFrames))
    return cli::fail("--pattern wants WxH:N, such as 352x240:240 (sizes up to 4095)");
  job.y4m = y4m;
  job.bmpDir = bmp;
  std::string fps = args.text("--fps", "24");
  job.fps = std::atof(fps.c_str());
  if (!(job.fps >= 1.0 && job.fps <= 1000.0)) return cli::fail("--fps wants a rate from 1 to 1000");
  job.audio = args.text("--audio");
  if (args.has("--tone")) {
    std::string t = args.text("--tone");
    job.toneSeconds = std::atof(t.c_str());
    if (!(job.toneSeconds > 0.0 && job.toneSeconds <= 3600.0))
      return cli::fail("--tone wants a length in seconds, up to 3600");
    if (!job.audio.empty()) return cli::fail("give either --audio or --tone, not both");
  }
  job.quality = static_cast<int>(args.number("--quality", -1, 1, 100));
  job.motion = static_cast<int>(args.number("--motion", -1, 1, 100));
  job.videoOnly = args.flag("--video-only");
  job.keepVideo = args.flag("--keep-video");
  job.object = args.flag("--object");
  job.profile = args.text("--profile");
  hostkit::Plugin plugin;
  if (!cli::loadPlugin(plugin, args, cli::programPath)) return 1;
  if (!args.finish("export")) return 2;
  job.progress = true;
  ExportResult result;
  if (!runExport(plugin, job, result)) return cli::fail(result.error);
  for (const ExportResult::File& f : result.files)
    std::printf("%-5s %s  %lld bytes\n", f.kind.c_str(), f.path.c_str(),
                static_cast<long long>(f.bytes));
  for (const std::string& note : result.notes) std::printf("note: %s\n", note.c_str());
  std::printf("%d frames in %.2f s (%.1f frames/s)\n", result.frames, result.seconds,
              result.seconds > 0 ? result.frames / result.seconds : 0.0);
  return 0;
}
