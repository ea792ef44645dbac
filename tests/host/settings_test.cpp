/*
 * Checks how output file names are derived from a target path, and how export and import settings
 * are read from, and written to, an ini-style profile. Most profile tests write a small file in
 * the test temp directory, pass its name to the loader and compare the result with the defaults
 * that apply to missing or unknown values. The memory tests arm a failure with memFailAllocation
 * before the call and disarm it with 0 afterwards, since the setting outlives the call and would
 * otherwise reach later allocations.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "common/memory.h"
#include "host/operations.h"
#include "decoder/reader.h"
#include "host/settings.h"

#include "videoenc/video_encoder.h"
#include "platform/platform.h"

using namespace mpeg1;
using namespace mpeg1::host;

namespace {

std::string tempName(const char* leaf) { return std::string(::testing::TempDir()) + "m1s_" + leaf; }

// Four adjacent 256-byte buffers, handed over as a pointer to the first character only.
// makeOutputNames therefore relies on this size and order to find the second and third name.
struct Names {
  char field[4][256] = {};
};

}  // namespace

// An existing extension is replaced and a missing one added, with either kind of path separator.
// The first field is both input and output: the target goes in and the video name overwrites it,
// so each case starts with fresh buffers.
TEST(OutputNames, FromTargetName) {
  struct Case {
    const char* target;
    const char *video, *audio, *system;
  } cases[] = {
      {"C:\\clips\\take1.avi", "C:\\clips\\take1.m1v", "C:\\clips\\take1.mp2", "C:\\clips\\take1.mpg"},
      {"/home/u/clips/take1.avi", "/home/u/clips/take1.m1v", "/home/u/clips/take1.mp2",
       "/home/u/clips/take1.mpg"},
      {"take1.avi", "take1.m1v", "take1.mp2", "take1.mpg"},
      {"take1", "take1.m1v", "take1.mp2", "take1.mpg"},
  };
  for (const Case& c : cases) {
    Names n;
    std::strcpy(n.field[0], c.target);
    ASSERT_EQ(makeOutputNames(&n.field[0][0]), 1);
    EXPECT_STREQ(n.field[0], c.video);
    EXPECT_STREQ(n.field[1], c.audio);
    EXPECT_STREQ(n.field[2], c.system);
  }
}

TEST(OutputNames, MissingMemoryGivesZero) {
  // Each of the first four allocations fails in turn, and any one of them must turn the result
  // into 0.
  for (long n = 1; n <= 4; ++n) {
    Names names;
    std::strcpy(names.field[0], "take1.avi");
    memFailAllocation(n);
    EXPECT_EQ(makeOutputNames(&names.field[0][0]), 0) << n;
    memFailAllocation(0);
  }
}

TEST(Settings, DefaultsWithoutProfile) {
  ExportSettings s{};
  HostRequest r{};
  r.settings = &s;
  loadSettings(&r);
  EXPECT_EQ(s.withAudio, 1);
  EXPECT_EQ(s.makeSystemStream, 0);
  EXPECT_EQ(s.keepVideoStream, 0);
  EXPECT_EQ(s.quality, 100);
  EXPECT_EQ(s.motionMode, 100);
}

// Each missing key takes its own default, so a profile holding a single key does not disturb the
// other settings.
TEST(Settings, ProfileWithOnlyQuality) {
  std::string name = tempName("q.ini");
  {
    // The enclosing braces close the stream, which puts the text on disk before loadSettings opens
    // the file.
    std::ofstream f(name);
    f << "[" << kProfileSection << "]\nQuality=37\n";
  }
  ExportSettings s{};
  HostRequest r{};
  r.settings = &s;
  r.profileName = name.c_str();
  loadSettings(&r);
  EXPECT_EQ(s.quality, 37);
  EXPECT_EQ(s.withAudio, 1);
  EXPECT_EQ(s.makeSystemStream, 0);
  EXPECT_EQ(s.keepVideoStream, 0);
  EXPECT_EQ(s.motionMode, 100);
}

TEST(Settings, SaveThenLoadRoundTripsAndKeepsOtherSections) {
  std::string name = tempName("rt.ini");
  {
    std::ofstream f(name);
    f << "[Host]\nWindow=3\n";
  }
  // Neither 55 nor 12 is a default, so a value lost in saving or loading cannot come back right by
  // chance.
  ExportSettings s{0, 1, 1, 55, 12};
  HostRequest r{};
  r.settings = &s;
  r.profileName = name.c_str();
  EXPECT_EQ(saveSettings(&r), 1);
  ExportSettings back{};
  r.settings = &back;
  loadSettings(&r);
  EXPECT_EQ(std::memcmp(&s, &back, sizeof s), 0);
  // Saving must leave the foreign section in place. The lookup uses lower case although the file
  // says Host and Window, and the fallback of 0 differs from the stored 3.
  EXPECT_EQ(platform::profileReadInt(name.c_str(), "host", "window", 0), 3);
}

// With no settings block in the request, the first call allocates one and stores it there; the
// second finds it and fills it again instead of allocating another.
TEST(Options, QuietOptionsAllocateOnceAndReread) {
  HostRequest r{};
  r.flags = REQ_QUIET;
  ASSERT_EQ(optionsOp(&r), 1);
  void* block = r.settings;
  ASSERT_NE(block, nullptr);
  auto* s = static_cast<ExportSettings*>(block);
  EXPECT_EQ(s->withAudio, 1);
  EXPECT_EQ(s->quality, 100);
  s->quality = 3;  // the second call reads the defaults again into the same block
  ASSERT_EQ(optionsOp(&r), 1);
  EXPECT_EQ(r.settings, block);
  EXPECT_EQ(s->quality, 100);
  // The block stays with the request after optionsOp returns, so the caller has to free it.
  memFree(block);
}

// A failed allocation shows in three places: a result of 0, an error code in the request, and a
// settings pointer that is still null.
TEST(Options, NoMemoryLeavesErrorCode) {
  HostRequest r{};
  r.flags = REQ_QUIET;
  memFailAllocation(1);
  EXPECT_EQ(optionsOp(&r), 0);
  memFailAllocation(0);
  EXPECT_EQ(r.errorCode, 0x6111);
  EXPECT_EQ(r.settings, nullptr);
}

// A field holds 255 characters and the terminator. The second target has 240 + 9 = 249 characters
// and swaps one four-character extension for another, so its names still fit.
TEST(OutputNames, ANameThatWouldBeCutIsRefused) {
  Names n;
  const std::string dir = "/d/" + std::string(236, 'x') + "/";  // 240 characters
  // 253 characters without an extension: its ".m1v" name would need 257.
  std::strcpy(n.field[0], (dir + "abcdefghijklm").c_str());
  EXPECT_EQ(makeOutputNames(&n.field[0][0]), 0);
  std::strcpy(n.field[0], (dir + "take1.avi").c_str());
  EXPECT_EQ(makeOutputNames(&n.field[0][0]), 1);
  EXPECT_EQ(std::string(n.field[0]), dir + "take1.m1v");
}

// Only the whole word "reconstructed", in any case and with outer blanks ignored, selects
// prediction from the reconstruction. A shortened word, a number, a missing key or the same key
// under the import section all give the source.
TEST(Settings, ExportPredictionFromTheExportSection) {
  struct Case {
    const char* profile;  // none: no profile at all
    std::int16_t want;
  };
  const Case cases[] = {
      {nullptr, videoenc::kPredictFromSource},
      {"[MPEG-1 Export]\nQuality=100\n", videoenc::kPredictFromSource},
      {"[MPEG-1 Export]\nPrediction=reconstructed\n", videoenc::kPredictFromReconstruction},
      {"[mpeg-1 export]\nPREDICTION = Reconstructed \n", videoenc::kPredictFromReconstruction},
      {"[MPEG-1 Export]\nPrediction=source\n", videoenc::kPredictFromSource},
      {"[MPEG-1 Export]\nPrediction=reconstruct\n", videoenc::kPredictFromSource},
      {"[MPEG-1 Export]\nPrediction=1\n", videoenc::kPredictFromSource},
      {"[MPEG-1 Import]\nPrediction=reconstructed\n", videoenc::kPredictFromSource},
  };
  const std::string name = tempName("export.ini");
  for (const Case& c : cases) {
    if (c.profile) {
      // Opening the stream truncates the file, so no key from an earlier case carries over.
      std::ofstream f(name);
      f << c.profile;
    }
    EXPECT_EQ(exportPrediction(c.profile ? name.c_str() : nullptr), c.want)
        << (c.profile ? c.profile : "no profile");
  }
}

// The value must match "standard" in full: both the longer "standardised" and the shorter "stand"
// fall back to fast, as does an empty value.
TEST(Settings, ImportReconstructionFromTheImportSection) {
  struct Case {
    const char* profile;  // none: no profile at all
    std::int16_t want;
  };
  const Case cases[] = {
      {nullptr, decoder::kReconstructionFast},
      {"[MPEG-1 Import]\nSampleBits=16\n", decoder::kReconstructionFast},
      {"[MPEG-1 Import]\nReconstruction=standard\n", decoder::kReconstructionStandard},
      {"[mpeg-1 import]\nRECONSTRUCTION = Standard \n", decoder::kReconstructionStandard},
      {"[MPEG-1 Import]\nReconstruction=fast\n", decoder::kReconstructionFast},
      {"[MPEG-1 Import]\nReconstruction=\n", decoder::kReconstructionFast},
      {"[MPEG-1 Import]\nReconstruction=standardised\n", decoder::kReconstructionFast},
      {"[MPEG-1 Import]\nReconstruction=stand\n", decoder::kReconstructionFast},
      {"[MPEG-1 Export]\nReconstruction=standard\n", decoder::kReconstructionFast},
  };
  const std::string name = tempName("import.ini");
  for (const Case& c : cases) {
    if (c.profile) {
      std::ofstream f(name);
      f << c.profile;
    }
    // The null pointer stands for a host that names no profile, which is a different case from a
    // profile lacking the key.
    EXPECT_EQ(importReconstruction(c.profile ? name.c_str() : nullptr), c.want)
        << (c.profile ? c.profile : "no profile");
  }
}
