// The module DLL as a Windows host finds it: one export under its plain name with the stdcall
// convention, nothing but system DLLs imported, and its texts and dialog templates among its own
// resources.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mpeg1plugin/plugin.h"
#include "tests/platform/win32_test_support.h"
#include "ui/presenter.h"

namespace {

HMODULE module() {
  static HMODULE m = LoadLibraryA((std::string(M1_BIN_DIR) + "/mpeg1plugin.dll").c_str());
  return m;
}

template <class T>
const T* at(HMODULE base, DWORD rva) {
  return reinterpret_cast<const T*>(reinterpret_cast<const unsigned char*>(base) + rva);
}

const IMAGE_NT_HEADERS* headers(HMODULE m) {
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(m);
  return at<IMAGE_NT_HEADERS>(m, static_cast<DWORD>(dos->e_lfanew));
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// ---- Dialog templates -----------------------------------------------------------------------

struct DialogItem {
  DWORD id = 0, style = 0;
  std::string cls;  // "button", "edit", "static", ... or the class name
};

struct Dialog {
  DWORD style = 0, exStyle = 0;
  std::vector<DialogItem> items;
  const DialogItem* item(DWORD id) const {
    for (const DialogItem& i : items)
      if (i.id == id) return &i;
    return nullptr;
  }
};

// Reads an extended dialog template (what DIALOGEX compiles to).
class TemplateReader {
 public:
  TemplateReader(const void* data, DWORD size)
      : p_(static_cast<const unsigned char*>(data)), end_(p_ + size), start_(p_) {}
  bool ok() const { return ok_; }
  WORD word() { return take<WORD>(); }
  DWORD dword() { return take<DWORD>(); }
  void skip(std::size_t n) { need(n) ? void(p_ += n) : void(); }
  void alignDword() { skip((4 - (static_cast<std::size_t>(p_ - start_) & 3)) & 3); }
  // A string or an ordinal; ordinals of the predefined classes come back as their names.
  std::string nameOrOrdinal() {
    WORD first = word();
    if (first == 0x0000) return {};
    if (first == 0xFFFF) {
      switch (word()) {
        case 0x80: return "button";
        case 0x81: return "edit";
        case 0x82: return "static";
        case 0x83: return "listbox";
        case 0x84: return "scrollbar";
        case 0x85: return "combobox";
        default: return "ordinal";
      }
    }
    std::string s(1, static_cast<char>(first));
    for (WORD c; ok_ && (c = word()) != 0;) s.push_back(static_cast<char>(c));
    return lower(s);
  }

 private:
  bool need(std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n) ok_ = false;
    return ok_;
  }
  template <class T>
  T take() {
    T v{};
    if (need(sizeof v)) {
      std::memcpy(&v, p_, sizeof v);
      p_ += sizeof v;
    }
    return v;
  }
  const unsigned char* p_;
  const unsigned char* end_;
  const unsigned char* start_;
  bool ok_ = true;
};

bool loadDialog(HMODULE m, int id, Dialog& out) {
  HRSRC r = FindResourceA(m, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(5) /* RT_DIALOG */);
  if (!r) return false;
  HGLOBAL g = LoadResource(m, r);
  const void* data = g ? LockResource(g) : nullptr;
  if (!data) return false;
  TemplateReader t(data, SizeofResource(m, r));
  if (t.word() != 1 || t.word() != 0xFFFF) return false;  // DLGTEMPLATEEX
  t.dword();                                               // help id
  out.exStyle = t.dword();
  out.style = t.dword();
  const WORD count = t.word();
  t.skip(8);  // x, y, cx, cy
  t.nameOrOrdinal();  // menu
  t.nameOrOrdinal();  // class
  t.nameOrOrdinal();  // title
  if (out.style & (DS_SETFONT | DS_SHELLFONT)) {
    t.skip(6);
    t.nameOrOrdinal();  // typeface
  }
  for (WORD i = 0; i < count && t.ok(); ++i) {
    t.alignDword();
    DialogItem item;
    t.dword();  // help id
    t.dword();  // extended style
    item.style = t.dword();
    t.skip(8);
    item.id = t.dword();
    item.cls = t.nameOrOrdinal();
    t.nameOrOrdinal();  // text
    t.skip(t.word());   // creation data
    out.items.push_back(item);
  }
  return t.ok() && out.items.size() == count;
}

}  // namespace

TEST(Win32Module, ExportsOnlyThePlainStdcallEntry) {
  HMODULE m = module();
  ASSERT_NE(m, nullptr) << "mpeg1plugin.dll did not load";
  const IMAGE_DATA_DIRECTORY& dir = headers(m)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  ASSERT_NE(dir.VirtualAddress, 0u);
  const auto* exports = at<IMAGE_EXPORT_DIRECTORY>(m, dir.VirtualAddress);
  ASSERT_EQ(exports->NumberOfFunctions, 1u);
  ASSERT_EQ(exports->NumberOfNames, 1u);
  EXPECT_STREQ(at<char>(m, at<DWORD>(m, exports->AddressOfNames)[0]), "PluginEntry");
  EXPECT_EQ(GetProcAddress(m, "PluginEntry@8"), nullptr);
  EXPECT_EQ(GetProcAddress(m, "_PluginEntry@8"), nullptr);
  EXPECT_NE(GetProcAddress(m, "PluginEntry"), nullptr);
}

TEST(Win32Module, EntryPopsItsOwnArguments) {
  HMODULE m = module();
  ASSERT_NE(m, nullptr);
  void* entry = reinterpret_cast<void*>(GetProcAddress(m, "PluginEntry"));
  ASSERT_NE(entry, nullptr);
  HostRequest request{};
  // Push both arguments, call, and see how far the stack pointer is from where it started:
  // 0 when the callee removed them (stdcall), 8 when it left them to the caller.
  std::uint32_t left = 0xFFFFFFFF, result = 0;
  const std::int32_t op = 4;  // does nothing and returns 1
  HostRequest* r = &request;
  __asm__ volatile(
      "movl %%esp, %%esi\n\t"
      "pushl %[req]\n\t"
      "pushl %[op]\n\t"
      "call *%[fn]\n\t"
      "movl %%esi, %%ecx\n\t"
      "subl %%esp, %%ecx\n\t"
      "movl %%esi, %%esp\n\t"
      : "=c"(left), "=a"(result)
      : [req] "r"(r), [op] "r"(op), [fn] "r"(entry)
      : "edx", "esi", "memory", "cc");
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(result, 1u);
}

TEST(Win32Module, ImportsOnlySystemLibraries) {
  HMODULE m = module();
  ASSERT_NE(m, nullptr);
  // The runtime of the compiler is linked in: nothing may need a DLL that a bare Windows lacks.
  const std::set<std::string> system = {"kernel32.dll", "user32.dll", "gdi32.dll", "winmm.dll",
                                        "comctl32.dll", "msvcrt.dll", "advapi32.dll",
                                        "shell32.dll"};
  const IMAGE_DATA_DIRECTORY& dir = headers(m)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  ASSERT_NE(dir.VirtualAddress, 0u);
  std::vector<std::string> names;
  for (const auto* d = at<IMAGE_IMPORT_DESCRIPTOR>(m, dir.VirtualAddress); d->Name; ++d)
    names.push_back(lower(at<char>(m, d->Name)));
  EXPECT_FALSE(names.empty());
  for (const std::string& n : names) EXPECT_TRUE(system.count(n)) << "imports " << n;
}

TEST(Win32Module, StringsComeFromTheModulesOwnResources) {
  HMODULE m = module();
  ASSERT_NE(m, nullptr);
  const auto texts = win32test::sourceStrings();
  char buf[1024];
  ASSERT_GT(LoadStringA(m, 2000, buf, sizeof buf), 0);
  EXPECT_EQ(std::string(buf), texts.at(2000));
  for (const auto& [id, text] : texts) {
    buf[0] = 0;
    LoadStringA(m, static_cast<UINT>(id), buf, sizeof buf);
    EXPECT_EQ(std::string(buf), text) << id;
  }
  // The program that loaded it has none of them.
  EXPECT_EQ(LoadStringA(GetModuleHandleA(nullptr), 2000, buf, sizeof buf), 0);
}

TEST(Win32Module, OptionsTemplateHasEveryControlTheDialogBinds) {
  HMODULE m = module();
  ASSERT_NE(m, nullptr);
  using namespace mpeg1::ui;
  Dialog d;
  ASSERT_TRUE(loadDialog(m, kOptionsDialogTemplate, d));
  EXPECT_NE(d.exStyle & WS_EX_CONTEXTHELP, 0u) << "the title bar's help button";
  struct Want {
    int id;
    const char* cls;
    DWORD buttonKind;  // low style bits of a button; ignored for others
  };
  const Want want[] = {
      {kIdMotionSlider, "msctls_trackbar32", 0}, {kIdQualitySlider, "msctls_trackbar32", 0},
      {kIdQualityText, "edit", 0},               {kIdMotionText, "edit", 0},
      {kIdWithAudio, "button", BS_AUTOCHECKBOX}, {kIdKeepVideo, "button", BS_AUTOCHECKBOX},
      {kIdSystemStream, "button", BS_AUTOCHECKBOX}, {kIdOk, "button", BS_DEFPUSHBUTTON},
      {kIdCancel, "button", BS_PUSHBUTTON},      {kIdHelp, "button", BS_PUSHBUTTON},
  };
  for (const Want& w : want) {
    const DialogItem* item = d.item(static_cast<DWORD>(w.id));
    ASSERT_NE(item, nullptr) << "control " << w.id;
    EXPECT_EQ(item->cls, w.cls) << "control " << w.id;
    if (std::string(w.cls) == "button") {
      EXPECT_EQ(item->style & 0xF, w.buttonKind) << "control " << w.id;
    }
  }
}

TEST(Win32Module, SampleSizeTemplateIsOneGroupOfTwoRadioButtons) {
  HMODULE m = module();
  ASSERT_NE(m, nullptr);
  using namespace mpeg1::ui;
  Dialog d;
  ASSERT_TRUE(loadDialog(m, kSampleSizeTemplate, d));
  const DialogItem* eight = d.item(kId8Bits);
  const DialogItem* sixteen = d.item(kId16Bits);
  ASSERT_NE(eight, nullptr);
  ASSERT_NE(sixteen, nullptr);
  EXPECT_EQ(eight->style & 0xF, static_cast<DWORD>(BS_AUTORADIOBUTTON));
  EXPECT_EQ(sixteen->style & 0xF, static_cast<DWORD>(BS_AUTORADIOBUTTON));
  EXPECT_NE(eight->style & WS_GROUP, 0u) << "the group starts at 1000";
  EXPECT_EQ(sixteen->style & WS_GROUP, 0u) << "1001 belongs to 1000's group";
  ASSERT_NE(d.item(kIdOk), nullptr);
  ASSERT_NE(d.item(kIdCancel), nullptr);
}

TEST(Win32Module, AFailureShowsTheModulesOwnMessage) {
  HMODULE m = module();
  ASSERT_NE(m, nullptr);
  auto entry = reinterpret_cast<PluginEntryFn>(reinterpret_cast<void*>(GetProcAddress(m, "PluginEntry")));
  ASSERT_NE(entry, nullptr);
  const auto texts = win32test::sourceStrings();
  HostRequest r{};
  char missing[] = "Q:\\no\\such\\folder\\clip.mpg";
  r.fileName = missing;
  if (!win32test::canShowWindows()) {
    // Without a display the box cannot be shown; the call must still come back with its failure.
    EXPECT_EQ(entry(OP_DESCRIBE, &r), 0);
    GTEST_SKIP() << "needs a visible window to read the message box (headless Wine); the failure "
                    "itself came back";
  }
  win32test::WindowWatcher watcher(IDOK);
  EXPECT_EQ(entry(OP_DESCRIBE, &r), 0);
  const win32test::SeenWindow& seen = watcher.seen();
  ASSERT_TRUE(seen.found) << "no message box appeared";
  EXPECT_EQ(seen.caption, texts.at(9001));
  EXPECT_EQ(seen.text, texts.at(2000));
  EXPECT_EQ(seen.owner, nullptr);
}
