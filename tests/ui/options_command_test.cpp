// `mpeg1host options`, the whole way: the program loads the plug-in, op 9 opens the dialog, and
// the profile is what the person at the terminal (or nobody) chose.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/ui/pty_driver.h"
#include "tests/ui/ui_test_support.h"

namespace {

std::string program() { return std::string(M1_BIN_DIR) + "/mpeg1host"; }

std::string defaultsText(const std::string& quality) {
  return "[MPEG-1 Export]\nQuality=" + quality +
         "\nMotionMode=100\nWithAudio=1\nKeepVideoStream=0\nMakeSystemStream=0\n";
}

}  // namespace

TEST(OptionsCommand, OnATerminalTheFormSetsQuality) {
  if (!std::filesystem::exists(program())) GTEST_SKIP() << "mpeg1host is not built";
  auto dir = uitest::scratchDir();
  std::string profile = (dir / "settings.ini").string();
  uitest::PtyChild child;
  ASSERT_TRUE(child.exec({program(), "options", "--profile", profile}));
  ASSERT_TRUE(child.expect("MPEG-1 export options")) << child.screen();
  // A new profile shows what mpeg1host export makes: audio and a system stream.
  ASSERT_TRUE(child.expect("[x] Encode the audio")) << child.screen();
  ASSERT_TRUE(child.expect("[ ] Keep the video stream file")) << child.screen();
  ASSERT_TRUE(child.expect("[x] Make a system stream")) << child.screen();
  ASSERT_TRUE(child.expect("> ")) << child.screen();
  child.type("1 40\n");
  ASSERT_TRUE(child.expect("> ")) << child.screen();
  child.type("\n");
  ASSERT_TRUE(child.expect("quality            40")) << child.screen();
  ASSERT_TRUE(child.expect("motion search      100")) << child.screen();
  EXPECT_EQ(child.finish(), 0) << child.screen();
  EXPECT_EQ(uitest::readFile(profile), "[MPEG-1 Export]\nWithAudio=1\nMakeSystemStream=1\n"
                                       "KeepVideoStream=0\nQuality=40\nMotionMode=100\n");
}

TEST(OptionsCommand, CancelOnATerminalFailsAndKeepsTheProfile) {
  if (!std::filesystem::exists(program())) GTEST_SKIP() << "mpeg1host is not built";
  auto dir = uitest::scratchDir();
  std::string profile = (dir / "settings.ini").string();
  uitest::writeFile(profile, defaultsText("12"));
  uitest::PtyChild child;
  ASSERT_TRUE(child.exec({program(), "options", "--profile", profile}));
  ASSERT_TRUE(child.expect(" 12  (1 to 100)")) << child.screen();
  child.type("1 99\nc\n");
  ASSERT_TRUE(child.expect("cancelled")) << child.screen();
  EXPECT_EQ(child.finish(), 1);
  EXPECT_EQ(uitest::readFile(profile), defaultsText("12"));
}

TEST(OptionsCommand, WithoutATerminalTheSettingsStandAndAreSaved) {
  if (!std::filesystem::exists(program())) GTEST_SKIP() << "mpeg1host is not built";
  auto dir = uitest::scratchDir();
  std::string profile = (dir / "settings.ini").string();
  uitest::writeFile(profile, "[MPEG-1 Export]\nQuality=33\n");
  std::string out = (dir / "out.txt").string();
  std::string command = "'";
  command += program();
  command += "' options --profile '" + profile + "' </dev/null >'" + out + "' 2>&1";
  int status = std::system(command.c_str());
  ASSERT_EQ(WEXITSTATUS(status), 0) << uitest::readFile(out);
  EXPECT_EQ(uitest::readFile(profile), "[MPEG-1 Export]\nQuality=33\nWithAudio=1\nMakeSystemStream=1\n"
                                       "KeepVideoStream=0\nMotionMode=100\n");
  EXPECT_NE(uitest::readFile(out).find("quality            33"), std::string::npos);
}
