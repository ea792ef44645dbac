// What the dialog tests share: a request with a settings block and a host-services table that
// records the help services, temporary profile files, and a scripted presenter in place.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/memory.h"
#include "mpeg1plugin/plugin.h"
#include "ui/presenter.h"
#include "ui/scripted_presenter.h"

namespace uitest {

// What the fake host's help services saw.
struct HelpCall {
  std::string service;  // "directory", "context", "menu"
  void* instance = nullptr;
  std::string helpPath;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
  std::int32_t dialogId = 0;
  std::int32_t size = 0;
};

struct FakeHost {
  static inline std::vector<HelpCall> calls;
  // What service 0xDC writes: `directory`, or, when `fillAll`, 260 bytes without a terminator.
  static inline std::string directory = "/opt/host/help";
  static inline bool fillAll = false;

  static std::int32_t MPEG1_STDCALL helpDirectory(char* buffer, std::int32_t size) {
    HelpCall c;
    c.service = "directory";
    c.size = size;
    calls.push_back(c);
    if (fillAll) {
      std::memset(buffer, 'd', static_cast<std::size_t>(size));
    } else {
      std::snprintf(buffer, static_cast<std::size_t>(size), "%s", directory.c_str());
    }
    return 1;
  }
  static std::int32_t MPEG1_CDECL contextHelp(void* instance, const char* path, std::uintptr_t w,
                                              std::intptr_t l, std::int32_t id) {
    calls.push_back({"context", instance, path ? path : "", w, l, id, 0});
    return 77;  // whatever the host answers, the dialog's handler answers 0
  }
  static std::int32_t MPEG1_CDECL contextMenuHelp(void* instance, const char* path,
                                                  std::uintptr_t w, std::intptr_t l,
                                                  std::int32_t id) {
    calls.push_back({"menu", instance, path ? path : "", w, l, id, 0});
    return 78;
  }

  HostServices services{};
  FakeHost() {
    calls.clear();
    directory = "/opt/host/help";
    fillAll = false;
    services.helpDirectory = &helpDirectory;
    services.contextHelp = &contextHelp;
    services.contextMenuHelp = &contextMenuHelp;
  }
};

// A fresh folder for one test's files, apart from every other test and build.
inline std::filesystem::path scratchDir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  for (char& c : name)
    if (c == '/') c = '_';
  auto dir = std::filesystem::temp_directory_path() /
             ("m1_ui_" + std::to_string(std::hash<std::string>{}(M1_BIN_DIR) & 0xFFFFFF) + "_" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// The file's text with line ends as '\n' (the Windows profile writer ends lines with "\r\n").
inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out.push_back(text[i]);
  return out;
}

inline void writeFile(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// Installs a presenter for the scope of a test, and takes it away again.
struct PresenterInPlace {
  explicit PresenterInPlace(mpeg1::ui::Presenter& p) { mpeg1::ui::setPresenter(&p); }
  ~PresenterInPlace() { mpeg1::ui::setPresenter(nullptr); }
};

// A request as a host hands it to op 9: a services table, a profile (or none).
struct Request {
  FakeHost host;
  HostRequest r{};
  std::string profile;
  explicit Request(const std::string& profileName = "") : profile(profileName) {
    r.hostServices = &host.services;
    r.profileName = profile.empty() ? nullptr : profile.c_str();
    r.parentWindow = reinterpret_cast<void*>(0x5150);
  }
  ~Request() { mpeg1::memFree(r.settings); }
  ExportSettings& settings() { return *static_cast<ExportSettings*>(r.settings); }
};

}  // namespace uitest
