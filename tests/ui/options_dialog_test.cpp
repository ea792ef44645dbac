// The export-options dialog as op 9 runs it: what it shows on opening, how sliders and fields
// follow each other, what OK and Cancel leave in the settings block and the profile, the help
// services, and the result rule of op 9.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/report.h"
#include "host/operations.h"
#include "platform/platform.h"
#include "tests/ui/ui_test_support.h"
#include "ui/export_options_dialog.h"

using namespace mpeg1;
using namespace mpeg1::ui;
using uitest::Request;

namespace {

bool has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

std::vector<std::int32_t> block(const ExportSettings& s) {
  return {s.withAudio, s.makeSystemStream, s.keepVideoStream, s.quality, s.motionMode};
}

std::string profileIn(const std::filesystem::path& dir, const std::string& body) {
  std::string path = (dir / "settings.ini").string();
  if (!body.empty()) uitest::writeFile(path, body);
  return path;
}

}  // namespace

TEST(OptionsDialog, OpensWithTheDefaultsAndOwnedByTheHostWindow) {
  ScriptedPresenter p;
  uitest::PresenterInPlace in(p);
  Request q;
  ASSERT_EQ(host::optionsOp(&q.r), 1);
  EXPECT_EQ(p.owner, q.r.parentWindow);
  EXPECT_EQ(p.atOpen.qualitySlider, 100);
  EXPECT_EQ(p.atOpen.motionSlider, 100);
  EXPECT_EQ(p.atOpen.qualityText, "100");
  EXPECT_EQ(p.atOpen.motionText, "100");
  EXPECT_TRUE(p.atOpen.withAudio);
  EXPECT_FALSE(p.atOpen.keepVideo);
  EXPECT_FALSE(p.atOpen.systemStream);
  // What the window was told, so a real dialog shows the same.
  for (const char* s : {"range 216 1 100 20", "range 217 1 100 20", "position 216 100",
                        "position 217 100", "text 218 100", "text 220 100", "check 221 1",
                        "check 222 0", "check 191 0"})
    EXPECT_TRUE(has(p.shown, s)) << s;
  EXPECT_EQ(block(q.settings()), (std::vector<std::int32_t>{1, 0, 0, 100, 100}));
}

TEST(OptionsDialog, OkWithoutChangesWritesTheFiveValuesInOrder) {
  auto dir = uitest::scratchDir();
  ScriptedPresenter p;
  uitest::PresenterInPlace in(p);
  Request q(profileIn(dir, ""));
  ASSERT_EQ(host::optionsOp(&q.r), 1);
  EXPECT_EQ(uitest::readFile(q.profile),
            "[MPEG-1 Export]\nQuality=100\nMotionMode=100\nWithAudio=1\nKeepVideoStream=0\n"
            "MakeSystemStream=0\n");
}

// What the profile holds is what the dialog opens with; the sliders hold only 1..100, and the
// fields show the positions the sliders took.
TEST(OptionsDialog, OpensWithTheProfileAsTheSlidersTakeIt) {
  struct Case {
    const char* profile;
    int quality, motion;
    const char *qualityText, *motionText;
    bool audio, keep, system;
  } cases[] = {
      {"Quality=40\nMotionMode=7\nWithAudio=0\nKeepVideoStream=1\nMakeSystemStream=1\n", 40, 7,
       "40", "7", false, true, true},
      {"Quality=500\nMotionMode=0\n", 100, 1, "100", "1", true, false, false},
      {"Quality=-20\nMotionMode=101\n", 1, 100, "1", "100", true, false, false},
      // The export tests a choice by its low byte: 256 is "no" there, so the box is clear.
      {"WithAudio=256\nKeepVideoStream=2\n", 100, 100, "100", "100", false, true, false},
  };
  auto dir = uitest::scratchDir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    ScriptedPresenter p;
    uitest::PresenterInPlace in(p);
    Request q(profileIn(dir, std::string("[MPEG-1 Export]\n") + c.profile));
    ASSERT_EQ(host::optionsOp(&q.r), 1);
    EXPECT_EQ(p.atOpen.qualitySlider, c.quality);
    EXPECT_EQ(p.atOpen.motionSlider, c.motion);
    EXPECT_EQ(p.atOpen.qualityText, c.qualityText);
    EXPECT_EQ(p.atOpen.motionText, c.motionText);
    EXPECT_EQ(p.atOpen.withAudio, c.audio);
    EXPECT_EQ(p.atOpen.keepVideo, c.keep);
    EXPECT_EQ(p.atOpen.systemStream, c.system);
    // OK stores what the controls show.
    EXPECT_EQ(q.settings().quality, c.quality);
    EXPECT_EQ(q.settings().motionMode, c.motion);
    EXPECT_EQ(q.settings().withAudio, c.audio ? 1 : 0);
    EXPECT_EQ(q.settings().keepVideoStream, c.keep ? 1 : 0);
  }
}

TEST(OptionsDialog, CancelAfterMovingASliderChangesNothing) {
  auto dir = uitest::scratchDir();
  const std::string text =
      "; kept as it is\n[MPEG-1 Export]\nQuality=60\nMotionMode=30\nWithAudio=1\n"
      "KeepVideoStream=1\nMakeSystemStream=0\n";
  ScriptedPresenter p;
  p.optionsScript = {ScriptStep::move(kIdQualitySlider, 12), ScriptStep::type(kIdMotionText, "9"),
                     ScriptStep::check(kIdWithAudio, false)};
  p.optionsEnd = kIdCancel;
  uitest::PresenterInPlace in(p);
  Request q(profileIn(dir, text));
  EXPECT_EQ(host::optionsOp(&q.r), 0);
  EXPECT_EQ(q.r.errorCode, 0x611E);
  EXPECT_EQ(p.atEnd.qualitySlider, 12);  // the move did reach the dialog
  EXPECT_EQ(block(q.settings()), (std::vector<std::int32_t>{1, 0, 1, 60, 30}));
  EXPECT_EQ(uitest::readFile(q.profile), text);
}

TEST(OptionsDialog, MovingASliderShowsBothPositions) {
  ScriptedPresenter p;
  p.optionsScript = {ScriptStep::move(kIdMotionSlider, 55), ScriptStep::move(kIdQualitySlider, 0),
                     ScriptStep::move(kIdQualitySlider, 20)};
  uitest::PresenterInPlace in(p);
  Request q;
  ASSERT_EQ(host::optionsOp(&q.r), 1);
  // After the first move both fields are rewritten: 220 from 216, 218 from 217.
  auto first = std::find(p.shown.begin(), p.shown.end(), "position 216 55");
  ASSERT_NE(first, p.shown.end());
  std::vector<std::string> after(first + 1, first + 3);
  EXPECT_EQ(after, (std::vector<std::string>{"text 220 55", "text 218 100"}));
  EXPECT_TRUE(has(p.shown, "text 218 1"));  // a move to 0 stops at the slider's end
  EXPECT_EQ(p.atEnd.qualityText, "20");
  EXPECT_EQ(p.atEnd.motionText, "55");
  EXPECT_EQ(q.settings().quality, 20);
  EXPECT_EQ(q.settings().motionMode, 55);
}

// Typing into a field moves its slider to the number's leading digits; the field keeps what was
// typed, and OK saves the slider.
TEST(OptionsDialog, TypingIntoAFieldMovesItsSlider) {
  struct Case {
    int field;
    const char* typed;
    int slider;
  } cases[] = {
      {kIdQualityText, "37abc", 37}, {kIdMotionText, "5", 5},     {kIdQualityText, "", 1},
      {kIdQualityText, "abc", 1},    {kIdQualityText, "250", 100}, {kIdMotionText, "-3", 1},
      {kIdQualityText, "  42", 42},  {kIdMotionText, "99999999999999999999", 100},
      {kIdMotionText, "4294967336", 100},  // past 2^32: no wrap round to 40
      {kIdQualityText, "0100", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ScriptedPresenter p;
    p.optionsScript = {ScriptStep::type(c.field, c.typed)};
    uitest::PresenterInPlace in(p);
    Request q;
    ASSERT_EQ(host::optionsOp(&q.r), 1);
    bool quality = c.field == kIdQualityText;
    EXPECT_EQ(p.atEnd.qualitySlider, quality ? c.slider : 100);
    EXPECT_EQ(p.atEnd.motionSlider, quality ? 100 : c.slider);
    EXPECT_EQ(quality ? p.atEnd.qualityText : p.atEnd.motionText, c.typed);
    EXPECT_EQ(quality ? q.settings().quality : q.settings().motionMode, c.slider);
    int slider = quality ? kIdQualitySlider : kIdMotionSlider;
    std::string position = "position ";  // built in steps: GCC 12 misreads "literal" + string&&
    position += std::to_string(slider) + " " + std::to_string(c.slider);
    EXPECT_TRUE(has(p.shown, position));
  }
}

TEST(OptionsDialog, OkStoresTheBoxesAndLevelsInBlockAndProfile) {
  auto dir = uitest::scratchDir();
  ScriptedPresenter p;
  p.optionsScript = {ScriptStep::check(kIdWithAudio, false), ScriptStep::check(kIdKeepVideo, true),
                     ScriptStep::check(kIdSystemStream, true), ScriptStep::move(kIdQualitySlider, 40),
                     ScriptStep::type(kIdMotionText, "7")};
  uitest::PresenterInPlace in(p);
  Request q(profileIn(dir, "[other]\nx=1\n"));
  ASSERT_EQ(host::optionsOp(&q.r), 1);
  EXPECT_EQ(block(q.settings()), (std::vector<std::int32_t>{0, 1, 1, 40, 7}));
  EXPECT_EQ(uitest::readFile(q.profile),
            "[other]\nx=1\n[MPEG-1 Export]\nQuality=40\nMotionMode=7\nWithAudio=0\n"
            "KeepVideoStream=1\nMakeSystemStream=1\n");
  // The next op 9 opens with what was saved.
  ScriptedPresenter again;
  uitest::PresenterInPlace in2(again);
  ASSERT_EQ(host::optionsOp(&q.r), 1);
  EXPECT_EQ(again.atOpen.qualitySlider, 40);
  EXPECT_EQ(again.atOpen.motionText, "7");
  EXPECT_FALSE(again.atOpen.withAudio);
  EXPECT_TRUE(again.atOpen.systemStream);
}

TEST(OptionsDialog, EndValuesOtherThanCancelAndFailureCountAsOk) {
  struct Case {
    int end;
    int result;
  } cases[] = {{-1, 0}, {2, 0}, {3, 0}, {1, 1}, {0, 1}, {4, 1}, {-2, 1}, {7, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end);
    EXPECT_EQ(optionsDialogResult(c.end), c.result);
    ScriptedPresenter p;
    p.optionsEnd = c.end;
    uitest::PresenterInPlace in(p);
    Request q;
    q.r.errorCode = 5;
    EXPECT_EQ(host::optionsOp(&q.r), c.result);
    EXPECT_EQ(q.r.errorCode, c.result ? 5 : 0x611E);
  }
}

TEST(OptionsDialog, QuietRequestsShowNoDialog) {
  ScriptedPresenter p;
  uitest::PresenterInPlace in(p);
  Request q;
  q.r.flags = REQ_QUIET;
  EXPECT_EQ(host::optionsOp(&q.r), 1);
  EXPECT_EQ(p.optionsRuns, 0);
}

// Creating the dialog clears the three choices before loading, so a choice never survives from a
// block the host left behind; the profile decides.
TEST(OptionsDialog, CreatingLoadsTheBlockWithTheChoicesCleared) {
  auto dir = uitest::scratchDir();
  Request q(profileIn(dir, "[MPEG-1 Export]\nQuality=33\n"));
  q.r.settings = memAllocShared(sizeof(ExportSettings));
  q.settings() = {9, 9, 9, 9, 9};
  std::vector<std::vector<std::int32_t>> seenByLoad;
  static std::vector<std::vector<std::int32_t>>* seen;
  seen = &seenByLoad;
  SettingsAccess access{[](HostRequest* r) {
                          const auto& s = *static_cast<ExportSettings*>(r->settings);
                          seen->push_back(block(s));
                        },
                        nullptr};
  ExportOptionsDialog dialog(&q.r, access);
  ASSERT_EQ(seenByLoad.size(), 1u);
  EXPECT_EQ(seenByLoad[0], (std::vector<std::int32_t>{0, 0, 0, 9, 9}));
  EXPECT_STREQ(dialog.text(kIdQualityText), "9");
}

// ---- Help ----------------------------------------------------------------------------------

TEST(OptionsDialogHelp, HelpPathIsTheHostDirectoryAndTheHelpFile) {
  struct Case {
    const char* directory;
    const char* path;
  } cases[] = {
      {"/opt/host/help", "/opt/host/help/mpeg1plugin.hlp"},
      {"/opt/host/help/", "/opt/host/help/mpeg1plugin.hlp"},
      {"C:\\Host\\Help", "C:\\Host\\Help\\mpeg1plugin.hlp"},
      {"C:\\Host\\Help\\", "C:\\Host\\Help\\mpeg1plugin.hlp"},
      {"", "mpeg1plugin.hlp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    ScriptedPresenter p;
    p.optionsScript = {ScriptStep::help()};
    uitest::PresenterInPlace in(p);
    Request q;
    uitest::FakeHost::directory = c.directory;
    ASSERT_EQ(host::optionsOp(&q.r), 1);
    ASSERT_EQ(uitest::FakeHost::calls.size(), 1u);
    EXPECT_EQ(uitest::FakeHost::calls[0].service, "directory");
    EXPECT_EQ(uitest::FakeHost::calls[0].size, 260);
    EXPECT_EQ(p.atOpen.helpPath, c.path);
    EXPECT_TRUE(has(p.shown, std::string("help ") + c.path + " 40750"));
  }
}

TEST(OptionsDialogHelp, ALongOrUnterminatedDirectoryStaysInTheBuffer) {
  {
    ScriptedPresenter p;
    uitest::PresenterInPlace in(p);
    Request q;
    uitest::FakeHost::fillAll = true;  // 260 bytes, no terminator
    ASSERT_EQ(host::optionsOp(&q.r), 1);
    EXPECT_EQ(p.atOpen.helpPath, std::string(259, 'd'));
  }
  {
    ScriptedPresenter p;
    uitest::PresenterInPlace in(p);
    Request q;
    uitest::FakeHost::directory = std::string(250, 'e');
    ASSERT_EQ(host::optionsOp(&q.r), 1);
    // A directory without a separator of its own gets the platform's.
#if defined(_WIN32)
    EXPECT_EQ(p.atOpen.helpPath, std::string(250, 'e') + "\\mpeg1plu");
#else
    EXPECT_EQ(p.atOpen.helpPath, std::string(250, 'e') + "/mpeg1plu");
#endif
  }
}

TEST(OptionsDialogHelp, ContextHelpGoesToTheHostAndAnswersZero) {
  ScriptedPresenter p;
  p.optionsScript = {ScriptStep::contextHelp(0x1234, 0x5678),
                     ScriptStep::contextMenuHelp(0x9A, -2)};
  uitest::PresenterInPlace in(p);
  Request q;
  moduleInstance = reinterpret_cast<platform::InstanceHandle>(0x4000);
  ASSERT_EQ(host::optionsOp(&q.r), 1);
  const auto& calls = uitest::FakeHost::calls;
  ASSERT_EQ(calls.size(), 3u);
  const uitest::HelpCall& help = calls[1];
  EXPECT_EQ(help.service, "context");
  EXPECT_EQ(help.instance, reinterpret_cast<void*>(0x4000));
  EXPECT_EQ(help.helpPath, "/opt/host/help/mpeg1plugin.hlp");
  EXPECT_EQ(help.wParam, 0x1234u);
  EXPECT_EQ(help.lParam, 0x5678);
  EXPECT_EQ(help.dialogId, 3349);
  const uitest::HelpCall& menu = calls[2];
  EXPECT_EQ(menu.service, "menu");
  EXPECT_EQ(menu.instance, reinterpret_cast<void*>(0x4000));
  EXPECT_EQ(menu.wParam, 0x9Au);
  EXPECT_EQ(menu.lParam, -2);
  EXPECT_EQ(menu.dialogId, 3349);
  // The host answered 77 and 78; the handlers answer 0.
  EXPECT_TRUE(has(p.shown, "context 0"));
  EXPECT_TRUE(has(p.shown, "menu 0"));
  moduleInstance = nullptr;
}

TEST(OptionsDialogHelp, AHostWithoutServicesStillGetsADialog) {
  ScriptedPresenter p;
  p.optionsScript = {ScriptStep::contextHelp(1, 2), ScriptStep::contextMenuHelp(3, 4)};
  uitest::PresenterInPlace in(p);
  Request q;
  q.r.hostServices = nullptr;
  ASSERT_EQ(host::optionsOp(&q.r), 1);
  EXPECT_EQ(p.atOpen.helpPath, "mpeg1plugin.hlp");
  EXPECT_TRUE(has(p.shown, "context 0"));
  EXPECT_TRUE(uitest::FakeHost::calls.empty());
}
