#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/memory.h"
#include "common/report.h"
#include "common/status.h"
#include "host/stages.h"
#include "platform/fault_hook.h"
#include "tests/mux/stream_fixtures.h"

using namespace mpeg1;
using namespace muxtest;

namespace {

struct Messages {
  std::vector<std::string> texts;
  static void hook(void* self, const char*, const char* text) {
    static_cast<Messages*>(self)->texts.push_back(text);
  }
};

std::string messageFor(int code) {
  char text[256];
  loadModuleString(code, text);
  return text;
}

// A session at the end of an export: the video and the first audio piece on disk, the picture
// log handed over by the video encoder.
class MuxStage : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setMessageHook(&Messages::hook, &messages_);
    session_ = static_cast<ExportSession*>(memAllocZeroed(1, sizeof(ExportSession)));
    const std::string base = tempPath(::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::strcpy(session_->videoStreamName, (base + ".m1v").c_str());
    std::strcpy(session_->audioStreamName, (base + ".mp2").c_str());
    std::strcpy(session_->systemStreamName, (base + ".mpg").c_str());
    std::remove(session_->systemStreamName);

    // 24 pictures, I P B B ... in coding order, and 1 s of 44.1 kHz audio.
    const int order[] = {0, 3, 1, 2, 6, 4, 5, 9, 7, 8, 12, 10, 11, 15, 13, 14, 18, 16, 17, 21, 19, 20, 23, 22};
    std::vector<std::int32_t> sizes;
    for (int d : order) {
      PictureLogEntry e{};
      e.displayNumber = static_cast<std::int16_t>(d);
      e.codedBytes = d % 12 == 0 ? 9000 : d % 3 == 0 ? 3000 : 1200;
      e.pictureType = d % 12 == 0 ? 'I' : d % 3 == 0 ? 'P' : 'B';
      log_.push_back(e);
      sizes.push_back(e.codedBytes);
    }
    video_ = synthVideo(sizes);
    audio_ = synthAudio(39, 44100, 192, 2);
    writeBytes(session_->videoStreamName, video_);
    writeBytes(session_->audioStreamName, audio_);
    session_->makeSystemStream = 1;
    session_->audioPieceCount = 1;
    session_->audioInfo = audioFrames(audio_).info;
    session_->pictureRate = 24;
    setLog(log_, static_cast<int>(log_.size()));
  }
  void TearDown() override {
    std::remove(session_->videoStreamName);
    std::remove(session_->audioStreamName);
    std::remove(session_->systemStreamName);
    memFree(session_->pictureLog);
    memFree(session_);
    platform::setMessageHook(nullptr, nullptr);
  }
  void setLog(const std::vector<PictureLogEntry>& log, int count) {
    memFree(session_->pictureLog);
    auto* copy = static_cast<PictureLogEntry*>(memAllocZeroed(log.size(), sizeof(PictureLogEntry)));
    std::memcpy(copy, log.data(), log.size() * sizeof(PictureLogEntry));
    session_->pictureLog = copy;
    session_->pictureCount = static_cast<std::int16_t>(count);
  }
  bool there(const char* name) { return fileThere(name); }

  ExportSession* session_ = nullptr;
  std::vector<PictureLogEntry> log_;
  Bytes video_, audio_;
  Messages messages_;
};

}  // namespace

TEST_F(MuxStage, WritesTheSystemStreamAndDeletesWhatIsNotKept) {
  for (int keepVideo : {0, 1}) {
    SCOPED_TRACE(keepVideo);
    writeBytes(session_->videoStreamName, video_);
    writeBytes(session_->audioStreamName, audio_);
    setLog(log_, static_cast<int>(log_.size()));
    session_->keepVideoStream = static_cast<std::uint8_t>(keepVideo);
    session_->stage = 3;
    EXPECT_EQ(host::runMuxStage(session_), 1);
    EXPECT_EQ(session_->stage, 4);
    EXPECT_EQ(session_->pictureLog, nullptr);
    EXPECT_TRUE(messages_.texts.empty());
    const Bytes mpg = readBytes(session_->systemStreamName);
    const SystemStream s = readSystemStream(mpg);
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(payloadOf(mpg, s, 0xE0), video_);
    EXPECT_EQ(payloadOf(mpg, s, 0xC0), audio_);
    EXPECT_FALSE(there(session_->audioStreamName));
    EXPECT_EQ(there(session_->videoStreamName), keepVideo == 1);
    if (keepVideo) {
      EXPECT_EQ(readBytes(session_->videoStreamName), video_);
    }
  }
}

TEST_F(MuxStage, NothingToMultiplexSucceedsAndTouchesNothing) {
  struct Case {
    const char* what;
    std::uint8_t makeSystem, keepVideo;
    std::int16_t pieces;
    int count;
    bool noLog;
    bool logReleased;
  } cases[] = {
      {"no system stream asked for", 0, 1, 1, 24, false, true},
      {"neither stream asked for", 0, 0, 1, 24, false, false},
      {"no audio piece", 1, 0, 0, 24, false, true},
      {"four pictures", 1, 0, 1, 4, false, true},
      {"no picture log", 1, 0, 1, 24, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setLog(log_, c.count);
    if (c.noLog) {
      memFree(session_->pictureLog);
      session_->pictureLog = nullptr;
    }
    session_->makeSystemStream = c.makeSystem;
    session_->keepVideoStream = c.keepVideo;
    session_->audioPieceCount = c.pieces;
    EXPECT_EQ(host::runMuxStage(session_), 1);
    EXPECT_EQ(session_->stage, 4);
    EXPECT_EQ(session_->pictureLog == nullptr, c.logReleased || c.noLog);
    EXPECT_FALSE(there(session_->systemStreamName));
    EXPECT_TRUE(there(session_->videoStreamName));
    EXPECT_TRUE(there(session_->audioStreamName));
    EXPECT_TRUE(messages_.texts.empty());
  }
}

TEST_F(MuxStage, EntriesBeyondTheCodedPicturesAreNoPictures) {
  // 24 frames announced, 4 coded: too few for a system stream.
  std::vector<PictureLogEntry> announced(24);
  std::copy(log_.begin(), log_.begin() + 4, announced.begin());
  setLog(announced, 24);
  EXPECT_EQ(host::runMuxStage(session_), 1);
  EXPECT_FALSE(there(session_->systemStreamName));
  EXPECT_TRUE(there(session_->videoStreamName));

  // 30 announced, 24 coded: the empty entries neither stamp a packet nor change the rates.
  std::vector<PictureLogEntry> longer(30);
  std::copy(log_.begin(), log_.end(), longer.begin());
  setLog(longer, 30);
  session_->keepVideoStream = 1;
  EXPECT_EQ(host::runMuxStage(session_), 1);
  const Bytes withEmpty = readBytes(session_->systemStreamName);
  writeBytes(session_->audioStreamName, audio_);
  setLog(log_, 24);
  EXPECT_EQ(host::runMuxStage(session_), 1);
  EXPECT_EQ(readBytes(session_->systemStreamName), withEmpty);
}

TEST_F(MuxStage, StreamIsTimedAtTheDeclaredPictureRate) {
  struct Case {
    std::int16_t declared;
    int period;
  } cases[] = {{25, 3600}, {30, 3000}, {60, 1500}, {0, 3750}, {29, 3750}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declared);
    writeBytes(session_->audioStreamName, audio_);
    setLog(log_, 24);
    session_->keepVideoStream = 1;
    session_->pictureRate = c.declared;
    ASSERT_EQ(host::runMuxStage(session_), 1);
    const Bytes mpg = readBytes(session_->systemStreamName);
    const SystemStream s = readSystemStream(mpg);
    ASSERT_TRUE(s.ok) << s.error;
    // The first packet holds the I picture, decoded a period before it is shown.
    EXPECT_EQ(s.packets[0].pts - s.packets[0].dts, c.period);
    EXPECT_EQ(checkDecoderBuffers(mpg, 90000 / c.period), "");
  }
}

TEST_F(MuxStage, AFailureBeforeTheSystemStreamIsOpenedLeavesAFileOfItsNameAlone) {
  // A file of the system stream's name that the multiplexer never opened is not its to delete.
  const Bytes theirs = {'m', 'i', 'n', 'e'};
  writeBytes(session_->systemStreamName, theirs);
  std::remove(session_->audioStreamName);
  EXPECT_EQ(host::runMuxStage(session_), 0);
  EXPECT_EQ(readBytes(session_->systemStreamName), theirs);
}

TEST_F(MuxStage, AWriteThatFailsSaysTheDiskIsFullAndRemovesThePartialStream) {
  // Each write of the system stream in turn: the first (creating it is not a write) and a late
  // one, with both elementary streams left whole.
  for (long failing : {1L, 40L}) {
    SCOPED_TRACE(failing);
    messages_.texts.clear();
    writeBytes(session_->videoStreamName, video_);
    writeBytes(session_->audioStreamName, audio_);
    setLog(log_, static_cast<int>(log_.size()));
    session_->stage = 3;
    platform::fileFailWrite(failing, true);
    EXPECT_EQ(host::runMuxStage(session_), 0);
    platform::fileFailWrite(0);
    ASSERT_EQ(messages_.texts.size(), 1u);
    EXPECT_EQ(messages_.texts[0], messageFor(mpeg1::kStatusSystemStreamNotWritten));
    EXPECT_NE(messages_.texts[0].find("disk is full"), std::string::npos);
    EXPECT_FALSE(there(session_->systemStreamName));
    EXPECT_EQ(readBytes(session_->videoStreamName), video_);
    EXPECT_EQ(readBytes(session_->audioStreamName), audio_);
  }
}

TEST_F(MuxStage, FailureIsReportedAndTheElementaryStreamsAreKept) {
  // The audio piece is gone: the stage reports and fails; the video, all that holds the export
  // now, stays although it was not to be kept, and no partial system stream is left.
  std::remove(session_->audioStreamName);
  EXPECT_EQ(host::runMuxStage(session_), 0);
  ASSERT_EQ(messages_.texts.size(), 1u);
  EXPECT_EQ(messages_.texts[0], messageFor(9000));
  EXPECT_TRUE(there(session_->videoStreamName));
  EXPECT_FALSE(there(session_->systemStreamName));
  EXPECT_EQ(session_->pictureLog, nullptr);
  EXPECT_EQ(session_->stage, 4);

  // Out of memory for the plan: reported the same way; both elementary streams stay.
  messages_.texts.clear();
  writeBytes(session_->videoStreamName, video_);
  writeBytes(session_->audioStreamName, audio_);
  setLog(log_, 24);
  session_->keepVideoStream = 1;
  memFailAllocation(1);
  EXPECT_EQ(host::runMuxStage(session_), 0);
  memFailAllocation(0);
  ASSERT_EQ(messages_.texts.size(), 1u);
  EXPECT_EQ(messages_.texts[0], messageFor(9000));
  EXPECT_TRUE(there(session_->videoStreamName));
  EXPECT_TRUE(there(session_->audioStreamName));
  EXPECT_FALSE(there(session_->systemStreamName));
}
