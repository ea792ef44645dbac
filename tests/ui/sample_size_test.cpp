// The sample-size question: its radio buttons and end values, the standing answer a host keeps
// in its profile, and the headless answers of both dialogs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/operations.h"
#include "tests/ui/ui_test_support.h"
#include "ui/export_options_dialog.h"
#include "ui/sample_size_question.h"

using namespace mpeg1;
using namespace mpeg1::ui;

TEST(SampleSizeQuestion, ButtonsAndEndValues) {
  struct Case {
    std::vector<int> clicks;
    int end;
    int answer;
  } cases[] = {
      {{}, kIdOk, 16},
      {{kId8Bits}, kIdOk, 8},
      {{kId8Bits, kId16Bits}, kIdOk, 16},
      {{kId16Bits, kId8Bits}, kIdOk, 8},
      {{kId8Bits, 999, 1002, kIdOk}, kIdOk, 8},  // not of the group: nothing changes
      {{}, kIdCancel, 0},
      {{kId8Bits}, kIdCancel, 0},
  };
  for (const Case& c : cases) {
    ScriptedPresenter p;
    for (int id : c.clicks) p.questionScript.push_back(ScriptStep::select(id));
    p.questionEnd = c.end;
    EXPECT_EQ(sampleSizeAnswer(nullptr, p), c.answer);
    EXPECT_EQ(p.questionRuns, 1);
    EXPECT_FALSE(p.questionCheckedAtOpen8);
    EXPECT_TRUE(p.questionCheckedAtOpen16);
  }
}

TEST(SampleSizeQuestion, OnlyOneButtonOfTheGroupIsChecked) {
  ScriptedPresenter p;
  p.questionScript = {ScriptStep::select(kId8Bits)};
  sampleSizeAnswer(nullptr, p);
  EXPECT_EQ(p.shown, (std::vector<std::string>{"check 1000 0", "check 1001 1", "check 1000 1",
                                               "check 1001 0"}));
}

// A profile that holds 8 or 16 answers without asking; anything else leaves the question to the
// user (or to the headless answer).
TEST(SampleSizeQuestion, StandingAnswerFromTheProfile) {
  struct Case {
    const char* profile;  // nullptr: the request names no profile
    int asked;
    int answer;
  } cases[] = {
      {nullptr, 1, 16},
      {"[MPEG-1 Import]\nSampleBits=8\n", 0, 8},
      {"[mpeg-1 import]\nsamplebits=16\n", 0, 16},
      {"[MPEG-1 Import]\nSampleBits=12\n", 1, 16},
      {"[MPEG-1 Import]\nSampleBits=0\n", 1, 16},
      {"[MPEG-1 Export]\nSampleBits=8\n", 1, 16},
      {"", 1, 16},  // the file does not exist
  };
  auto dir = uitest::scratchDir();
  std::string path = (dir / "host.ini").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile ? c.profile : "(none)");
    std::filesystem::remove(path);
    if (c.profile && *c.profile) uitest::writeFile(path, c.profile);
    ScriptedPresenter p;
    EXPECT_EQ(sampleSizeAnswer(c.profile ? path.c_str() : nullptr, p), c.answer);
    EXPECT_EQ(p.questionRuns, c.asked);
  }
}

TEST(SampleSizeQuestion, APresenterThatCannotAskGivesThePreCheckedAnswer) {
  for (int end : {-1, 3, 7}) {
    ScriptedPresenter p;
    p.questionEnd = end;
    EXPECT_EQ(sampleSizeAnswer(nullptr, p), 16) << end;
  }
}

TEST(SampleSizeQuestion, AskedThroughTheActivePresenter) {
  ScriptedPresenter p;
  p.questionScript = {ScriptStep::select(kId8Bits)};
  uitest::PresenterInPlace in(p);
  EXPECT_EQ(askSampleSize(nullptr), 8);
  EXPECT_EQ(askSampleSize(nullptr), 8);
  EXPECT_EQ(p.questionRuns, 2);  // asked at every read, not once

  // In the reader's hook form, the context is the import's request and its profile.
  auto dir = uitest::scratchDir();
  std::string profile = (dir / "host.ini").string();
  uitest::writeFile(profile, "[MPEG-1 Import]\nSampleBits=16\n");
  HostRequest r{};
  r.profileName = profile.c_str();
  EXPECT_EQ(askSampleSizeForRequest(&r), 16);
  EXPECT_EQ(p.questionRuns, 2);
  EXPECT_EQ(askSampleSizeForRequest(nullptr), 8);
  EXPECT_EQ(p.questionRuns, 3);
}

TEST(HeadlessPresenter, KeepsTheOptionsAsTheyStandWithOk) {
  auto dir = uitest::scratchDir();
  std::string profile = (dir / "settings.ini").string();
  uitest::writeFile(profile, "[MPEG-1 Export]\nQuality=44\nWithAudio=0\n");
  uitest::PresenterInPlace in(headlessPresenter());
  uitest::Request q(profile);
  ASSERT_EQ(host::optionsOp(&q.r), 1);
  EXPECT_EQ(q.settings().quality, 44);
  EXPECT_EQ(q.settings().withAudio, 0);
  EXPECT_EQ(q.settings().motionMode, 100);
  EXPECT_EQ(uitest::readFile(profile),
            "[MPEG-1 Export]\nQuality=44\nWithAudio=0\nMotionMode=100\nKeepVideoStream=0\n"
            "MakeSystemStream=0\n");
  EXPECT_EQ(sampleSizeAnswer(nullptr, headlessPresenter()), 16);
}
