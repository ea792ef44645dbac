#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audioenc/audio_encoder.h"
#include "common/report.h"
#include "host/stages.h"
#include "wave_fixture.h"

namespace mpeg1::host {
namespace {

struct Messages {
  std::vector<std::string> texts;
  Messages() { platform::setMessageHook(&Messages::hook, this); }
  ~Messages() { platform::setMessageHook(nullptr, nullptr); }
  static void hook(void* self, const char*, const char* text) {
    static_cast<Messages*>(self)->texts.push_back(text);
  }
};

struct Session {
  ExportSession s{};
  explicit Session(const std::string& audioStreamName) {
    std::memset(&s, 0, sizeof s);
    std::strncpy(s.audioStreamName, audioStreamName.c_str(), sizeof s.audioStreamName - 1);
    s.makeSystemStream = 1;
    s.motionMode = 100;
  }
};

std::string hostWave(const char* leaf, std::uint32_t rate = 44100) {
  m1test::WaveShape shape;
  shape.sampleRate = rate;
  const std::string name = m1test::tempName(leaf);
  m1test::writeFile(name, m1test::makeWave(shape, m1test::sineSamples(2, rate, 16, 0.5, 440, 0.5)));
  return name;
}

TEST(AudioStage, NamesEachPieceNextToTheOtherStreams) {
  const std::string target = m1test::tempName("take1.mp2");
  Session session(target);
  const std::string wave = hostWave("host.wav");
  Messages messages;
  ASSERT_EQ(runAudioStage(&session.s, wave.c_str()), 1);
  const std::string first = m1test::tempName("take1-0.mp2");
  EXPECT_STREQ(session.s.audioStreamName, first.c_str());
  EXPECT_EQ(session.s.audioPieceCount, 1);
  EXPECT_EQ(session.s.audioInfo.level, 1);
  EXPECT_EQ(session.s.audioInfo.bitRatePerChannel, 192000);
  EXPECT_EQ(session.s.audioInfo.channels, 2);
  EXPECT_EQ(session.s.audioInfo.frameCount, 20);
  EXPECT_EQ(m1test::walkLayer2(m1test::readFile(first)).frames, 20);

  // A second piece gets a name of its own; the multiplexer keeps reading the first.
  session.s.motionMode = 1;
  ASSERT_EQ(runAudioStage(&session.s, wave.c_str()), 1);
  EXPECT_STREQ(session.s.audioStreamName, first.c_str());
  EXPECT_EQ(session.s.audioPieceCount, 2);
  EXPECT_EQ(session.s.audioInfo.level, 10);
  EXPECT_EQ(session.s.audioInfo.bitRatePerChannel, 32000);
  EXPECT_EQ(m1test::walkLayer2(m1test::readFile(m1test::tempName("take1-1.mp2"))).frames, 20);
  EXPECT_TRUE(messages.texts.empty());
}

TEST(AudioStage, PatternKeepsPercentSignsAndRefusesNamesThatWouldBeCut) {
  const std::string wave = hostWave("host2.wav");
  Session odd(m1test::tempName("100%d %x.mp2"));
  ASSERT_EQ(runAudioStage(&odd.s, wave.c_str()), 1);
  EXPECT_STREQ(odd.s.audioStreamName, m1test::tempName("100%d %x-0.mp2").c_str());

  // A name that fits with "-0" but not with the largest piece number is refused whole: a name
  // cut to fit could be some other file's, which the stage would then overwrite.
  const std::string dir = m1test::tempName("");
  const std::string longBase(250 - dir.size(), 'n');
  Session longName(dir + longBase + ".mp2");
  Messages messages;
  EXPECT_EQ(runAudioStage(&longName.s, wave.c_str()), 0);
  ASSERT_EQ(messages.texts.size(), 1u);
  char expected[256];
  loadModuleString(kStatusNameTooLong, expected);
  EXPECT_EQ(messages.texts[0], expected);
  EXPECT_EQ(longName.s.audioPieceCount, 0);
  EXPECT_STREQ(longName.s.audioStreamName, (dir + longBase + ".mp2").c_str());
}

TEST(AudioStage, ReportsAFailureAndCountsNoPiece) {
  Session session(m1test::tempName("fail.mp2"));
  session.s.audioInfo.frameCount = 99;
  const std::string wave = hostWave("host22k.wav", 22050);
  Messages messages;
  EXPECT_EQ(runAudioStage(&session.s, wave.c_str()), 0);
  EXPECT_EQ(session.s.audioPieceCount, 0);
  EXPECT_EQ(session.s.audioInfo.frameCount, 99);
  ASSERT_EQ(messages.texts.size(), 1u);
  char expected[256];
  loadModuleString(kStatusUnsupportedSampleRate, expected);
  EXPECT_EQ(messages.texts[0], expected);
  EXPECT_FALSE(messages.texts[0].empty());

  EXPECT_EQ(runAudioStage(&session.s, m1test::tempName("absent.wav").c_str()), 0);
  EXPECT_EQ(messages.texts.size(), 2u);
}

TEST(AudioStage, ARefusedWaveLeavesAFileOfThePiecesNameAlone) {
  // The user's own take2-0.mp2 sits where the piece would go; the host's audio is refused before
  // the encoder creates anything, so the file is not the export's to delete.
  const std::string piece = m1test::tempName("take2-0.mp2");
  const std::vector<std::uint8_t> theirs = {'m', 'i', 'n', 'e'};
  ASSERT_TRUE(m1test::writeFile(piece, theirs));
  Session session(m1test::tempName("take2.mp2"));
  Messages messages;
  for (const std::string& wave : {hostWave("host22k2.wav", 22050), m1test::tempName("absent.wav")}) {
    SCOPED_TRACE(wave);
    EXPECT_EQ(runAudioStage(&session.s, wave.c_str()), 0);
    EXPECT_EQ(m1test::readFile(piece), theirs);
  }
  std::remove(piece.c_str());
}

TEST(AudioStage, WithoutAStreamToMakeOnlyCounts) {
  Session session(m1test::tempName("none.mp2"));
  session.s.makeSystemStream = 0;
  Messages messages;
  EXPECT_EQ(runAudioStage(&session.s, "whatever.wav"), 1);
  EXPECT_EQ(session.s.audioPieceCount, 1);
  EXPECT_STREQ(session.s.audioStreamName, m1test::tempName("none.mp2").c_str());
  EXPECT_TRUE(messages.texts.empty());
}

}  // namespace
}  // namespace mpeg1::host
