// Makes the fuzz targets' seeds from our own encoder: a few small exports through the module
// linked into this program. usage: m1_fuzz_seed_maker OUT_DIR
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "tests/fuzz/linked_plugin.h"

namespace fs = std::filesystem;
using mpeg1::linked::ExportCase;

namespace {

int made = 0;

void keep(const std::string& from, const fs::path& to) {
  std::error_code ec;
  if (fs::exists(from, ec) && fs::file_size(from, ec) > 0) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (!ec) ++made;
  }
}

void exportSeed(const fs::path& out, const fs::path& work, const char* name, ExportCase job,
                double toneSeconds) {
  job.target = (work / (std::string(name) + ".avi")).string();
  if (toneSeconds > 0) {
    job.audio = (work / (std::string(name) + ".wav")).string();
    hostkit::writeToneWave(job.audio, toneSeconds, 32000, 1, 16);
  }
  mpeg1::linked::runExport(job);
  keep(mpeg1::linked::videoNameOf(job.target), out / "mpeg" / (std::string("own-") + name + ".m1v"));
  keep(mpeg1::linked::audioNameOf(job.target), out / "mpeg" / (std::string("own-") + name + ".mp2"));
  keep(mpeg1::linked::systemNameOf(job.target), out / "mpeg" / (std::string("own-") + name + ".mpg"));
  if (toneSeconds > 0) keep(job.audio, out / "wave" / (std::string("own-") + name + ".wav"));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
    return 2;
  }
  const fs::path out = argv[1];
  std::error_code ec;
  fs::create_directories(out / "mpeg", ec);
  fs::create_directories(out / "wave", ec);
  const fs::path work =
      fs::temp_directory_path(ec) / ("m1-fuzz-seeds-" + std::to_string(std::random_device{}()));
  fs::create_directories(work, ec);
  mpeg1::linked::linkedPlugin();

  ExportCase system;
  system.width = 32, system.height = 32, system.frames = 8, system.quality = 40;
  exportSeed(out, work, "system32", system, 0.3);
  ExportCase motion;
  motion.width = 48, motion.height = 32, motion.frames = 7, motion.quality = 90, motion.motionMode = 20;
  exportSeed(out, work, "system48", motion, 0.25);
  ExportCase odd;
  odd.width = 17, odd.height = 9, odd.frames = 6, odd.makeSystemStream = 0, odd.frameMs = 33;
  exportSeed(out, work, "video17", odd, 0);
  ExportCase low;
  low.width = 24, low.height = 16, low.frames = 10, low.makeSystemStream = 0, low.quality = 1,
  low.motionMode = 1;
  exportSeed(out, work, "video24", low, 0);
  // Too few pictures for a system stream: the audio stream is left as it was made.
  ExportCase brief;
  brief.width = 16, brief.height = 16, brief.frames = 4;
  exportSeed(out, work, "audio4", brief, 0.2);
  fs::remove_all(work, ec);
  std::printf("%d seeds from our own encoder\n", made);
  return made > 0 ? 0 : 1;
}
