#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/report.h"
#include "platform/platform.h"

using namespace mpeg1;
using namespace mpeg1::platform;

namespace {

std::string tempName(const char* leaf) {
  return std::string(::testing::TempDir()) + "m1_" + leaf;
}

std::string slurp(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void spit(const std::string& name, const std::string& text) {
  std::ofstream f(name, std::ios::binary);
  f << text;
}

}  // namespace

TEST(Files, CreateWriteSeekReadDelete) {
  std::string name = tempName("file.bin");
  FileHandle f = fileCreate(name.c_str());
  ASSERT_NE(f, kNoFile);
  EXPECT_EQ(fileWrite(f, "hello world", 11), 11);
  EXPECT_TRUE(fileClose(f));
  f = fileOpenRead(name.c_str());
  ASSERT_NE(f, kNoFile);
  EXPECT_EQ(fileSeek(f, 6, SeekFrom::Begin), 6);
  char buf[16] = {};
  EXPECT_EQ(fileRead(f, buf, 16), 5);
  EXPECT_STREQ(buf, "world");
  EXPECT_EQ(fileRead(f, buf, 16), 0);
  EXPECT_EQ(fileSeek(f, 0, SeekFrom::End), 11);
  EXPECT_TRUE(fileClose(f));
  EXPECT_TRUE(fileExists(name.c_str()));
  EXPECT_TRUE(fileDelete(name.c_str()));
  EXPECT_FALSE(fileExists(name.c_str()));
  EXPECT_EQ(fileOpenRead(name.c_str()), kNoFile);
  EXPECT_EQ(fileRead(kNoFile, buf, 1), -1);
}

// One file under every name that reaches it; distinct files, and missing ones, are not the same.
TEST(Files, SameFileUnderAnyName) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(tempName("same"));
  fs::remove_all(dir);
  fs::create_directories(dir / "sub");
  const std::string a = (dir / "a.bin").string(), b = (dir / "b.bin").string();
  std::ofstream(a) << "a";
  std::ofstream(b) << "a";  // the same bytes, another file
  const std::string respelled = (dir / "sub" / ".." / "a.bin").string();
  EXPECT_TRUE(sameFile(a.c_str(), a.c_str()));
  EXPECT_TRUE(sameFile(a.c_str(), respelled.c_str()));
  EXPECT_FALSE(sameFile(a.c_str(), b.c_str()));
  EXPECT_FALSE(sameFile(a.c_str(), (dir / "none.bin").string().c_str()));
  EXPECT_FALSE(sameFile(nullptr, a.c_str()));
  std::error_code ec;
  const std::string link = (dir / "link.bin").string();
  fs::create_hard_link(a, link, ec);
  if (!ec) {
    EXPECT_TRUE(sameFile(a.c_str(), link.c_str()));
  }
  fs::remove_all(dir);
}

TEST(Profile, MissingFileOrKeyGivesDefault) {
  std::string name = tempName("missing.ini");
  std::remove(name.c_str());
  EXPECT_EQ(profileReadInt(name.c_str(), "S", "k", 42), 42);
  spit(name, "[Other]\nk=1\n[s]\nother=3\n");
  EXPECT_EQ(profileReadInt(name.c_str(), "S", "k", 42), 42);
  EXPECT_EQ(profileReadInt(name.c_str(), "s", "OTHER", 0), 3);
}

TEST(Profile, TextOfAKey) {
  std::string name = tempName("text.ini");
  spit(name, "[Export]\nPictureRate = 30000/1001 \nEmpty=\n[Other]\nPictureRate=25\n");
  const struct {
    const char *section, *key;
    int size;
    bool found;
    const char* text;
  } cases[] = {
      {"export", "picturerate", 64, true, "30000/1001"}, {"Export", "Empty", 64, true, ""},
      {"Export", "PictureRate", 6, true, "30000"},       {"Other", "PictureRate", 64, true, "25"},
      {"Export", "Missing", 64, false, ""},               {"None", "PictureRate", 64, false, ""},
  };
  for (const auto& c : cases) {
    char text[64] = "junk";
    EXPECT_EQ(profileReadString(name.c_str(), c.section, c.key, text, c.size), c.found) << c.key;
    EXPECT_STREQ(text, c.text) << c.section << "/" << c.key;
  }
  char text[8] = "junk";
  EXPECT_FALSE(profileReadString(tempName("none.ini").c_str(), "Export", "PictureRate", text, 8));
  EXPECT_STREQ(text, "");
  EXPECT_FALSE(profileReadString(nullptr, "Export", "PictureRate", text, 8));
}

TEST(Profile, WriteReplacesOnlyItsKeyAndKeepsTheRest) {
  std::string name = tempName("keep.ini");
  spit(name, "; a comment\n[First]\nQuality=5\n\n[Mine]\nquality = 7\nextra=x\n[Last]\nz=1\n");
  ASSERT_TRUE(profileWriteString(name.c_str(), "MINE", "Quality", "60"));
  ASSERT_TRUE(profileWriteString(name.c_str(), "Mine", "New", "9"));
  ASSERT_TRUE(profileWriteString(name.c_str(), "Fresh", "k", "-3"));
#if defined(_WIN32)
  // The system's profile writer owns the file's layout (line ends, blank lines): check values.
  EXPECT_EQ(profileReadInt(name.c_str(), "mine", "quality", 0), 60);
  EXPECT_EQ(profileReadInt(name.c_str(), "mine", "extra", 1), 0);
  EXPECT_EQ(profileReadInt(name.c_str(), "mine", "new", 0), 9);
  EXPECT_EQ(profileReadInt(name.c_str(), "last", "z", 0), 1);
  EXPECT_NE(slurp(name).find("; a comment"), std::string::npos);
#else
  EXPECT_EQ(slurp(name),
            "; a comment\n[First]\nQuality=5\n\n[Mine]\nQuality=60\nextra=x\nNew=9\n[Last]\nz=1\n"
            "[Fresh]\nk=-3\n");
#endif
  EXPECT_EQ(profileReadInt(name.c_str(), "first", "quality", 0), 5);
  EXPECT_EQ(profileReadInt(name.c_str(), "fresh", "K", 0), -3);
}

TEST(Profile, WriteCreatesTheFile) {
  std::string name = tempName("new.ini");
  std::remove(name.c_str());
  ASSERT_TRUE(profileWriteString(name.c_str(), "S", "k", "12"));
  EXPECT_EQ(profileReadInt(name.c_str(), "S", "k", 0), 12);
}

TEST(Strings, ResourcesByNumber) {
  char buf[256];
  EXPECT_GT(loadString(moduleHandle(), 9001, buf, sizeof buf), 0);
  EXPECT_EQ(loadString(moduleHandle(), 1101, buf, sizeof buf), 4);
  EXPECT_STREQ(buf, ".m1v");
  EXPECT_EQ(loadString(moduleHandle(), 1102, buf, 3), 2);  // cut to the buffer
  EXPECT_STREQ(buf, ".m");
  EXPECT_EQ(loadString(moduleHandle(), 4242, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  // Every status code has a message.
  for (int code : {101, 1003, 1004, 2000, 2001, 2002, 2003, 3000, 4000, 5000, 6000, 6002, 8001,
                   8002, 8003, 8006, 8009, 8010, 9000, -6})
    EXPECT_GT(loadString(moduleHandle(), code, buf, sizeof buf), 10) << code;
}

TEST(Messages, ReportErrorShowsCaptionAndText) {
  struct Seen {
    std::string caption, text;
    int count = 0;
  } seen;
  setMessageHook(
      [](void* c, const char* caption, const char* text) {
        auto* s = static_cast<Seen*>(c);
        s->caption = caption;
        s->text = text;
        ++s->count;
      },
      &seen);
  reportError(5000);
  setMessageHook(nullptr, nullptr);
  EXPECT_EQ(seen.count, 1);
  EXPECT_EQ(seen.caption, "MPEG-1 Plug-in");
  EXPECT_NE(seen.text.find("memory"), std::string::npos);
}

struct SplitCase {
  const char* path;
  const char *drive, *dir, *base, *ext;
};

TEST(Paths, SplitAndCompose) {
  const SplitCase cases[] = {
      {"C:\\clips\\take1.avi", "C:", "\\clips\\", "take1", ".avi"},
      {"/home/u/clips/take1.avi", "", "/home/u/clips/", "take1", ".avi"},
      {"take1.avi", "", "", "take1", ".avi"},
      {"take1", "", "", "take1", ""},
      {"dir.d/take1", "", "dir.d/", "take1", ""},
      {"a/b\\c.tar.gz", "", "a/b\\", "c.tar", ".gz"},
      {"/x/.hidden", "", "/x/", ".hidden", ""},
      {"", "", "", "", ""},
  };
  for (const SplitCase& c : cases) {
    char drive[3], dir[256], base[256], ext[256], out[256];
    pathSplit(c.path, drive, dir, base, ext);
    EXPECT_STREQ(drive, c.drive) << c.path;
    EXPECT_STREQ(dir, c.dir) << c.path;
    EXPECT_STREQ(base, c.base) << c.path;
    EXPECT_STREQ(ext, c.ext) << c.path;
    pathCompose(out, drive, dir, base, ext);
    EXPECT_STREQ(out, c.path);
  }
}

TEST(Text, FormatOneIntegerAndParse) {
  char out[64];
  EXPECT_EQ(formatInt(out, sizeof out, "piece%d.mp2", 12), 11);
  EXPECT_STREQ(out, "piece12.mp2");
  formatInt(out, sizeof out, "%03d|%d|%%", -5);
  EXPECT_STREQ(out, "-05|%d|%");
  formatInt(out, 5, "%d", 123456);
  EXPECT_STREQ(out, "1234");
  EXPECT_EQ(textToInt("  -42xyz"), -42);
  EXPECT_EQ(textToInt("+7"), 7);
  EXPECT_EQ(textToInt("abc"), 0);
}

TEST(Riff, ChunksGetTheirSizesOnAscend) {
#if defined(_WIN32)
  GTEST_SKIP() << "on Windows the RIFF handle is a multimedia file (HMMIO), not a file handle; "
                  "win32_platform_tests covers it";
#endif
  std::string name = tempName("riff.wav");
  FileHandle f = fileCreate(name.c_str());
  ASSERT_NE(f, kNoFile);
  auto* h = reinterpret_cast<RiffHandle>(f);
  RiffChunk riff{};
  riff.formType = fourCC("WAVE");
  ASSERT_TRUE(riffCreateChunk(h, &riff, kRiffCreateRiff));
  RiffChunk data{};
  data.id = fourCC("data");
  ASSERT_TRUE(riffCreateChunk(h, &data, 0));
  EXPECT_EQ(riffWrite(h, "abc", 3), 3);
  ASSERT_TRUE(riffAscend(h, &data));
  ASSERT_TRUE(riffAscend(h, &riff));
  fileClose(f);
  std::string s = slurp(name);
  ASSERT_EQ(s.size(), 24u);
  EXPECT_EQ(s.substr(0, 4), "RIFF");
  EXPECT_EQ(static_cast<unsigned char>(s[4]), 16);  // WAVE + data header + 3 bytes + pad
  EXPECT_EQ(s.substr(8, 8), "WAVEdata");
  EXPECT_EQ(static_cast<unsigned char>(s[16]), 3);
}
