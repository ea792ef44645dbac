// Damaged files: a valid system stream cut short at many points and with bytes flipped at many
// places. Every run ends with a status and its message, or with fewer pictures; none crashes,
// hangs or reads outside its data (the sanitizer build runs the same test).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "decoder/reader.h"
#include "tests/decoder/decoder_test_support.h"

using namespace mpeg1;
using namespace mpeg1::decoder;
using decoder_test::MessageLog;
using decoder_test::TempDir;

namespace {

// Opens the file and reads every picture and audio frame the open reports, with the given
// reconstruction. Returns the number of units read; every failure must have shown exactly one
// message.
int readEverything(const std::string& path, MessageLog& log,
                   std::int16_t reconstruction = kReconstructionFast) {
  MpegReader reader{};
  reader.reconstruction = reconstruction;
  ReaderFileInfo info{};
  log.clear();
  if (!readerOpen(&reader, path.c_str(), &info)) {
    EXPECT_EQ(log.texts().size(), 1u);
    return 0;
  }
  int units = 0;
  for (std::int16_t stream = 0; stream < 2; ++stream) {
    ReaderStreamInfo s{};
    if (!readerStreamInfo(&reader, stream, &s)) continue;
    if (!((info.streams >> stream) & 1)) continue;
    for (std::uint32_t i = 0; i < s.unitCount; ++i) {
      ReaderData data{};
      std::size_t before = log.texts().size();
      if (!readerRead(&reader, stream, static_cast<std::int32_t>(i), &data)) {
        EXPECT_EQ(log.texts().size(), before + 1);
        break;
      }
      EXPECT_NE(data.data, nullptr);
      readerFreeData(&reader, stream, &data);
      ++units;
    }
    readerEndStream(&reader, stream);
  }
  EXPECT_EQ(readerClose(&reader), 1);
  return units;
}

class DamagedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!decoder_test::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    original = dir.file("original.mpg");
    std::string command =
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=176x128:rate=25 -f lavfi -i "
        "sine=frequency=500:sample_rate=44100 -t 1.2 -c:v mpeg1video -bf 2 -g 6 -q:v 5 "
        "-c:a mp2 -b:a 128k -f mpeg \"" + original + "\"";
    ASSERT_EQ(decoder_test::run(command), 0);
    bytes = decoder_test::readFile(original);
    ASSERT_GT(bytes.size(), 10000u);
  }
  TempDir dir;
  std::string original;
  std::vector<std::uint8_t> bytes;
  MessageLog log;
};

TEST_F(DamagedFiles, TruncatedAtEvenlySpacedPoints) {
  int complete = readEverything(original, log);
  EXPECT_TRUE(log.texts().empty());
  ASSERT_GT(complete, 30);
  std::string path = dir.file("cut.mpg");
  for (int k = 0; k < 64; ++k) {
    std::size_t size = bytes.size() * k / 64;
    decoder_test::writeFile(path, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + size));
    for (std::int16_t mode : {kReconstructionFast, kReconstructionStandard}) {
      int units = readEverything(path, log, mode);
      EXPECT_LE(units, complete) << size << " mode " << mode;
    }
  }
}

TEST_F(DamagedFiles, BytesFlippedAtSeededPlaces) {
  std::mt19937 random(20240611);
  std::string path = dir.file("flipped.mpg");
  for (int k = 0; k < 64; ++k) {
    std::vector<std::uint8_t> damaged = bytes;
    // One byte per run, and in every eighth run a burst of sixteen.
    int flips = k % 8 == 7 ? 16 : 1;
    for (int i = 0; i < flips; ++i) {
      std::size_t at = random() % damaged.size();
      damaged[at] ^= static_cast<std::uint8_t>(1 + random() % 255);
    }
    decoder_test::writeFile(path, damaged);
    readEverything(path, log);
    readEverything(path, log, kReconstructionStandard);
  }
}

TEST(DamagedSynthetic, GarbageAfterAValidHeaderEndsCleanly) {
  MessageLog log;
  TempDir dir;
  std::mt19937 random(7);
  std::string path = dir.file("garbage.m1v");
  for (int k = 0; k < 32; ++k) {
    decoder_test::VideoStream s;
    s.sequence(48 + 16 * (k % 3), 32).group();
    std::vector<std::uint8_t> file = s.data();
    // Random bytes with start codes sprinkled in, so that every parser meets garbage.
    for (int i = 0; i < 6000; ++i) {
      if (random() % 97 == 0) {
        static const std::uint8_t kCodes[] = {0x00, 0x01, 0x05, 0xB3, 0xB5, 0xB2, 0xB8, 0xB7};
        file.insert(file.end(), {0, 0, 1, kCodes[random() % 8]});
      }
      file.push_back(static_cast<std::uint8_t>(random()));
    }
    decoder_test::writeFile(path, file);
    readEverything(path, log);
  }
}

}  // namespace
