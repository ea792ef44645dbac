// Replays every committed crash input through the body of the fuzz target that found it:
// regressions/<target>/<file>. Each must run to its end under the sanitizers of the build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_bodies.h"

namespace fs = std::filesystem;

namespace {

using Body = int (*)(const std::uint8_t*, std::size_t);

struct Target {
  const char* name;
  Body body;
};

const Target kTargets[] = {
    {"reader", &mpeg1::fuzz::fuzzReader},
    {"wave", &mpeg1::fuzz::fuzzWave},
    {"demux", &mpeg1::fuzz::fuzzDemux},
    {"entry", &mpeg1::fuzz::fuzzEntry},
    {"export", &mpeg1::fuzz::fuzzExport},
    {"object", &mpeg1::fuzz::fuzzObject},
    {"audio", &mpeg1::fuzz::fuzzAudio},
    {"profile", &mpeg1::fuzz::fuzzProfile},
    {"bmp", &mpeg1::fuzz::fuzzBmp},
    {"y4m", &mpeg1::fuzz::fuzzY4m},
};

std::vector<std::uint8_t> readAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class Regressions : public ::testing::TestWithParam<Target> {};

TEST_P(Regressions, EveryCommittedInputRunsThrough) {
  const fs::path dir = fs::path(M1_SOURCE_DIR) / "tests/fuzz/regressions" / GetParam().name;
  int replayed = 0;
  if (fs::is_directory(dir)) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      SCOPED_TRACE(entry.path().string());
      const std::vector<std::uint8_t> bytes = readAll(entry.path());
      EXPECT_EQ(GetParam().body(bytes.data(), bytes.size()), 0);
      ++replayed;
    }
  }
  // The empty input and a lone byte: the smallest files every reader must refuse cleanly.
  const std::uint8_t one = 0xFF;
  EXPECT_EQ(GetParam().body(nullptr, 0), 0);
  EXPECT_EQ(GetParam().body(&one, 1), 0);
  RecordProperty("replayed", replayed);
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Regressions, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& i) { return std::string(i.param.name); });

}  // namespace
