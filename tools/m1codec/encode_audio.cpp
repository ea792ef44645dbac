// m1codec encode-audio IN.wav OUT.mp2 [--level L]: the Layer II encoder alone, for measuring.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audioenc/audio_encoder.h"
#include "common/report.h"
#include "tools/m1codec/commands.h"

namespace {

int usage(std::FILE* out = stderr) {
  std::fprintf(out, "usage: m1codec encode-audio IN.wav OUT.mp2 [--level L]   (L = 1..10)\n");
  return out == stdout ? 0 : 2;
}

}  // namespace

int encodeAudioCommand(int argc, char** argv) {
  const char* input = nullptr;
  const char* output = nullptr;
  int level = 1;
  if (asksForHelp(argc, argv)) return usage(stdout);
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--level")) {
      if (i + 1 >= argc) return usage();
      char* end = nullptr;
      const long v = std::strtol(argv[++i], &end, 10);
      if (!end || *end || v < 1 || v > 10) return usage();
      level = static_cast<int>(v);
    } else if (argv[i][0] == '-' && argv[i][1]) {
      return usage();
    } else if (!input) {
      input = argv[i];
    } else if (!output) {
      output = argv[i];
    } else {
      return usage();
    }
  }
  if (!input || !output) return usage();

  mpeg1::audioenc::AudioStreamInfo info{};
  info.level = static_cast<std::int16_t>(level);
  const auto started = std::chrono::steady_clock::now();
  const mpeg1::Status status = mpeg1::audioenc::encodeAudioFile(input, output, &info);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (status) {
    char text[256];
    if (!mpeg1::loadModuleString(static_cast<std::uint16_t>(status), text, sizeof text))
      std::snprintf(text, sizeof text, "status %d", status);
    std::fprintf(stderr, "m1codec: %s: %s\n", input, text);
    return 1;
  }
  std::printf("%d frames, %d Hz, %d channel%s, %d bit/s, %.3f s\n", info.frameCount,
              info.sampleRate, info.channels, info.channels == 2 ? "s" : "",
              info.channels * info.bitRatePerChannel, seconds);
  return 0;
}
