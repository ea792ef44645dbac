// The Win32 platform layer against the system's own view: blocks as GlobalAlloc sees them,
// files by long names, profiles as the host reads them, RIFF chunks through an HMMIO, strings
// and message boxes from the module's resources.
#include <gtest/gtest.h>

#include "tests/platform/win32_test_support.h"
// mmsystem.h needs windows.h first.
#include <mmsystem.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/memory.h"
#include "common/report.h"
#include "platform/platform.h"

using namespace mpeg1;
using namespace mpeg1::platform;

namespace {

std::string tempName(const std::string& leaf) {
  return std::string(::testing::TempDir()) + "m1w_" + leaf;
}

std::string slurp(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::uint32_t le32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

}  // namespace

// ---- Global memory blocks -------------------------------------------------------------------

TEST(Win32Memory, BlocksOfEveryKindLockFindTheirHandleResizeAndFree) {
  struct Case {
    unsigned flags;
    bool zeroed;
  };
  const Case cases[] = {{kMemFixed, false},
                        {kMemFixed | kMemZeroInit, true},
                        {kMemMovable, false},
                        {kMemMovable | kMemZeroInit, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    MemHandle h = globalAlloc(c.flags, 4000);
    ASSERT_NE(h, nullptr);
    auto* p = static_cast<unsigned char*>(globalLock(h));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(globalHandle(p), h);
    EXPECT_GE(GlobalSize(h), 4000u);
    if (c.zeroed) {
      for (int i = 0; i < 4000; ++i) ASSERT_EQ(p[i], 0) << i;
    }
    for (int i = 0; i < 4000; ++i) p[i] = static_cast<unsigned char>(i * 7);
    EXPECT_TRUE(globalUnlock(h));
    // Growing far past the first size must move the block and keep its bytes.
    MemHandle g = globalReAlloc(h, 1 << 20, kMemMovable);
    ASSERT_NE(g, nullptr);
    auto* q = static_cast<unsigned char*>(globalLock(g));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(globalHandle(q), g);
    for (int i = 0; i < 4000; ++i) ASSERT_EQ(q[i], static_cast<unsigned char>(i * 7)) << i;
    EXPECT_TRUE(globalUnlock(g));
    EXPECT_EQ(globalFree(g), nullptr);
  }
  EXPECT_EQ(globalLock(nullptr), nullptr);
  EXPECT_EQ(globalHandle(nullptr), nullptr);
  EXPECT_EQ(globalFree(nullptr), nullptr);
}

TEST(Win32Memory, SharedBlocksAreMovableAndTheHostCanFreeThem) {
  // A block handed to the host is released by the host the system's way.
  auto* p = static_cast<unsigned char*>(memAllocShared(36));
  ASSERT_NE(p, nullptr);
  HGLOBAL h = GlobalHandle(p);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(memHandleOf(p), h);
  EXPECT_NE(static_cast<void*>(h), static_cast<void*>(p)) << "a movable block has a handle of its own";
  EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 1u);
  for (int i = 0; i < 36; ++i) EXPECT_EQ(p[i], 0);
  GlobalUnlock(h);
  EXPECT_EQ(GlobalFree(h), nullptr);

  // The module's own resize keeps a locked block usable and its contents.
  auto* r = static_cast<char*>(memAlloc(10));
  ASSERT_NE(r, nullptr);
  std::memcpy(r, "0123456789", 10);
  r = static_cast<char*>(memResize(r, 300000));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::memcmp(r, "0123456789", 10), 0);
  EXPECT_GE(GlobalSize(memHandleOf(r)), 300000u);
  memFree(r);
}

// ---- Files ----------------------------------------------------------------------------------

TEST(Win32Files, LongNamesCreateTruncateExistAndDelete) {
  // Longer than the 128 characters of the legacy open-by-name record.
  std::string name = tempName(std::string(150, 'n') + ".m1v");
  ASSERT_GT(name.size(), 160u);
  FileHandle f = fileCreate(name.c_str());
  ASSERT_NE(f, kNoFile);
  EXPECT_EQ(fileWrite(f, "0123456789", 10), 10);
  EXPECT_TRUE(fileClose(f));
  EXPECT_TRUE(fileExists(name.c_str()));
  // Creating again truncates.
  f = fileCreate(name.c_str());
  ASSERT_NE(f, kNoFile);
  EXPECT_EQ(fileWrite(f, "ab", 2), 2);
  EXPECT_EQ(fileSeek(f, 0, SeekFrom::Current), 2);
  EXPECT_TRUE(fileClose(f));
  EXPECT_EQ(slurp(name), "ab");

  f = fileOpenRead(name.c_str());
  ASSERT_NE(f, kNoFile);
  char buf[8] = {};
  EXPECT_EQ(fileWrite(f, "x", 1), -1) << "opened for reading only";
  EXPECT_EQ(fileSeek(f, -1, SeekFrom::Begin), -1);
  EXPECT_EQ(fileSeek(f, -1, SeekFrom::End), 1);
  EXPECT_EQ(fileRead(f, buf, 8), 1);
  EXPECT_EQ(buf[0], 'b');
  EXPECT_TRUE(fileClose(f));

  EXPECT_TRUE(fileDelete(name.c_str()));
  EXPECT_FALSE(fileExists(name.c_str()));
  EXPECT_FALSE(fileDelete(name.c_str()));
}

TEST(Win32Files, BadNamesAndHandlesFailCleanly) {
  char buf[4];
  for (const char* name : {static_cast<const char*>(nullptr), "", "Q:\\no\\such\\dir\\f.bin"}) {
    EXPECT_EQ(fileOpenRead(name), kNoFile);
    EXPECT_EQ(fileCreate(name), kNoFile);
    EXPECT_FALSE(fileExists(name));
    EXPECT_FALSE(fileDelete(name));
  }
  for (FileHandle bad : {kNoFile, FileHandle{0}}) {
    EXPECT_EQ(fileRead(bad, buf, 4), -1);
    EXPECT_EQ(fileWrite(bad, buf, 4), -1);
    EXPECT_EQ(fileSeek(bad, 0, SeekFrom::Begin), -1);
    EXPECT_FALSE(fileClose(bad));
  }
}

// ---- Private profile files ------------------------------------------------------------------

TEST(Win32Profile, ValuesAsTheHostReadsThem) {
  std::string name = tempName("host.ini");
  DeleteFileA(name.c_str());
  ASSERT_TRUE(profileWriteString(name.c_str(), "Export", "Quality", "60"));
  ASSERT_TRUE(profileWriteString(name.c_str(), "Export", "MotionMode", "-3"));
  ASSERT_TRUE(profileWriteString(name.c_str(), "Export", "Empty", ""));
  ASSERT_TRUE(profileWriteString(name.c_str(), "Export", "Quality", "61"));
  // The host reads the same file through the system's own calls.
  EXPECT_EQ(GetPrivateProfileIntA("export", "quality", 0, name.c_str()), 61u);

  struct Case {
    const char *section, *key;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"Export", "Quality", 61},      {"EXPORT", "quality", 61}, {"Export", "MotionMode", -3},
      {"Export", "Empty", 0},         // present but empty: 0, not the default
      {"Export", "Missing", 77},      {"Other", "Quality", 77},
  };
  for (const Case& c : cases)
    EXPECT_EQ(profileReadInt(name.c_str(), c.section, c.key, 77), c.expected)
        << c.section << "/" << c.key;
  EXPECT_EQ(profileReadInt(tempName("none.ini").c_str(), "Export", "Quality", 5), 5);
  EXPECT_EQ(profileReadInt(nullptr, "Export", "Quality", 5), 5);
  EXPECT_FALSE(profileWriteString(nullptr, "Export", "Quality", "1"));
  DeleteFileA(name.c_str());
}

// ---- Multimedia RIFF files ------------------------------------------------------------------

TEST(Win32Riff, WaveChunksThroughTheHostsMultimediaFile) {
  std::string name = tempName("chunks.wav");
  HMMIO file = mmioOpenA(const_cast<char*>(name.c_str()), nullptr,
                         MMIO_CREATE | MMIO_WRITE | MMIO_ALLOCBUF);
  ASSERT_NE(file, nullptr);
  RiffHandle h = file;
  RiffChunk riff{};
  riff.formType = fourCC("WAVE");
  ASSERT_TRUE(riffCreateChunk(h, &riff, kRiffCreateRiff));
  EXPECT_EQ(riff.id, fourCC("RIFF"));
  EXPECT_EQ(riff.dataOffset, 8u);

  RiffChunk fmt{};
  fmt.id = fourCC("fmt ");
  ASSERT_TRUE(riffCreateChunk(h, &fmt, 0));
  const unsigned char format[18] = {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0, 0, 0};
  EXPECT_EQ(riffWrite(h, format, 18), 18);
  ASSERT_TRUE(riffAscend(h, &fmt));
  EXPECT_EQ(fmt.size, 18u);

  RiffChunk data{};
  data.id = fourCC("data");
  ASSERT_TRUE(riffCreateChunk(h, &data, 0));
  EXPECT_EQ(riffWrite(h, "abc", 3), 3);
  EXPECT_EQ(riffWrite(h, "", 0), 0);
  ASSERT_TRUE(riffAscend(h, &data));
  EXPECT_EQ(data.size, 3u);
  ASSERT_TRUE(riffAscend(h, &riff));
  mmioClose(file, 0);

  const std::string s = slurp(name);
  ASSERT_EQ(s.size(), 12u + 8 + 18 + 8 + 4);  // the odd data chunk is padded
  EXPECT_EQ(s.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(s, 4), s.size() - 8);
  EXPECT_EQ(s.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le32(s, 16), 18u);
  EXPECT_EQ(std::memcmp(s.data() + 20, format, 18), 0);
  EXPECT_EQ(s.substr(38, 4), "data");
  EXPECT_EQ(le32(s, 42), 3u);
  EXPECT_EQ(s.substr(46, 4), std::string("abc\0", 4));

  RiffChunk none{};
  EXPECT_FALSE(riffCreateChunk(nullptr, &none, 0));
  EXPECT_FALSE(riffAscend(nullptr, &none));
  EXPECT_EQ(riffWrite(nullptr, "x", 1), -1);
  DeleteFileA(name.c_str());
}

// ---- Strings, messages, display -------------------------------------------------------------

TEST(Win32Strings, EveryTextOfTheSourceIsAResource) {
  const auto texts = win32test::sourceStrings();
  ASSERT_GT(texts.size(), 25u);
  char buf[1024];
  for (const auto& [id, text] : texts) {
    ASSERT_EQ(loadString(moduleHandle(), id, buf, sizeof buf), static_cast<int>(text.size())) << id;
    EXPECT_EQ(std::string(buf), text) << id;
  }
  // Status -6 is string 65530; a missing string and a cut string end clean.
  EXPECT_GT(loadString(moduleHandle(), -6, buf, sizeof buf), 10);
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(loadString(moduleHandle(), 4242, buf, sizeof buf), 0);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(loadString(moduleHandle(), 9001, buf, 5), 4);
  EXPECT_EQ(std::string(buf), texts.at(9001).substr(0, 4));
  EXPECT_EQ(loadString(moduleHandle(), 9001, buf, 1), 0);
  EXPECT_EQ(buf[0], 0);
}

TEST(Win32Display, DeviceCapabilitiesAreUsableForResolutions) {
  const DisplayMetrics m = displayMetrics();
  EXPECT_GT(m.pixelsX, 0);
  EXPECT_GT(m.pixelsY, 0);
  // Callers divide by the millimetres.
  EXPECT_GT(m.millimetresX, 0);
  EXPECT_GT(m.millimetresY, 0);
}

TEST(Win32Messages, ReportErrorShowsASystemModalBoxWithoutOwner) {
  M1_NEED_WINDOWS();
  const auto texts = win32test::sourceStrings();
  moduleInstance = moduleHandle();
  win32test::WindowWatcher watcher(IDOK);
  reportError(5000);  // returns once the watcher has pressed OK
  const win32test::SeenWindow& seen = watcher.seen();
  ASSERT_TRUE(seen.found) << "no message box appeared";
  EXPECT_EQ(seen.caption, texts.at(9001));
  EXPECT_EQ(seen.text, texts.at(5000));
  EXPECT_EQ(seen.owner, nullptr);
  EXPECT_NE(seen.exStyle & WS_EX_TOPMOST, 0) << "system-modal boxes stay on top";
}
