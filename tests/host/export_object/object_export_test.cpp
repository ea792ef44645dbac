// `mpeg1host export --object` against the same export through ops 2 and 7: the plug-in as a
// host loads it, the frames as host picture references, the same files to the byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/hostkit/hostkit.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty vector, not an error, so a missing output reaches
// the caller as size 0 and has to be caught there.
std::vector<char> readAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Returns the raw status of std::system, where 0 means success. Both output streams of the command
// are thrown away, so this suits callers that need nothing but the status.
int run(const std::string& command) {
#if defined(_WIN32)
  return std::system((command + " > NUL 2>&1").c_str());
#else
  return std::system((command + " > /dev/null 2>&1").c_str());
#endif
}

// Works because the shell reports a non-zero status for a program it cannot find; the tool itself
// must accept -version and exit with 0.
bool haveTool(const char* name) { return run(std::string(name) + " -version") == 0; }

// The test scene as palette frames: 8 bits with a 3-3-2 palette, or 1 bit, black and white.
hostkit::Bitmap paletteFrame(const hostkit::Bitmap& rgb, int bits) {
  hostkit::Bitmap out;
  out.width = rgb.width;
  out.height = rgb.height;
  out.bitCount = bits;
  if (bits == 8) {
    for (int i = 0; i < 256; ++i) {
      // The index holds blue in bits 0-1, green in bits 2-4 and red in bits 5-7, each spread to
      // 0..255: blue 3 gives 3 * 85 = 255. The packing of row[x] below must use the same layout,
      // or the colours come out wrong.
      out.colours.push_back(static_cast<uint8_t>((i & 3) * 85));             // blue
      out.colours.push_back(static_cast<uint8_t>(((i >> 2) & 7) * 255 / 7));  // green
      out.colours.push_back(static_cast<uint8_t>((i >> 5) * 255 / 7));        // red
    }
  } else {
    out.colours = {0, 0, 0, 255, 255, 255};
  }
  // The rows must start at zero, because the 1-bit branch below just ORs in the white pixels.
  out.rows.assign(static_cast<size_t>(out.stride()) * out.height, 0);
  for (int y = 0; y < rgb.height; ++y) {
    for (int x = 0; x < rgb.width; ++x) {
      // Three bytes per pixel, blue first, so the source has to be a 24-bit frame.
      const uint8_t* p = &rgb.rows[static_cast<size_t>(y) * rgb.stride() + 3 * x];
      uint8_t* row = &out.rows[static_cast<size_t>(y) * out.stride()];
      if (bits == 8) {
        row[x] = static_cast<uint8_t>((p[2] >> 5) << 5 | (p[1] >> 5) << 2 | (p[0] >> 6));
      } else if (p[0] + 2 * p[1] + p[2] > 4 * 128) {
        // Green counts twice, so the sum runs to 1020 and the threshold is 512: grey 129 gives 516
        // and turns white, grey 128 stays black. The leftmost pixel is the top bit; x = 10 sets
        // 0x20 in byte 1.
        row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
  }
  return out;
}

class ObjectExport : public ::testing::Test {
 protected:
  // The directory carries the test's name, so tests do not share files, and it is emptied first in
  // case an earlier run was broken off.
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) /
          ("m1objexp_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    host = std::string(M1_BIN_DIR) + "/mpeg1host";
  }
  void TearDown() override { fs::remove_all(dir); }

  // Each depth has its own folder, so the 8-bit and 1-bit cases of one test do not mix their
  // frames.
  std::string bmpFolder(int bits, int frames) {
    const fs::path folder = dir / ("bmp" + std::to_string(bits));
    fs::create_directories(folder);
    for (int i = 0; i < frames; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "f%03d.bmp", i);
      std::string error;
      // EXPECT, because the ASSERT macros return without a value and this function has a string to
      // return.
      EXPECT_TRUE(hostkit::writeBmp((folder / name).string(),
                                    paletteFrame(hostkit::patternFrame(80, 48, i), bits), error))
          << error;
    }
    return "--bmp " + folder.string();
  }

  // Runs the export both ways and checks the two sets of files are the same and not empty.
  void bothWaysAlike(const std::string& input, const std::string& options,
                     const std::vector<std::string>& extensions) {
    const fs::path plain = dir / "plain.mpg", object = dir / "object.mpg";
    // -y: every case writes the same two names again.
    ASSERT_EQ(run(host + " export -y " + plain.string() + " " + input + " " + options), 0);
    ASSERT_EQ(run(host + " export -y " + object.string() + " " + input + " " + options + " --object"), 0);
    for (const std::string& ext : extensions) {
      fs::path a = plain, b = object;
      a.replace_extension(ext);
      b.replace_extension(ext);
      const std::vector<char> x = readAll(a), y = readAll(b);
      // Two missing files would both read as empty and compare equal; the minimum size rules that
      // out.
      EXPECT_GT(x.size(), 100u) << a;
      // Compared as a bool, so that a failure prints the two sizes and not every byte.
      EXPECT_TRUE(x == y) << a << " and " << b << " differ (" << x.size() << " and " << y.size()
                          << " bytes)";
    }
  }

  fs::path dir;
  std::string host;
};

TEST_F(ObjectExport, SameFilesAsTheFrameByFrameExport) {
  struct Case {
    const char* what;
    int bits;  // 24: the built-in pattern; 8 or 1: a folder of such bitmaps
    const char* options;
    std::vector<std::string> files;
  } cases[] = {
      {"24-bit, system stream and video", 24, "--tone 0.7 --keep-video --quality 60 --motion 50",
       {".mpg", ".m1v"}},
      {"8-bit, system stream and video", 8, "--tone 0.7 --keep-video", {".mpg", ".m1v"}},
      {"two-colour, system stream", 1, "--tone 0.7", {".mpg"}},
      {"24-bit at 30 frames per second, video only", 24, "--video-only --fps 30", {".m1v"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The pattern's 80x48 and 14 pictures match the size fixed in bmpFolder and the count passed
    // to it.
    const std::string input = c.bits == 24 ? "--pattern 80x48:14" : bmpFolder(c.bits, 14);
    bothWaysAlike(input, c.options, c.files);
  }
}

TEST_F(ObjectExport, PeerDecoderReadsTheSystemStream) {
  if (!haveTool("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
  const fs::path out = dir / "o.mpg";
  ASSERT_EQ(run(host + " export " + out.string() + " --pattern 80x48:14 --tone 0.7 --object"), 0);
  const fs::path report = dir / "probe.txt";
  // Calls std::system directly: run() would append its own redirection after this one, and the
  // report would stay empty.
  ASSERT_EQ(std::system(("ffprobe -v error -count_frames -show_entries "
                         "stream=codec_name,nb_read_frames -of compact=p=0:nk=1 " +
                         out.string() + " > " + report.string())
                            .c_str()),
            0);
  std::ifstream f(report);
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Each stream is one line, codec and decoded frame count joined by a bar. All 14 pictures must
  // decode; for the audio the count is left open.
  EXPECT_NE(text.find("mpeg1video|14"), std::string::npos) << text;
  EXPECT_NE(text.find("mp2|"), std::string::npos) << text;
}

}  // namespace
