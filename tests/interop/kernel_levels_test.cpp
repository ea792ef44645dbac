// Every kernel level writes the same bytes: exports at each motion mode and with reconstructed
// prediction, and the imports of one of them (pictures by both reconstructions, bitmaps, audio),
// run with MPEG1_KERNELS forcing each level, compared with the reference level's files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/cpu.h"
#include "tests/interop/tool_support.h"

namespace fs = std::filesystem;
using interop::bin;
using interop::run;
using mpeg1::cpu::Level;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The host's commands, run in order in one folder.
std::vector<std::string> jobs() {
  // The motion settings pick modes 1, 2, 4, 6, 3 and 5 (a sixth of the scale each).
  std::vector<std::string> list;
  for (const char* motion : {"10", "25", "45", "60", "75", "95"}) {
    list.push_back(std::string("export m") + motion +
                   ".mpg --pattern 128x96:12 --tone 0.5 --threads 2 -q -y --motion " + motion);
  }
  list.push_back("export rec.m1v --pattern 128x96:12 --video-only --prediction reconstructed -q -y");
  list.push_back("import m60.mpg --y4m fast.y4m --audio audio.wav -q -y");
  list.push_back("import rec.m1v --y4m standard.y4m --reconstruction standard -q -y");
  list.push_back("import m95.mpg --picture 1,6,12 --bmp stills -q -y");
  return list;
}

// Everything the jobs write.

const char* const kOutputs[] = {"m10.mpg", "m25.mpg", "m45.mpg", "m60.mpg", "m75.mpg",
                                "m95.mpg", "rec.m1v", "fast.y4m", "audio.wav", "standard.y4m",
                                "stills/picture_00001.bmp", "stills/picture_00006.bmp",
                                "stills/picture_00012.bmp"};

void runAt(Level level, const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir / "stills");
  for (const std::string& job : jobs()) {
    int status = -1;
    const std::string out = run("cd '" + dir.string() + "' && MPEG1_KERNELS=" +
                                    mpeg1::cpu::name(level) + " " + bin("mpeg1host") + " " + job,
                                &status);
    ASSERT_EQ(status, 0) << mpeg1::cpu::name(level) << ": " << job << "\n" << out;
  }
}

TEST(KernelLevels, EveryLevelWritesTheSameBytes) {
  const fs::path root = fs::path(::testing::TempDir()) / "m1_kernel_levels";
  runAt(Level::reference, root / "reference");
  for (Level level : {Level::sse2, Level::avx2}) {
    if (level > mpeg1::cpu::detected()) {
      std::printf("the processor has no %s: that level runs the lower one's kernels\n",
                  mpeg1::cpu::name(level));
    }
    const fs::path dir = root / mpeg1::cpu::name(level);
    runAt(level, dir);
    for (const char* file : kOutputs) {
      const std::string want = slurp(root / "reference" / file);
      ASSERT_FALSE(want.empty()) << file;
      EXPECT_TRUE(want == slurp(dir / file)) << mpeg1::cpu::name(level) << ": " << file;
    }
  }
  fs::remove_all(root);
}

}  // namespace
