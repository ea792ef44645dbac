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

// Turns the command line into an ExportJob, settles which files the job may write, and hands the
// job to runExport with a loaded plug-in. Options go straight into the job's fields, where a
// negative number or an empty text stands for an option left out. The order matters: options are
// read first, then args.finish closes the argument list, then the output names are checked, and
// after that the job starts with overwriting allowed. Usage errors end with status 2, a plug-in
// that does not load with 1, and a failed export with the status runExport chose.
const char kHelp[] =
    "usage: mpeg1host export OUT.mpg [input] [options]\n"
    "\n"
    "Encodes a sequence of frames through the plug-in: an MPEG-1 system stream OUT.mpg with video\n"
    "and Layer II audio, or the video elementary stream OUT.m1v beside it. The target keeps the\n"
    "name it is given, whatever its extension. An existing output is replaced only with -y.\n"
    "\n"
    "input, one of:\n"
    "  --y4m FILE             a 4:2:0 YUV4MPEG2 file (read as full-range BT.601); - for stdin\n"
    "  --bmp DIR              the .bmp files of DIR in natural name order (f2 before f10;\n"
    "                         1, 4, 8 or 24 bits, one size)\n"
    "  --pattern WxH:N        N frames of a moving test scene (default 352x240:240)\n"
    "options:\n"
    "  --fps F                the frames' rate: 25, 30000/1001 or 29.97 (default: the Y4M\n"
    "                         file's own, else 24)\n"
    "  --audio FILE.wav       the sequence's audio; - for standard input\n"
    "  --tone SECONDS         a built-in 44.1 kHz stereo test signal as the audio\n"
    "  --quality Q            video quality 1..100 (100 the best)\n"
    "  --motion M             motion search 1..100 (100 the best; also the audio level)\n"
    "  --prediction P         what pictures are predicted from: source (the default) or\n"
    "                         reconstructed (what a decoder rebuilds; better for the bits)\n"
    "  --threads N            video coding threads: 0 one per processor (the default), 1 none;\n"
    "                         the output is the same for any count\n"
    "  --video-only           write only the video elementary stream: OUT.m1v, or OUT itself\n"
    "                         when its extension is not .mpg\n"
    "  --keep-video           keep OUT.m1v beside the system stream\n"
    "  --object               export through the export object instead of frame by frame\n"
    "  --profile FILE         the settings profile to read and update\n"
    "  --plugin PATH          the plug-in library to load\n"
    "  -y, --overwrite        replace existing outputs\n"
    "  -n, --no-overwrite     never replace them (the default; on a terminal you are asked)\n"
    "  -q, --quiet            print errors only\n"
    "  -v, --verbose          tell each step on standard error\n"
    "\n"
    "The exit status is 0 when every output was written whole, 1 when the export failed (its\n"
    "partial outputs are removed), 2 for a usage error, 130 after Ctrl-C and 143 after SIGTERM.\n"
    "\n"
    "examples:\n"
    "  mpeg1host export clip.mpg --pattern 352x240:96 --tone 4\n"
    "  mpeg1host export clip.mpg --y4m in.y4m --fps 25 --audio in.wav --quality 80\n"
    "  mpeg1host export clip.mpg --bmp frames/ --video-only\n"
    "  ffmpeg -i in.mp4 -f yuv4mpegpipe - | mpeg1host export clip.mpg --y4m - --tone 4\n";

// Succeeds when sscanf converts all three numbers and they are in range: 352x240:240 gives w 352,
// h 240 and n 240, while 4096x240:1 is refused. The three outputs may already be changed when it
// returns false, so a caller must not use them then.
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
  cli::Common common;
  if (!cli::commonOptions(args, common)) return cli::kExitUsage;
  ExportJob job;
  job.output = *out;
  // A stream has no name to derive others from, and the video stream and audio piece below take
  // their names from this one.
  if (job.output == "-")
    return cli::usageError("the export writes files: give the target's name (- is for --y4m and --audio)");
  // The default scene is not given here as the fallback text: an empty pattern has to mean that
  // the option was left out, or the count of inputs below would be wrong.
  std::string y4m = args.text("--y4m"), bmp = args.text("--bmp"),
              pattern = args.text("--pattern", "");
  // Each test is a bool that adds as 0 or 1, so --y4m with --bmp gives 2 and is refused.
  int inputs = !y4m.empty() + !bmp.empty() + !pattern.empty();
  if (inputs > 1) return cli::usageError("give one input: --y4m, --bmp or --pattern");
  // Filling in the default after the count lets the rest of the function treat it like a pattern
  // the user typed.
  if (y4m.empty() && bmp.empty() && pattern.empty()) pattern = "352x240:240";
  if (!pattern.empty() && !parsePattern(pattern, job.patternWidth, job.patternHeight, job.patternFrames))
    return cli::usageError("--pattern wants WxH:N, such as 352x240:240 (sizes up to 4095)");
  job.y4m = y4m;
  job.bmpDir = bmp;
  // Without --fps the job keeps the rate fields it was constructed with.
  if (args.has("--fps") && !parseFrameRate(args.text("--fps"), job.rateNum, job.rateDen))
    return cli::usageError("--fps wants a rate from 1 to 1000, such as 25, 30000/1001 or 29.97");
  job.audio = args.text("--audio");
  if (args.has("--tone")) {
    std::string t = args.text("--tone");
    // atof gives 0 for text that is no number, and the range test below refuses that. The test is
    // written as a negated condition so that a NaN, which fails both comparisons, is refused too.
    job.toneSeconds = std::atof(t.c_str());
    if (!(job.toneSeconds > 0.0 && job.toneSeconds <= 3600.0))
      return cli::usageError("--tone wants a length in seconds, up to 3600");
    if (!job.audio.empty()) return cli::usageError("give either --audio or --tone, not both");
  }
  // The fallback -1 lies outside 1 to 100, so a setting left out stays distinct from one given.
  // For --threads the same -1 is needed because 0 is a real choice there, one thread per
  // processor.
  job.quality = static_cast<int>(args.number("--quality", -1, 1, 100));
  job.motion = static_cast<int>(args.number("--motion", -1, 1, 100));
  job.prediction = args.text("--prediction");
  if (!job.prediction.empty() && job.prediction != "source" && job.prediction != "reconstructed")
    return cli::usageError("--prediction wants source or reconstructed");
  job.threads = static_cast<int>(args.number("--threads", -1, 0, 64));
  job.videoOnly = args.flag("--video-only");
  job.keepVideo = args.flag("--keep-video");
  // Both readers would take bytes from the same stream, and neither would get a whole file.
  if (job.y4m == "-" && job.audio == "-")
    return cli::usageError("standard input can carry the Y4M or the WAVE audio, not both");
  job.object = args.flag("--object");
  job.profile = args.text("--profile");
  hostkit::Plugin plugin;
  // The plug-in loader is handed args as well, so it has to run before finish closes the argument
  // list.
  if (!cli::loadPlugin(plugin, args, cli::programPath)) return 1;
  if (!args.finish("export")) return 2;

  // What the export reads and writes, checked before anything is opened.
  if (job.videoOnly || job.keepVideo) job.videoOutput = videoStreamName(job.output, job.videoOnly);
  cli::FileSet files(common);
  // Inputs are registered beside the outputs so that an export cannot be pointed at a file it is
  // reading.
  files.input(job.y4m);
  files.input(job.audio);
  files.input(job.profile);
  if (!job.bmpDir.empty()) {
    std::error_code ec;
    // Each entry of the folder is registered, whatever its extension. With ec passed, a folder
    // that cannot be opened gives an empty range here instead of an exception.
    for (const auto& e : std::filesystem::directory_iterator(job.bmpDir, ec)) files.input(e.path().string());
  }
  // With --video-only the system stream is not written, so its name is not registered; videoOutput
  // carries the target's name instead.
  if (!job.videoOnly) files.output(job.output);
  if (!job.videoOutput.empty()) files.output(job.videoOutput);
  // Without audio (or with too few frames) the video stream, and the audio piece, stand in for
  // the system stream.
  if (!job.videoOnly && job.audio.empty() && job.toneSeconds <= 0 && job.videoOutput.empty())
    files.output(videoStreamName(job.output, false));
  // A pattern's length is known before the export starts, so the short case can be foreseen here:
  // --pattern 352x240:4 --tone 4 registers the target, the video stream and the audio piece.
  if (!job.videoOnly && !pattern.empty() && job.patternFrames < 5 &&
      (!job.audio.empty() || job.toneSeconds > 0)) {
    // A videoOutput that is already set was registered above, so the name is not added twice.
    if (job.videoOutput.empty()) files.output(videoStreamName(job.output, false));
    files.output(audioPieceName(job.output));
  }
  int refused = 0;
  // When the check says no, refused holds the exit status to return.
  if (!files.check(refused)) return refused;
  job.overwrite = true;  // every name the export writes was checked (or agreed to) above

  cli::catchStopSignals();
  job.progress = true;
  ExportResult result;
  if (!runExport(plugin, job, result)) {
    // The error comes first and the notes after it, both on standard error.
    cli::fail(result.error);
    for (const std::string& note : result.notes) std::fprintf(stderr, "mpeg1host: note: %s\n", note.c_str());
    return result.status;
  }
  for (const ExportResult::File& f : result.files)
    cli::report("%-5s %s  %lld bytes\n", f.kind.c_str(), f.path.c_str(),
                static_cast<long long>(f.bytes));
  for (const std::string& note : result.notes) cli::report("note: %s\n", note.c_str());
  // The guard avoids a division by zero when the export took no measurable time; the speed is then
  // printed as 0.0.
  cli::report("%d frames in %.2f s (%.1f frames/s)\n", result.frames, result.seconds,
              result.seconds > 0 ? result.frames / result.seconds : 0.0);
  return 0;
}
