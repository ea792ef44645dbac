// The names of the files an export makes come from the host's target alone: a name the fields
// cannot hold is refused whole, never cut into some other file's name, and the characters of a
// name are never read as a pattern.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "common/status.h"
#include "tests/fuzz/linked_plugin.h"
#include "tests/robustness/robust_support.h"

using namespace mpeg1;
using namespace mpeg1::robust;
using linked::ExportCase;

namespace {

std::set<std::string> filesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// A target of exactly `length` characters in `dir`.
std::string targetOfLength(const std::string& dir, std::size_t length) {
  const std::string head = dir + "/";
  return head + std::string(length - head.size() - 4, 'n') + ".avi";
}

ExportCase shortExport(const std::string& target, const std::string& wave, std::int32_t frames) {
  ExportCase s;
  s.target = target;
  s.width = 32;
  s.height = 32;
  s.frames = frames;
  s.audio = wave;
  s.keepVideoStream = 1;
  return s;
}

// Ops 2 and 7, or the export object of op 5: both take their names from the target.
struct ExportPath {
  const char* name;
  linked::ExportOutcome (*run)(const ExportCase&);
};
class NamesBothWays : public ::testing::TestWithParam<ExportPath> {};

// 245 characters leave room for "-99999.mp2" within 255; one more is refused with its message,
// and nothing is written anywhere, however the cut names would have read. The longer target
// would, cut to 255 characters, lose its extension and part of its name, and name other files.
TEST_P(NamesBothWays, TheLongestTargetIsTakenAndOneMoreIsRefusedWhole) {
  const auto run = GetParam().run;
  const std::string dir = freshFolder(std::string("long-") + GetParam().name);
  const std::string wave = dir + "/s.wav";
  ASSERT_TRUE(hostkit::writeToneWave(wave, 0.3));
  ASSERT_LT(dir.size() + 20, 245u) << "the test folder's name is too long for this test";

  const std::string longest = targetOfLength(dir, 245);
  {
    Messages messages;
    const linked::ExportOutcome out = run(shortExport(longest, wave, 6));
    EXPECT_TRUE(messages.codes().empty()) << messages.describe();
    EXPECT_EQ(out.framesAccepted, 6);
    EXPECT_TRUE(readBack(linked::systemNameOf(longest)).complete);
    EXPECT_TRUE(readBack(linked::videoNameOf(longest)).complete);
  }

  const std::set<std::string> before = filesIn(dir);
  for (const std::size_t length : {246, 262, 300}) {
    SCOPED_TRACE(length);
    std::string tooLong = targetOfLength(dir, length);
    // A dot within the first 255 characters: a cut name would have an extension of its own.
    tooLong[250] = '.';
    Messages messages;
    const linked::ExportOutcome out = run(shortExport(tooLong, wave, 6));
    EXPECT_EQ(messages.describe(), std::to_string(kStatusNameTooLong));
    EXPECT_EQ(out.framesAccepted, 0);
    EXPECT_EQ(filesIn(dir), before) << "a refused export wrote or removed a file";
  }
}

INSTANTIATE_TEST_SUITE_P(Names, NamesBothWays,
                         ::testing::Values(ExportPath{"Frames", &linked::runExport},
                                           ExportPath{"Object", &linked::runObjectExport}),
                         [](const ::testing::TestParamInfo<ExportPath>& i) {
                           return std::string(i.param.name);
                         });

// Pattern characters in the target reach the names as they stand, in every file the export
// makes, the audio pieces included.
TEST(Names, PatternCharactersInTheTargetAreTakenLiterally) {
  const std::string dir = freshFolder("pattern");
  const std::string wave = dir + "/s.wav";
  ASSERT_TRUE(hostkit::writeToneWave(wave, 0.3));
  struct Case {
    const char* stem;
    std::int32_t frames;  // 4: no system stream, so the audio piece stays
  } cases[] = {{"take%s%n%d%%", 6}, {"piece%x%08d%", 4}, {"%%%-0", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stem);
    const std::string target = dir + "/" + c.stem + ".avi";
    Messages messages;
    linked::runExport(shortExport(target, wave, c.frames));
    EXPECT_TRUE(messages.codes().empty()) << messages.describe();
    EXPECT_TRUE(exists(dir + "/" + c.stem + ".m1v"));
    if (c.frames >= 5) {
      EXPECT_TRUE(exists(dir + "/" + c.stem + ".mpg"));
    } else {
      EXPECT_TRUE(exists(dir + "/" + c.stem + "-0.mp2"));
    }
  }
  // Nothing else appeared: every name is one of the literal ones.
  for (const std::string& f : filesIn(dir)) {
    bool known = f == "s.wav";
    for (const Case& c : cases) known = known || f.rfind(c.stem, 0) == 0;
    EXPECT_TRUE(known) << f;
  }
}

}  // namespace
