// Helpers for the Windows tests: the module's texts as written in the source, and a watcher that
// finds the module's windows (message boxes, dialogs) while a call that shows one is waiting.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace win32test {

// STRING(id, "text") lines of resources/strings.def, with the C escapes the file may use undone.
inline std::map<int, std::string> sourceStrings() {
  std::map<int, std::string> out;
  std::ifstream f(std::string(M1_SOURCE_DIR) + "/resources/strings.def");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("STRING(", 0) != 0) continue;
    std::size_t open = line.find('"'), close = line.rfind('"');
    if (open == std::string::npos || close <= open) continue;
    int id = std::atoi(line.c_str() + 7) & 0xFFFF;
    std::string text;
    for (std::size_t i = open + 1; i < close; ++i) {
      char c = line[i];
      if (c == '\\' && i + 1 < close) {
        char e = line[++i];
        c = e == 'n' ? '\n' : e == 't' ? '\t' : e;
      }
      text.push_back(c);
    }
    out[id] = text;
  }
  return out;
}

// Whether this session can show a window at all: Wine without a display cannot.
inline bool canShowWindows() {
  HWND w = CreateWindowExA(0, "STATIC", "probe", WS_POPUP, 0, 0, 8, 8, nullptr, nullptr,
                           GetModuleHandleA(nullptr), nullptr);
  if (!w) return false;
  DestroyWindow(w);
  return true;
}

#define M1_NEED_WINDOWS()                                                                    \
  do {                                                                                       \
    if (!win32test::canShowWindows())                                                        \
      GTEST_SKIP() << "needs a visible window, and this session has no display (headless " \
                      "Wine): skipped";                                                      \
  } while (0)

// What the watcher saw of the first dialog-class window of this process.
struct SeenWindow {
  bool found = false;
  std::string caption;
  std::string text;  // a message box's text (its static control 0xFFFF)
  HWND owner = nullptr;
  LONG exStyle = 0;
};

// Watches for the first visible dialog-class window (message boxes are dialogs) that this
// process shows, lets `act` look at it and work its controls, then ends it with `endCommand`
// (IDOK, IDCANCEL). Gives up after ten seconds.
class WindowWatcher {
 public:
  using Action = std::function<void(HWND)>;
  explicit WindowWatcher(int endCommand = IDOK, Action act = {})
      : endCommand_(endCommand), act_(std::move(act)), thread_([this] { run(); }) {}
  ~WindowWatcher() { stop(); }
  void stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  const SeenWindow& seen() {
    stop();
    return seen_;
  }

 private:
  static BOOL CALLBACK visit(HWND w, LPARAM context) {
    auto* self = reinterpret_cast<WindowWatcher*>(context);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    char cls[64] = {};
    GetClassNameA(w, cls, sizeof cls);
    if (pid != GetCurrentProcessId() || std::string(cls) != "#32770" || !IsWindowVisible(w))
      return TRUE;
    self->found_ = w;
    return FALSE;
  }

  void run() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done_ && std::chrono::steady_clock::now() < until) {
      found_ = nullptr;
      EnumWindows(&visit, reinterpret_cast<LPARAM>(this));
      if (found_) {
        char buf[1024] = {};
        seen_.found = true;
        GetWindowTextA(found_, buf, sizeof buf);
        seen_.caption = buf;
        buf[0] = 0;
        GetDlgItemTextA(found_, 0xFFFF, buf, sizeof buf);
        seen_.text = buf;
        seen_.owner = GetWindow(found_, GW_OWNER);
        seen_.exStyle = GetWindowLongA(found_, GWL_EXSTYLE);
        if (act_) act_(found_);
        PostMessageA(found_, WM_COMMAND, MAKEWPARAM(endCommand_, BN_CLICKED), 0);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  int endCommand_;
  Action act_;
  SeenWindow seen_;
  HWND found_ = nullptr;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace win32test
