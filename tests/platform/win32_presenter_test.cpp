// The real Windows dialogs: the export options and the sample-size question from the module's
// templates, worked the way a user works them, and what they do when no window can be shown.
#include <gtest/gtest.h>

#include "tests/platform/win32_test_support.h"
// commctrl.h needs windows.h first.
#include <commctrl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mpeg1plugin/plugin.h"
#include "ui/export_options_dialog.h"
#include "ui/presenter.h"
#include "ui/sample_size_question.h"

using namespace mpeg1::ui;

namespace {

int saves = 0;

// Settings as the host interface keeps them: the built-in defaults, no profile.
const SettingsAccess kDefaults = {
    [](HostRequest* r) { *static_cast<ExportSettings*>(r->settings) = ExportSettings{1, 0, 0, 100, 100}; },
    [](HostRequest*) { return ++saves, 1; }};

struct Request {
  HostRequest r{};
  ExportSettings settings{};
  Request() { r.settings = &settings; }
};

std::string itemText(HWND dialog, int id) {
  char buf[64] = {};
  GetDlgItemTextA(dialog, id, buf, sizeof buf);
  return buf;
}

int sliderPos(HWND dialog, int id) {
  return static_cast<int>(SendDlgItemMessageA(dialog, id, TBM_GETPOS, 0, 0));
}

// A window of the host's, to own the options dialog.
struct HostWindow {
  HWND hwnd = CreateWindowExA(0, "STATIC", "host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                              100, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  ~HostWindow() {
    if (hwnd) DestroyWindow(hwnd);
  }
};

}  // namespace

TEST(NativeOptionsDialog, OpensWithTheSettingsAndOkStoresWhatTheUserDid) {
  M1_NEED_WINDOWS();
  HostWindow host;
  Request q;
  saves = 0;
  ExportOptionsDialog dialog(&q.r, kDefaults);
  struct AtOpen {
    int motion = 0, quality = 0, low = 0, high = 0;
    std::string qualityText, motionText;
    UINT audio = 0, keep = 0, system = 0;
    int movedQuality = 0;
    std::string shownMotion;
  } at;
  win32test::WindowWatcher watcher(IDOK, [&](HWND d) {
    at.motion = sliderPos(d, kIdMotionSlider);
    at.quality = sliderPos(d, kIdQualitySlider);
    at.low = static_cast<int>(SendDlgItemMessageA(d, kIdQualitySlider, TBM_GETRANGEMIN, 0, 0));
    at.high = static_cast<int>(SendDlgItemMessageA(d, kIdQualitySlider, TBM_GETRANGEMAX, 0, 0));
    at.qualityText = itemText(d, kIdQualityText);
    at.motionText = itemText(d, kIdMotionText);
    at.audio = IsDlgButtonChecked(d, kIdWithAudio);
    at.keep = IsDlgButtonChecked(d, kIdKeepVideo);
    at.system = IsDlgButtonChecked(d, kIdSystemStream);
    // The user types a quality, drags the motion slider and ticks two boxes.
    SetDlgItemTextA(d, kIdQualityText, "42");
    at.movedQuality = sliderPos(d, kIdQualitySlider);
    HWND motion = GetDlgItem(d, kIdMotionSlider);
    SendMessageA(motion, TBM_SETPOS, TRUE, 7);
    SendMessageA(d, WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, 7), reinterpret_cast<LPARAM>(motion));
    at.shownMotion = itemText(d, kIdMotionText);
    SendDlgItemMessageA(d, kIdKeepVideo, BM_CLICK, 0, 0);
    SendDlgItemMessageA(d, kIdWithAudio, BM_CLICK, 0, 0);
  });
  const int end = platformPresenter().runOptionsDialog(dialog, host.hwnd);
  const win32test::SeenWindow& seen = watcher.seen();
  ASSERT_TRUE(seen.found) << "no dialog appeared";
  EXPECT_EQ(seen.owner, host.hwnd);
  EXPECT_NE(seen.exStyle & WS_EX_CONTEXTHELP, 0);
  EXPECT_TRUE(IsWindow(host.hwnd)) << "the host's window is only borrowed";

  EXPECT_EQ(at.motion, 100);
  EXPECT_EQ(at.quality, 100);
  EXPECT_EQ(at.low, 1);
  EXPECT_EQ(at.high, 100);
  EXPECT_EQ(at.qualityText, "100");
  EXPECT_EQ(at.motionText, "100");
  EXPECT_EQ(at.audio, static_cast<UINT>(BST_CHECKED));
  EXPECT_EQ(at.keep, static_cast<UINT>(BST_UNCHECKED));
  EXPECT_EQ(at.system, static_cast<UINT>(BST_UNCHECKED));
  EXPECT_EQ(at.movedQuality, 42) << "typing a number moves its slider";
  EXPECT_EQ(at.shownMotion, "7") << "moving a slider shows its position";

  EXPECT_EQ(optionsDialogResult(end), 1);
  EXPECT_EQ(q.settings.quality, 42);
  EXPECT_EQ(q.settings.motionMode, 7);
  EXPECT_EQ(q.settings.withAudio, 0);
  EXPECT_EQ(q.settings.keepVideoStream, 1);
  EXPECT_EQ(q.settings.makeSystemStream, 0);
  EXPECT_EQ(saves, 1);
}

TEST(NativeOptionsDialog, CancelLeavesTheSettingsAlone) {
  M1_NEED_WINDOWS();
  Request q;
  saves = 0;
  ExportOptionsDialog dialog(&q.r, kDefaults);
  win32test::WindowWatcher watcher(IDCANCEL, [](HWND d) {
    SetDlgItemTextA(d, kIdQualityText, "5");
    SendDlgItemMessageA(d, kIdSystemStream, BM_CLICK, 0, 0);
  });
  const int end = platformPresenter().runOptionsDialog(dialog, nullptr);
  ASSERT_TRUE(watcher.seen().found);
  EXPECT_EQ(end, kEndCancel);
  EXPECT_EQ(optionsDialogResult(end), 0);
  EXPECT_EQ(q.settings.quality, 100);
  EXPECT_EQ(q.settings.makeSystemStream, 0);
  EXPECT_EQ(saves, 0);
}

TEST(NativeSampleSizeQuestion, SixteenBitsCheckedAndTheButtonsGiveTheAnswer) {
  M1_NEED_WINDOWS();
  struct Case {
    int click;  // radio button to click first, or 0
    int end;    // IDOK or IDCANCEL
    int answer;
  };
  const Case cases[] = {{0, IDOK, 16}, {kId8Bits, IDOK, 8}, {kId8Bits, IDCANCEL, 0},
                        {kId16Bits, IDOK, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.click * 10 + c.end);
    UINT eight = 9, sixteen = 9;
    win32test::WindowWatcher watcher(c.end, [&](HWND d) {
      eight = IsDlgButtonChecked(d, kId8Bits);
      sixteen = IsDlgButtonChecked(d, kId16Bits);
      if (c.click) SendDlgItemMessageA(d, c.click, BM_CLICK, 0, 0);
    });
    SampleSizeQuestion question;
    const int answer = platformPresenter().runSampleSizeQuestion(question);
    const win32test::SeenWindow& seen = watcher.seen();
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.owner, nullptr) << "the question belongs to no window";
    EXPECT_EQ(eight, static_cast<UINT>(BST_UNCHECKED));
    EXPECT_EQ(sixteen, static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(answer, c.answer);
  }
}

TEST(NativeDialogs, WithoutAWindowTheOptionsFailAndTheQuestionTakesSixteenBits) {
  if (win32test::canShowWindows())
    GTEST_SKIP() << "this session can show windows: the dialogs would wait for a user";
  Request q;
  saves = 0;
  ExportOptionsDialog dialog(&q.r, kDefaults);
  const int end = platformPresenter().runOptionsDialog(dialog, nullptr);
  EXPECT_EQ(end, kEndFailed);
  EXPECT_EQ(optionsDialogResult(end), 0);
  EXPECT_EQ(saves, 0);
  EXPECT_EQ(sampleSizeAnswer(nullptr, platformPresenter()), 16);
}

namespace {

struct HelpCall {
  int which = 0;  // 1: 0xCC, 2: 0xD0
  std::string path;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
  std::int32_t dialogId = 0;
};
std::vector<HelpCall> helpCalls;

std::int32_t MPEG1_CDECL onHelp(void*, const char* path, std::uintptr_t w, std::intptr_t l,
                                std::int32_t id) {
  helpCalls.push_back({1, path ? path : "", w, l, id});
  return 77;
}
std::int32_t MPEG1_CDECL onMenuHelp(void*, const char* path, std::uintptr_t w, std::intptr_t l,
                                    std::int32_t id) {
  helpCalls.push_back({2, path ? path : "", w, l, id});
  return 78;
}
std::int32_t MPEG1_STDCALL helpFolder(char* buffer, std::int32_t size) {
  std::snprintf(buffer, static_cast<std::size_t>(size), "C:\\host\\help\\");
  return 1;
}

}  // namespace

TEST(NativeOptionsDialog, ContextHelpMessagesGoToTheHostAndAnswerZero) {
  M1_NEED_WINDOWS();
  HostServices services{};
  services.contextHelp = &onHelp;
  services.contextMenuHelp = &onMenuHelp;
  services.helpDirectory = &helpFolder;
  Request q;
  q.r.hostServices = &services;
  helpCalls.clear();
  ExportOptionsDialog dialog(&q.r, kDefaults);
  LRESULT helpAnswer = -1, menuAnswer = -1;
  HWND seenDialog = nullptr;
  win32test::WindowWatcher watcher(IDCANCEL, [&](HWND d) {
    seenDialog = d;
    HELPINFO info{};
    info.cbSize = sizeof info;
    info.iContextType = HELPINFO_WINDOW;
    info.iCtrlId = kIdQualitySlider;
    helpAnswer = SendMessageA(d, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
    menuAnswer = SendMessageA(d, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(d), MAKELPARAM(5, 6));
  });
  platformPresenter().runOptionsDialog(dialog, nullptr);
  ASSERT_TRUE(watcher.seen().found);
  EXPECT_EQ(helpAnswer, 0);
  EXPECT_EQ(menuAnswer, 0);
  ASSERT_EQ(helpCalls.size(), 2u);
  EXPECT_EQ(helpCalls[0].which, 1);
  EXPECT_EQ(helpCalls[1].which, 2);
  for (const HelpCall& c : helpCalls) {
    EXPECT_EQ(c.dialogId, kOptionsDialogTemplate);
    EXPECT_EQ(c.path.rfind("C:\\host\\help\\", 0), 0u) << c.path;
    EXPECT_NE(c.path.find(kHelpFileName), std::string::npos) << c.path;
  }
  EXPECT_EQ(helpCalls[1].wParam, reinterpret_cast<std::uintptr_t>(seenDialog));
  EXPECT_EQ(helpCalls[1].lParam, MAKELPARAM(5, 6));
}
