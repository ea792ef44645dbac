// The text forms on a real (pseudo-)terminal: op 9 in a child process whose standard input and
// error are a terminal shows the options form, and the keys typed there decide what is saved.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "host/operations.h"
#include "tests/ui/pty_driver.h"
#include "tests/ui/ui_test_support.h"
#include "ui/presenter.h"
#include "ui/sample_size_question.h"

using namespace mpeg1;

namespace {

// Exit statuses of the child that runs op 9.
constexpr int kSaved = 0, kCancelled = 3, kOtherFailure = 4;

int runOptionsOp(const std::string& profile) {
  ui::setPresenter(nullptr);  // the platform's own choice
  uitest::Request q(profile);
  if (host::optionsOp(&q.r)) return kSaved;
  return q.r.errorCode == 0x611E ? kCancelled : kOtherFailure;
}

std::string profileText(const std::string& quality, const std::string& motion,
                        const std::string& audio) {
  return "[MPEG-1 Export]\nQuality=" + quality + "\nMotionMode=" + motion + "\nWithAudio=" + audio +
         "\nKeepVideoStream=0\nMakeSystemStream=0\n";
}

}  // namespace

TEST(TerminalForm, TypedQualityIsSaved) {
  auto dir = uitest::scratchDir();
  std::string profile = (dir / "settings.ini").string();
  uitest::PtyChild child;
  ASSERT_TRUE(child.start([&] { return runOptionsOp(profile); }));
  ASSERT_TRUE(child.expect("MPEG-1 export options")) << child.screen();
  ASSERT_TRUE(child.expect("> ")) << child.screen();
  child.type("1 40\n");
  ASSERT_TRUE(child.expect("Picture quality")) << child.screen();
  ASSERT_TRUE(child.expect(" 40  (1 to 100)")) << child.screen();
  ASSERT_TRUE(child.expect("> "));
  child.type("\n");
  EXPECT_EQ(child.finish(), kSaved) << child.screen();
  EXPECT_EQ(uitest::readFile(profile), "[MPEG-1 Export]\nQuality=40\nMotionMode=100\nWithAudio=1\n"
                                       "KeepVideoStream=0\nMakeSystemStream=0\n");
}

TEST(TerminalForm, AskedLevelChoicesAndHelp) {
  auto dir = uitest::scratchDir();
  std::string profile = (dir / "settings.ini").string();
  uitest::PtyChild child;
  ASSERT_TRUE(child.start([&] { return runOptionsOp(profile); }));
  ASSERT_TRUE(child.expect("> ")) << child.screen();
  child.type("2\n");
  ASSERT_TRUE(child.expect("Motion search (and audio quality) (1 to 100):")) << child.screen();
  child.type("37abc\n");
  ASSERT_TRUE(child.expect("takes a whole number from 1 to 100; \"37abc\" is not one.")) << child.screen();
  child.type("37\n");
  ASSERT_TRUE(child.expect("  3  [x] Encode the audio")) << child.screen();
  child.type("3\n");
  ASSERT_TRUE(child.expect("  3  [ ] Encode the audio")) << child.screen();
  // Help is the text itself; the host's help file, which is not there, is not named.
  child.type("h\n");
  ASSERT_TRUE(child.expect("Motion search (1 to 100): how thoroughly")) << child.screen();
  ASSERT_TRUE(child.expect("> ")) << child.screen();
  EXPECT_EQ(child.screen().find("mpeg1plugin.hlp"), std::string::npos) << child.screen();
  child.type("what\n");
  ASSERT_TRUE(child.expect("Not understood")) << child.screen();
  child.type(" OK \n");
  EXPECT_EQ(child.finish(), kSaved) << child.screen();
  EXPECT_EQ(uitest::readFile(profile), profileText("100", "37", "0"));
}

// A level that is no whole number of its range is refused with a word and asked for again; the
// setting keeps its value until a good one comes.
TEST(TerminalForm, ALevelOutsideItsRangeOrNoNumberIsAskedAgain) {
  const struct {
    const char* typed;
    const char* shown;  // as the refusal quotes it
  } cases[] = {{"1 abc", "abc"}, {"1 150", "150"}, {"1 0", "0"}, {"1 -5", "-5"}, {"1 4.5", "4.5"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto dir = uitest::scratchDir();
    std::string profile = (dir / "settings.ini").string();
    uitest::PtyChild child;
    ASSERT_TRUE(child.start([&] { return runOptionsOp(profile); }));
    ASSERT_TRUE(child.expect("> ")) << child.screen();
    child.type(std::string(c.typed) + "\n");
    ASSERT_TRUE(child.expect(std::string("Picture quality takes a whole number from 1 to 100; \"") +
                             c.shown + "\" is not one."))
        << child.screen();
    ASSERT_TRUE(child.expect("> ")) << child.screen();
    child.type("55\n");
    ASSERT_TRUE(child.expect(" 55  (1 to 100)")) << child.screen();
    child.type("\n");
    EXPECT_EQ(child.finish(), kSaved) << child.screen();
    EXPECT_EQ(uitest::readFile(profile), profileText("55", "100", "1"));
  }
}

// A line longer than the form reads is one wrong answer, not several: its tail must not come
// back as further commands ("3" in it would switch a choice).
TEST(TerminalForm, AnOverlongLineIsOneAnswer) {
  auto dir = uitest::scratchDir();
  std::string profile = (dir / "settings.ini").string();
  uitest::PtyChild child;
  ASSERT_TRUE(child.start([&] { return runOptionsOp(profile); }));
  ASSERT_TRUE(child.expect("> ")) << child.screen();
  child.type(std::string(300, 'x') + "3" + std::string(300, ' ') + "3\n");
  ASSERT_TRUE(child.expect("Not understood")) << child.screen();
  ASSERT_TRUE(child.expect("> "));
  child.type("1 40\n");
  ASSERT_TRUE(child.expect("> "));
  child.type("\n");
  EXPECT_EQ(child.finish(), kSaved) << child.screen();
  EXPECT_EQ(uitest::readFile(profile), profileText("40", "100", "1"));
  EXPECT_EQ(child.screen().find("Not understood", child.screen().find("Not understood") + 1),
            std::string::npos);
}

TEST(TerminalForm, CancelOrEndOfInputChangesNothing) {
  for (const char* keys : {"1 20\nc\n", "1 20\ncancel\n", "1 20\n\x04"}) {
    SCOPED_TRACE(keys);
    auto dir = uitest::scratchDir();
    std::string profile = (dir / "settings.ini").string();
    const std::string before = profileText("60", "50", "1");
    uitest::writeFile(profile, before);
    uitest::PtyChild child;
    ASSERT_TRUE(child.start([&] { return runOptionsOp(profile); }));
    ASSERT_TRUE(child.expect("> ")) << child.screen();
    child.type(keys);
    EXPECT_EQ(child.finish(), kCancelled) << child.screen();
    EXPECT_EQ(uitest::readFile(profile), before);
  }
}

TEST(TerminalForm, SampleSizeQuestion) {
  struct Case {
    const char* keys;
    int answer;
  } cases[] = {{"\n", 16}, {"1\n\n", 8}, {"8\nok\n", 8}, {"1\n2\n\n", 16}, {"1\nc\n", 0},
               {"x\n1\n\n", 8}, {"\x04", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    uitest::PtyChild child;
    ASSERT_TRUE(child.start([] {
      ui::setPresenter(nullptr);
      return ui::askSampleSize(nullptr);
    }));
    ASSERT_TRUE(child.expect("(*) 16 bits")) << child.screen();
    ASSERT_TRUE(child.expect("> "));
    child.type(c.keys);
    EXPECT_EQ(child.finish(), c.answer) << child.screen();
  }
}

// The form is offered only when both standard input and standard error are terminals; otherwise
// the dialog gives the headless answer at once.
TEST(TerminalForm, OfferedOnlyWhenInputAndErrorAreTerminals) {
  struct Case {
    bool input, error;
  } cases[] = {{true, true}, {false, true}, {true, false}, {false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.input) + std::to_string(c.error));
    uitest::PtyChild child;
    ASSERT_TRUE(child.start([c] {
      int null = ::open("/dev/null", O_RDWR);
      if (!c.input) ::dup2(null, 0);
      if (!c.error) ::dup2(null, 2);
      bool terminal = &ui::platformPresenter() == &ui::terminalPresenter();
      bool headless = &ui::platformPresenter() == &ui::headlessPresenter();
      return terminal ? 1 : headless ? 2 : 0;
    }));
    EXPECT_EQ(child.finish(), c.input && c.error ? 1 : 2);
  }
}
