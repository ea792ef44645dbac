// The demultiplexer and the refills of the word buffers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/bit_reader.h"
#include "decoder/stream_input.h"
#include "tests/decoder/decoder_test_support.h"

using namespace mpeg1;
using namespace mpeg1::decoder;
using decoder_test::TempDir;

namespace {

// An input of one side over a file holding `bytes`.
class InputOnFile {
 public:
  // Failures are only EXPECTed because gtest's fatal assertions return from the function, which a
  // constructor does not allow. The test therefore runs on after a failed open, and the recorded
  // failure is what marks it.
  InputOnFile(const std::vector<std::uint8_t>& bytes, StreamSide side) {
    path_ = dir_.file("input.bin");
    decoder_test::writeFile(path_, bytes);
    file_ = platform::fileOpenRead(path_.c_str());
    EXPECT_NE(file_, platform::kNoFile);
    EXPECT_EQ(createStreamInput(input, file_, kInputBufferBytes, side), kOk);
  }
  // The input reads through file_, so it goes first and the handle is closed after it. dir_ is a
  // member and is destroyed only after this body, when the file is no longer open.
  ~InputOnFile() {
    destroyStreamInput(input);
    platform::fileClose(file_);
  }
  // Runs the side's refill on the input's saved position.
  Status refill() {
    // The refills take no argument: they work on the position loaded here, and the result reaches
    // the input only through savePosition. The status is held in s so that the position is saved
    // after a failed refill too, since tests read wordsLeft then.
    loadPosition(input);
    Status s = input.side == StreamSide::Video ? refillVideo() : refillAudio();
    savePosition(input);
    return s;
  }
  // Every byte the demultiplexer delivers, requests of n bytes at a time.
  std::vector<std::uint8_t> drain(std::int32_t n) {
    // The chunk has 64 bytes to spare beyond the request. Only the got bytes reported by each call
    // are kept, so anything written behind them does not reach the result.
    std::vector<std::uint8_t> all, chunk(static_cast<std::size_t>(n) + 64);
    // The bound turns a demultiplexer that keeps returning full requests into a failed comparison
    // instead of a hanging test.
    for (int guard = 0; guard < 1000; ++guard) {
      std::int32_t got = demultiplex(input, chunk.data(), n);
      all.insert(all.end(), chunk.begin(), chunk.begin() + got);
      // A count below the request is taken as the end of the stream.
      if (got < n) break;
    }
    return all;
  }
  StreamInput input;

 private:
  TempDir dir_;
  std::string path_;
  platform::FileHandle file_ = platform::kNoFile;
};

// Values stay within 2 to 252, so a payload holds no 0, 1 or 0xFF and cannot imitate a start code
// or an audio sync word. With seed 1 the bytes begin 3, 10, 17; at i = 36, 253 % 251 + 2 gives 4.
// Different seeds make payloads that can be told apart.
std::vector<std::uint8_t> pattern(std::size_t n, int seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 7 + seed) % 251 + 2);
  return v;
}

// A pack with one packet of stream `id` whose header carries `header` behind the length.
void appendPacket(std::vector<std::uint8_t>& out, int id, const std::vector<std::uint8_t>& header,
                  const std::vector<std::uint8_t>& payload) {
  // The length counts the header and the payload but not the six bytes of start code and length
  // field. A 14-byte header with 2,048 bytes of payload gives 2,062, stored as 08 0E. The field
  // has 16 bits, so a larger sum would be cut silently.
  std::size_t length = header.size() + payload.size();
  out.insert(out.end(), {0, 0, 1, static_cast<std::uint8_t>(id),
                         static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), payload.begin(), payload.end());
}

// An MPEG-1 pack header of 12 bytes: the start code, five bytes of clock reference and three of
// multiplex rate, both zero apart from their prefix and marker bits.
const std::vector<std::uint8_t> kPack = {0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0, 1};

TEST(StreamInput, ShortElementaryStreamGetsZeroFillEndMarkersAndEndCodes) {
  std::vector<std::uint8_t> es = {0, 0, 1, 0xB3};
  std::vector<std::uint8_t> rest = pattern(96, 1);
  es.insert(es.end(), rest.begin(), rest.end());
  InputOnFile f(es, StreamSide::Video);
  ASSERT_EQ(f.refill(), kOk);
  EXPECT_TRUE(f.input.ended);
  // 100 bytes, 4 zero bytes and 16 marker bytes are 30 words; the refill appends 4 more.
  ASSERT_EQ(f.input.wordsLeft, 34);
  EXPECT_EQ(f.input.words[0], 0x000001B3u);
  // Words hold the stream's first byte in their top bits. The 100 bytes fill words 0 to 24, so
  // this is the last one with stream data.
  EXPECT_EQ(f.input.words[24], (std::uint32_t{es[96]} << 24) | (es[97] << 16) | (es[98] << 8) | es[99]);
  // In order: one word of zero fill, the four marker words up to 0x1B9, then the four appended
  // words.
  const std::uint32_t tail[] = {0, 0, 0x000001B7, 0, 0x000001B9, 0, 0x000001B7, 0, 0x000001B7};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(f.input.words[25 + i], tail[i]) << i;
  // The first refill took the whole file and its end, so another one has nothing to give and must
  // report it.
  EXPECT_EQ(f.refill(), kStatusFileError);
}

TEST(StreamInput, SystemStreamPacketWithTimeStampsGoesToItsSideOnly) {
  std::vector<std::uint8_t> video = pattern(2048, 3), audio = pattern(300, 9);
  std::vector<std::uint8_t> file = kPack;
  // A system header, then video with STD buffer, PTS and DTS, then audio with a PTS.
  appendPacket(file, 0xBB, {0x80, 0, 1, 4, 0xE1, 0xFF}, {});
  // The 14 header bytes are two of stuffing, two of STD buffer size (prefix 01), and five each for
  // PTS (prefix 0011) and DTS.
  appendPacket(file, 0xE0, {0xFF, 0xFF, 0x60, 0x2E, 0x31, 0, 1, 0, 1, 0x11, 0, 1, 0, 1}, video);
  appendPacket(file, 0xC0, {0x21, 0, 1, 0, 1}, audio);
  file.insert(file.end(), {0, 0, 1, 0xB9});

  InputOnFile v(file, StreamSide::Video);
  EXPECT_EQ(v.drain(31996), video);
  EXPECT_EQ(v.input.kind, kKindSystem);
  InputOnFile a(file, StreamSide::Audio);
  EXPECT_EQ(a.drain(31996), audio);
}

TEST(StreamInput, PacketCutByTheRequestComesInTwoParts) {
  std::vector<std::uint8_t> first = pattern(1500, 5), second = pattern(1500, 6);
  std::vector<std::uint8_t> file = kPack;
  // 0x0F is the whole header of a packet without time stamps.
  appendPacket(file, 0xE0, {0x0F}, first);
  appendPacket(file, 0xE0, {0x0F}, second);
  file.insert(file.end(), {0, 0, 1, 0xB9});
  InputOnFile f(file, StreamSide::Video);
  std::vector<std::uint8_t> part(2100);
  // The first request takes all 1,500 bytes of the first packet and 500 of the second. The 1,000
  // left over must open the next call, which then meets the end code and returns short.
  ASSERT_EQ(demultiplex(f.input, part.data(), 2000), 2000);
  EXPECT_NE(f.input.pendingFill, 0);
  std::vector<std::uint8_t> rest(2100);
  std::int32_t got = demultiplex(f.input, rest.data(), 2000);
  ASSERT_EQ(got, 1000);
  std::vector<std::uint8_t> all(part.begin(), part.begin() + 2000);
  all.insert(all.end(), rest.begin(), rest.begin() + got);
  std::vector<std::uint8_t> expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(all, expected);
}

TEST(StreamInput, RestLongerThanTheNextRequestStaysPending) {
  std::vector<std::uint8_t> first = pattern(2000, 2), second = pattern(2000, 3);
  std::vector<std::uint8_t> file = kPack;
  appendPacket(file, 0xE0, {0x0F}, first);
  appendPacket(file, 0xE0, {0x0F}, second);
  file.insert(file.end(), {0, 0, 1, 0xB9});
  InputOnFile f(file, StreamSide::Video);
  std::vector<std::uint8_t> all, chunk(4000);
  // The 3,000 bytes take the first packet and half the second, leaving 1,000. The two requests of
  // 300 are smaller than that rest and bring it to 700 and then 400, which the last request
  // collects.
  for (std::int32_t n : {3000, 300, 300, 4000}) {
    std::int32_t got = demultiplex(f.input, chunk.data(), n);
    all.insert(all.end(), chunk.begin(), chunk.begin() + got);
  }
  std::vector<std::uint8_t> expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(all, expected);
}

TEST(StreamInput, ShortLastWordIsCompletedWithZeros) {
  // 7 payload bytes ending in a sequence end code that does not end on a word boundary.
  std::vector<std::uint8_t> file = kPack;
  appendPacket(file, 0xE0, {0x0F}, {0x11, 0x22, 0x33, 0, 0, 1, 0xB7});
  file.insert(file.end(), {0, 0, 1, 0xB9});
  InputOnFile f(file, StreamSide::Video);
  ASSERT_EQ(f.refill(), kOk);
  // The payload and one zero byte make two words, with the end code split across them; the other
  // four words are not payload.
  ASSERT_EQ(f.input.wordsLeft, 6);
  EXPECT_EQ(f.input.words[0], 0x11223300u);
  EXPECT_EQ(f.input.words[1], 0x0001B700u);
}

TEST(StreamInput, SystemStreamCarriesTheElementaryStreamUnchanged) {
  decoder_test::VideoStream s;
  s.sequence(32, 16).group();
  for (int n = 0; n < 40; ++n) s.flatPicture(1, n, 2, 1, n - 20);
  s.end();
  std::vector<std::uint8_t> es = s.data();
  // Small and odd payload sizes let packet borders fall inside words and start codes. The start
  // codes within the payload must pass through as data.
  for (std::size_t payload : {100, 999, 2000}) {
    InputOnFile f(decoder_test::systemStream(es, 0xE0, payload), StreamSide::Video);
    EXPECT_EQ(f.drain(31996), es) << payload;
  }
}

TEST(StreamInput, RecognisesTheKindOfFileByItsFirstBytes) {
  struct Case {
    std::vector<std::uint8_t> head;
    StreamSide side;
    bool delivers;
  };
  const Case cases[] = {
      // A Layer II header with protection_bit 0 (a CRC follows) is audio as well.
      {{0xFF, 0xFC, 0x84, 0x00}, StreamSide::Audio, true},
      {{0xFF, 0xFC, 0x84, 0x00}, StreamSide::Video, false},
      {{0xFF, 0xFD, 0x84, 0x00}, StreamSide::Audio, true},
      {{0xFF, 0xFD, 0x84, 0x00}, StreamSide::Video, false},
      {{0, 0, 1, 0xB3}, StreamSide::Video, true},
      {{0, 0, 1, 0xB3}, StreamSide::Audio, false},
      {{0, 0, 1, 0xB8}, StreamSide::Video, false},
      {{0x47, 0x40, 0, 0x10}, StreamSide::Video, false},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes = c.head;
    std::vector<std::uint8_t> rest = pattern(400, 4);
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    InputOnFile f(bytes, c.side);
    std::vector<std::uint8_t> got = f.drain(31996);
    // Only whether anything arrives is checked, not which bytes.
    EXPECT_EQ(!got.empty(), c.delivers) << int(c.head[1]) << " side " << int(c.side);
  }
}

TEST(StreamInput, AudioEndsAtOnceInASystemStreamWithoutAudio) {
  std::vector<std::uint8_t> file = kPack;
  appendPacket(file, 0xE0, {0x0F}, pattern(500, 1));
  file.insert(file.end(), {0, 0, 1, 0xB9});
  InputOnFile f(file, StreamSide::Audio);
  EXPECT_EQ(f.refill(), kStatusAudioInputEnded);
  // Unlike the video side at its end, no closing words are supplied here.
  EXPECT_EQ(f.input.wordsLeft, 0);
}

TEST(StreamInput, EndCodeInsideAnotherAudioStreamStopsTheScan) {
  std::vector<std::uint8_t> file = kPack;
  appendPacket(file, 0xE0, {0x0F}, pattern(100, 1));
  appendPacket(file, 0xC1, {0x0F}, {1, 2, 0, 0, 1, 0xB9, 3, 4});
  appendPacket(file, 0xE0, {0x0F}, pattern(100, 2));
  file.insert(file.end(), {0, 0, 1, 0xB9});
  InputOnFile f(file, StreamSide::Video);
  // The end code counts although it lies in the payload of a skipped packet, so the second video
  // packet is not delivered.
  EXPECT_EQ(f.drain(31996), pattern(100, 1));
}

TEST(StreamInput, CorruptPacketLengthsEndTheStreamWithoutReadingOutside) {
  // A length of 32,768 and more, one longer than a request, one beyond the end of the file.
  const std::vector<std::uint8_t> lengths[] = {{0x80, 0x00}, {0xFF, 0xFF}, {0x7F, 0xF0}};
  for (const auto& length : lengths) {
    std::vector<std::uint8_t> file = kPack;
    appendPacket(file, 0xE0, {0x0F}, pattern(100, 1));
    // Written by hand because appendPacket would store the true length. The three bytes that are
    // present must not be delivered either.
    file.insert(file.end(), {0, 0, 1, 0xE0, length[0], length[1], 0x0F, 1, 2, 3});
    InputOnFile f(file, StreamSide::Video);
    EXPECT_EQ(f.drain(8000), pattern(100, 1));
  }
  // A header whose stuffing and time stamps claim more bytes than the packet has.
  std::vector<std::uint8_t> file = kPack;
  // The length of 3 is used up by two stuffing bytes and 0x31, which announces ten bytes of time
  // stamps that the packet does not have.
  file.insert(file.end(), {0, 0, 1, 0xE0, 0, 3, 0xFF, 0xFF, 0x31});
  file.insert(file.end(), {0, 0, 1, 0xB9});
  InputOnFile f(file, StreamSide::Video);
  EXPECT_TRUE(f.drain(8000).empty());
}

TEST(StreamInput, SkippedPacketsSpanChunkBoundaries) {
  // Audio packets of 30,000 bytes around the video force the scan to refill mid-packet.
  std::vector<std::uint8_t> video1 = pattern(5000, 1), video2 = pattern(7000, 2);
  std::vector<std::uint8_t> file = kPack;
  appendPacket(file, 0xC0, {0x0F}, pattern(30000, 3));
  appendPacket(file, 0xE0, {0x0F}, video1);
  appendPacket(file, 0xC0, {0x0F}, pattern(30000, 4));
  // A padding packet, whose 0xFF bytes follow the length directly.
  appendPacket(file, 0xBE, {}, std::vector<std::uint8_t>(20000, 0xFF));
  appendPacket(file, 0xE0, {0x0F}, video2);
  file.insert(file.end(), {0, 0, 1, 0xB9});
  InputOnFile f(file, StreamSide::Video);
  std::vector<std::uint8_t> expected = video1;
  expected.insert(expected.end(), video2.begin(), video2.end());
  // The 12,000 video bytes are fewer than the request, so a single call has to get past all three
  // skipped packets.
  EXPECT_EQ(f.drain(31996), expected);
}

}  // namespace
