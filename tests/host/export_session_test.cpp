// The export session driven through its operations, as ops 2 and 7 run it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/memory.h"
#include "common/report.h"
#include "host/export_session.h"
#include "host/export_session_stages.h"
#include "host/operations.h"
#include "platform/platform.h"

using namespace mpeg1;
using namespace mpeg1::host;

namespace {

// Collects the texts of messages for as long as it lives. The hook holds this object's address, so
// it must not be copied or moved while registered, and just one can be active at a time.
struct Messages {
  std::vector<std::string> texts;
  static void hook(void* c, const char*, const char* text) {
    static_cast<Messages*>(c)->texts.push_back(text);
  }
  Messages() { platform::setMessageHook(&Messages::hook, this); }
  ~Messages() { platform::setMessageHook(nullptr, nullptr); }
};

// Loads the text from the module's own strings, so the tests compare by message number and survive
// a change of wording.
std::string message(int code) {
  char buf[256];
  platform::loadString(platform::moduleHandle(), code, buf, sizeof buf);
  return buf;
}

bool exists(const std::string& p) { return platform::fileExists(p.c_str()); }

// Opened at the end, so the read position is the size. A missing file gives -1, which keeps it
// apart from an empty one.
long sizeOf(const std::string& p) {
  std::ifstream f(p, std::ios::binary | std::ios::ate);
  return f ? static_cast<long>(f.tellg()) : -1;
}

// A host's side of an export: a request, a picture, the audio-name service.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    moduleInstance = platform::moduleHandle();
    base = std::string(::testing::TempDir()) + "m1session_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    target = base + ".avi";
    // TearDown decides by null pointers in the request whether anything is left to end, so it must
    // start zeroed.
    std::memset(&request, 0, sizeof request);
    std::memset(&services, 0, sizeof services);
    services.audioFileName = &audioName;
    request.hostServices = &services;
    // The request holds a bare pointer into target, so target must not change while an export
    // runs. Tests that use a local name instead end the export before that string goes away.
    request.fileName = target.c_str();
    request.frameMs = 42;
    // The counter is static and would otherwise carry over from the test before.
    audioNameCalls = 0;
    std::remove((base + ".m1v").c_str());
  }
  void TearDown() override {
    // Ends what a test left open, either by design or because an ASSERT returned early. A session
    // already ended has both pointers null and is not ended twice.
    if (request.moduleState || request.settings) endExport(&request);
    for (const char* ext : {".m1v", ".mp2", ".mpg", ".avi"}) std::remove((base + ext).c_str());
  }

  // Settings as the options operation would leave them.
  void settings(int withAudio, int system, int keep, int quality = 100, int motion = 100) {
    // Taken from the plug-in's shared allocator because the export takes the block over: after
    // endExport the request's settings pointer is null.
    auto* s = static_cast<ExportSettings*>(memAllocShared(sizeof(ExportSettings)));
    *s = ExportSettings{withAudio, system, keep, quality, motion};
    request.settings = s;
  }

  int frame(int number, int width = 64, int height = 48) {
    // Rows are padded to four bytes: 350 pixels take 1050 bytes and give a stride of 1052.
    const int stride = ((width * 24 + 31) / 32) * 4;
    pixels.assign(static_cast<size_t>(stride) * height, 0);
    // The frame number enters every byte, so consecutive frames differ.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + number * 13);
    request.frameNumber = number;
    request.width = width;
    request.height = height;
    request.bitCount = 24;
    request.frameBits = pixels.data();
    return exportFrame(&request);
  }

  ExportSession* session() {
    // Null before the first frame and after endExport. A failed start still leaves a session here.
    return request.moduleState ? &static_cast<SessionBlock*>(request.moduleState)->session : nullptr;
  }

  static int32_t MPEG1_STDCALL audioName(int32_t, char* buffer, int32_t size) {
    ++audioNameCalls;
    std::snprintf(buffer, static_cast<size_t>(size), "%s", "");
    return 1;
  }

  // Static because the service receives no context pointer through which it could find the
  // fixture.
  static int audioNameCalls;
  std::string base, target;
  HostRequest request;
  HostServices services;
  std::vector<uint8_t> pixels;
};

int SessionTest::audioNameCalls = 0;

}  // namespace

// The input is in milliseconds, the result in microseconds. The steps lie between 24 and 25 ms and
// between 37 and 38 ms; 40 ms still becomes 41667, although the declared rate for it is 25.
TEST(FramePeriod, SnapsToThreePeriods) {
  const struct {
    int ms, period;
  } cases[] = {{40, 41667}, {42, 41667}, {33, 33333}, {37, 33333}, {38, 41667},
               {25, 33333}, {24, 16667}, {17, 16667}, {1000, 41667}};
  for (const auto& c : cases) EXPECT_EQ(snapFramePeriod(c.ms), c.period) << c.ms;
}

// Nearest is measured in pictures per second: 37 ms is 27.03, closer to 25 than to 30, while 36 ms
// is 27.8 and goes to 30. Zero and negative periods fall back to 24.
TEST(FramePeriod, DeclaredRateIsTheNearest) {
  const struct {
    int ms, rate;
  } cases[] = {{42, 24}, {41, 24}, {40, 25}, {37, 25}, {36, 30}, {33, 30},
               {20, 50}, {17, 60}, {16, 60}, {1000, 24}, {0, 24}, {-5, 24}};
  for (const auto& c : cases) EXPECT_EQ(declaredPictureRate(c.ms), c.rate) << c.ms;
}

// The start replaces the request's 40 ms by 41667 microseconds, yet the picture rate is still
// taken from the 40 and is 25. The coded size goes up to multiples of 16: 350 to 352 and 238 to
// 240.
TEST_F(SessionTest, StartWritesBackThePeriodAndCodedSize) {
  settings(0, 0, 1);
  request.frameMs = 40;
  request.frameCount = 2;
  ASSERT_EQ(frame(1, 350, 238), 1);
  EXPECT_EQ(request.frameMs, 41667);
  ASSERT_NE(session(), nullptr);
  EXPECT_EQ(session()->codedWidth, 352);
  EXPECT_EQ(session()->codedHeight, 240);
  EXPECT_EQ(session()->pictureRate, 25);
  EXPECT_EQ(request.targetHandle, 0);
  ASSERT_EQ(frame(2, 350, 238), 1);
  EXPECT_EQ(endExport(&request), 1);
  EXPECT_EQ(request.moduleState, nullptr);
  EXPECT_EQ(request.settings, nullptr);
  EXPECT_GT(sizeOf(base + ".m1v"), 0);
}

// With neither a system stream nor a kept video stream the frames are accepted but no video file
// appears. The audio name is still asked for, exactly once by the time the export has ended.
TEST_F(SessionTest, NoStreamChosenEncodesNothingAndAsksForAudioOnlyWithIt) {
  settings(1, 0, 0);
  request.flags = REQ_HAS_AUDIO;
  request.frameCount = 2;
  EXPECT_EQ(frame(1), 1);
  EXPECT_EQ(frame(2), 1);
  EXPECT_FALSE(exists(base + ".m1v"));
  EXPECT_EQ(endExport(&request), 1);
  EXPECT_EQ(audioNameCalls, 1);
}

// Audio needs both the setting and REQ_HAS_AUDIO in the request; here the flag is absent, so the
// session drops the setting.
TEST_F(SessionTest, AudioWithoutTheHostsFlagIsNotAskedFor) {
  settings(1, 0, 1);
  request.frameCount = 1;
  ASSERT_EQ(frame(1), 1);
  EXPECT_EQ(session()->withAudio, 0);
  EXPECT_EQ(session()->streamLayout.audioStreams, 0);
  EXPECT_EQ(endExport(&request), 1);
  EXPECT_EQ(audioNameCalls, 0);
}

// Frame 1 is what opens a session. Starting at frame 2 returns 0 and leaves nothing behind, so the
// end has nothing to close and returns 0 as well.
TEST_F(SessionTest, FramesWithoutASessionAreRefused) {
  Messages seen;
  EXPECT_EQ(frame(2), 0);
  EXPECT_EQ(request.moduleState, nullptr);
  EXPECT_EQ(endExport(&request), 0);
}

TEST_F(SessionTest, FramesAfterAFailedStartAreRefused) {
  Messages seen;
  settings(0, 0, 1);
  std::string missingDir = std::string(::testing::TempDir()) + "no/such/dir/take.avi";
  request.fileName = missingDir.c_str();
  request.frameCount = 3;
  EXPECT_EQ(frame(1), 0);
  ASSERT_EQ(seen.texts.size(), 1u);
  EXPECT_EQ(seen.texts[0], message(101));
  ASSERT_NE(session(), nullptr);
  // The session block outlives the failed start, in stage 4, so that later frames can be refused
  // quietly and endExport still has something to release.
  EXPECT_EQ(session()->stage, 4);
  EXPECT_EQ(frame(2), 0);
  EXPECT_EQ(frame(3), 0);
  EXPECT_EQ(seen.texts.size(), 1u);  // the refused frames say nothing more
  EXPECT_EQ(endExport(&request), 1);
}

// A repeated frame 1 must not put a fresh block over the old one, which would then be lost. The
// session is left open here for TearDown to end.
TEST_F(SessionTest, ASecondFirstFrameDoesNotLoseTheSession) {
  Messages seen;
  settings(0, 0, 1);
  request.frameCount = 2;
  ASSERT_EQ(frame(1), 1);
  void* block = request.moduleState;
  EXPECT_EQ(frame(1), 0);
  EXPECT_EQ(request.moduleState, block);
  EXPECT_EQ(seen.texts.size(), 1u);
}

// The odd frame costs one message and a return of 0, but the session goes on: frame 3, back at the
// first size, is accepted.
TEST_F(SessionTest, AFrameOfAnotherSizeIsRefusedAndTheStreamStaysValid) {
  Messages seen;
  settings(0, 0, 1);
  request.frameCount = 3;
  ASSERT_EQ(frame(1), 1);
  EXPECT_EQ(frame(2, 80, 48), 0);
  ASSERT_EQ(seen.texts.size(), 1u);
  EXPECT_EQ(seen.texts[0], message(1005));
  EXPECT_EQ(frame(3), 1);
  EXPECT_EQ(endExport(&request), 1);
  EXPECT_EQ(session(), nullptr);
}

TEST_F(SessionTest, NoMemoryForTheRgbBufferDropsTheFrame) {
  Messages seen;
  settings(0, 0, 1);
  request.frameCount = 3;
  ASSERT_EQ(frame(1), 1);
  // For a 24-bit frame the first allocation is the packed frame, the second the RGB buffer.
  memFailAllocation(2);
  // A dropped frame still returns 1, so the host carries on with its export.
  EXPECT_EQ(frame(2), 1);
  // Disarmed at once, so that frame 3 gets its memory.
  memFailAllocation(0);
  ASSERT_EQ(seen.texts.size(), 1u);
  EXPECT_EQ(seen.texts[0], message(5000));
  EXPECT_EQ(session()->frameIndex, 1);  // the next frame takes the dropped one's number
  EXPECT_EQ(frame(3), 1);
  EXPECT_EQ(session()->frameIndex, 2);
  EXPECT_EQ(endExport(&request), 1);
}

TEST_F(SessionTest, PictureCountFollowsTheFramesCoded) {
  settings(0, 0, 1);
  request.frameCount = 2;  // fewer announced than come
  for (int n = 1; n <= 5; ++n) ASSERT_EQ(frame(n), 1) << n;
  // The flush completes the count and the log, which have to be read before endExport takes the
  // session away.
  ASSERT_EQ(flushVideoStage(session()), 1);
  EXPECT_EQ(session()->pictureCount, 5);
  ASSERT_NE(session()->pictureLog, nullptr);
  int shown[5] = {};
  // The order of the log is left open; what counts is that each display number from 0 to 4 turns
  // up once. The range is asserted first because the number indexes shown.
  for (int i = 0; i < 5; ++i) {
    int d = session()->pictureLog[i].displayNumber;
    ASSERT_GE(d, 0);
    ASSERT_LT(d, 5);
    ++shown[d];
  }
  for (int d = 0; d < 5; ++d) EXPECT_EQ(shown[d], 1) << d;
}

TEST_F(SessionTest, PalettedFramesTakeTheHostsColours) {
  settings(0, 0, 1);
  request.frameCount = 1;
  // A 4-bit frame whose pixels reach beyond the two colours the host gave: those read black.
  std::vector<uint8_t> rows(static_cast<size_t>(((64 * 4 + 31) / 32) * 4) * 48, 0x1F);
  // Three bytes per colour, so two entries. Every 0x1F byte in the rows holds pixel 1, which is in
  // the table, and pixel 15, which is not.
  std::vector<uint8_t> colours = {0, 0, 255, 255, 255, 255};
  request.frameNumber = 1;
  request.width = 64;
  request.height = 48;
  request.bitCount = 4;
  request.colourCount = 2;
  request.colourTable = colours.data();
  request.frameBits = rows.data();
  EXPECT_EQ(exportFrame(&request), 1);
  EXPECT_EQ(endExport(&request), 1);
  EXPECT_GT(sizeOf(base + ".m1v"), 0);
}

// A name cut to fit would write to some other file, so the start fails with message 102 instead.
TEST_F(SessionTest, ATargetNameTooLongIsRefusedNotCut) {
  Messages seen;
  settings(0, 0, 1);
  std::string longName = std::string(::testing::TempDir()) + std::string(300, 'n') + ".avi";
  request.fileName = longName.c_str();
  request.frameCount = 1;
  EXPECT_EQ(frame(1), 0);
  ASSERT_EQ(seen.texts.size(), 1u);
  EXPECT_EQ(seen.texts[0], message(102));
  EXPECT_EQ(endExport(&request), 1);
}
