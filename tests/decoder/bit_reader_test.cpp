// The bit reader, start codes, extension data and the variable-length codes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/memory.h"
#include "decoder/bit_reader.h"
#include "decoder/stream_input.h"
#include "decoder/video_vlc.h"
#include "tests/decoder/decoder_test_support.h"

using namespace mpeg1;
using namespace mpeg1::decoder;
using decoder_test::Bits;
using decoder_test::TempDir;

namespace {

// A video input over a file whose bytes begin with a sequence header code (so that the
// demultiplexer takes it as a video elementary stream), positioned `skip` bits behind it.
class Reader {
 public:
  explicit Reader(const std::vector<std::uint8_t>& body, int skip = 0) {
    std::vector<std::uint8_t> bytes = {0, 0, 1, 0xB3};
    bytes.insert(bytes.end(), body.begin(), body.end());
    std::string path = dir_.file("bits.bin");
    decoder_test::writeFile(path, bytes);
    file_ = platform::fileOpenRead(path.c_str());
    EXPECT_EQ(createStreamInput(input_, file_, kInputBufferBytes, StreamSide::Video), kOk);
    loadPosition(input_);
    EXPECT_EQ(refillVideo(), kOk);
    skipWord();
    skipBits(skip);
  }
  ~Reader() {
    destroyStreamInput(input_);
    activeBits = BitReaderState{};
    platform::fileClose(file_);
  }

 private:
  TempDir dir_;
  platform::FileHandle file_ = platform::kNoFile;
  StreamInput input_;
};

struct Tables {
  Tables() { EXPECT_EQ(buildVideoCodeTables(t), kOk); }
  ~Tables() { freeVideoCodeTables(t); }
  VideoCodeTables t;
};

TEST(BitReader, PeekAcrossAWordBoundaryCombinesBothWords) {
  Reader r(Bits().put(0x12345678, 32).put(0x9ABCDEF0, 32).data(), 20);
  EXPECT_EQ(peekBits(24), 0x6789ABu);  // 12 bits of the first word, 12 of the second
  EXPECT_EQ(getBits(12), 0x678u);
  EXPECT_EQ(getBits(32), 0x9ABCDEF0u);
}

TEST(BitReader, StartCodeSearchAlignsAndStopsAtThePrefix) {
  Reader r(Bits().put(0x5, 3).put(0, 5).bytes({0, 0, 0, 1, 0xB3, 0x42}).data(), 0);
  skipBits(3);
  ASSERT_EQ(nextStartCode(), kOk);
  EXPECT_EQ(peekBits(32), 0x000001B3u);
  // Positioned at the second of the three zero bytes.
  EXPECT_EQ(activeBits.bitOffset, 16);
  skipWord();
  EXPECT_EQ(getBits(8), 0x42u);
}

// Streams of bytes where zeros are common, alone, in pairs and in runs, at every alignment to the
// words: the search stops at the first prefix from where it starts, which the pairs of words it
// passes at once must never hide (a prefix across their boundary, or begun in their last byte).
TEST(BitReader, StartCodeSearchFindsTheFirstPrefixAmongZeroBytes) {
  std::mt19937 random(19);
  for (int trial = 0; trial < 400; ++trial) {
    const int zeroPercent = trial % 4 == 0 ? 2 : (trial % 4 == 1 ? 10 : 30);
    std::vector<std::uint8_t> body(64 + random() % 200);
    for (std::uint8_t& b : body) {
      const int roll = static_cast<int>(random() % 100);
      b = roll < zeroPercent ? 0 : (roll < zeroPercent + 10 ? 1 : static_cast<std::uint8_t>(2 + random() % 254));
    }
    body.insert(body.end(), {0, 0, 1, 0xB7});
    const int start = static_cast<int>(random() % 16);
    // Where the search must stop: the first 00 00 01 at or behind `start`.
    std::size_t expected = start;
    while (!(body[expected] == 0 && body[expected + 1] == 0 && body[expected + 2] == 1)) ++expected;
    Reader r(body);
    for (int k = 0; k < start; ++k) skipBits(8);
    ASSERT_EQ(nextStartCode(), kOk) << trial;
    EXPECT_EQ(bitPosition(), 8 * (4 + static_cast<std::int64_t>(expected))) << trial;
    EXPECT_EQ(peekBits(24), 1u) << trial;
  }
}

TEST(BitReader, StartCodeSearchReportsTheEndOfTheData) {
  Reader r(Bits().bytes({0x11, 0x22, 0x33}).data());
  // The refill appended two sequence end codes behind the data: both are found, then the end.
  ASSERT_EQ(nextStartCode(), kOk);
  EXPECT_EQ(peekBits(32), 0x000001B7u);
  skipWord();
  ASSERT_EQ(nextStartCode(), kOk);
  skipWord();
  ASSERT_EQ(nextStartCode(), kOk);
  skipWord();
  Status s = nextStartCode();
  EXPECT_TRUE(s == kStatusFileError || s == kStatusNoPictureToOutput) << s;
}

TEST(BitReader, UserDataLongerThanTheBufferRefillsOnDemand) {
  std::vector<std::uint8_t> body;
  for (int i = 0; i < 70000; ++i) body.push_back(static_cast<std::uint8_t>(i % 200 + 2));
  body.insert(body.end(), {0, 0, 1, 0xB8});
  Reader r(body);
  std::int32_t size = 0;
  std::uint8_t* data = readDataBytes(&size);
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(size, 70000);
  for (int i = 0; i < size; i += 997) ASSERT_EQ(data[i], i % 200 + 2) << i;
  memFree(data);
  EXPECT_EQ(peekBits(32), 0x000001B8u);
}

TEST(BitReader, ExtraInformationBytesFollowTheirFlags) {
  Reader r(Bits().put("1").put(0xAB, 8).put("1").put(0xCD, 8).put("0").put("1011").data());
  std::int32_t size = 0;
  std::uint8_t* data = readExtraInformation(&size);
  ASSERT_EQ(size, 2);
  EXPECT_EQ(data[0], 0xAB);
  EXPECT_EQ(data[1], 0xCD);
  memFree(data);
  EXPECT_EQ(getBits(4), 0xBu);
}

TEST(BitReader, ReadingPastTheDataStaysInsideTheBuffer) {
  Reader r(Bits().bytes({0xFF, 0xFF}).data());
  // Far more bits than the buffer holds: the position stops at the end and reads zeros.
  for (int i = 0; i < 40000; ++i) skipBits(32);
  EXPECT_TRUE(atEnd());
  EXPECT_EQ(peekBits(32), 0u);
}

TEST(VideoCodes, AddressIncrementWithEscapes) {
  Tables tables;
  Reader r(Bits().put("0000 0001 000").put("0000 0001 000").put("1").put("0000 0001 111 011").data());
  EXPECT_EQ(decodeAddressIncrement(tables.t), 67);
  EXPECT_EQ(decodeAddressIncrement(tables.t), 2);  // stuffing is passed over
}

TEST(VideoCodes, InvalidAddressIncrementConsumesNothing) {
  Tables tables;
  Reader r(Bits().put("0000 0000 001 1").data());
  EXPECT_GE(decodeAddressIncrement(tables.t), 65535);
  EXPECT_EQ(peekBits(12), 0x003u);
}

TEST(VideoCodes, EscapedCoefficients) {
  struct Case {
    const char* bits;
    int run, level;
  };
  const Case cases[] = {
      {"000001 000011 00000000 10000001", 3, 129},
      {"000001 000011 10000000 01111111", 3, -129},
      {"000001 000000 11111111", 0, -1},
      {"000001 000101 01111111", 5, 127},
      // Runs of 61 and 62 are values like any other, not the escape or end of block.
      {"000001 111110 00000001", 62, 1},
      {"000001 111101 11111110", 61, -2},
  };
  for (const Case& c : cases) {
    Reader r(Bits().put(c.bits).put("101").data());
    Coefficient k = decodeCoefficient(false);
    EXPECT_EQ(k.run, c.run) << c.bits;
    EXPECT_EQ(k.level, c.level) << c.bits;
    EXPECT_EQ(getBits(3), 5u) << c.bits;
  }
}

TEST(VideoCodes, CoefficientCodesShortAndLong) {
  struct Case {
    const char* bits;  // with the sign bit
    bool first;
    int run, level;
  };
  const Case cases[] = {
      {"10", true, 0, 1},        {"11", true, 0, -1},     {"110", false, 0, 1},
      {"0110", false, 1, 1},     {"0010 0110 1", false, 0, -5},
      {"0000 0010 100", false, 0, 7},  {"0000 0011 011", false, 15, -1},
      {"0000 0001 1101 0", false, 0, 8}, {"0000 0000 1101 00", false, 0, 12},
      {"0000 0000 0111 110", false, 0, 16}, {"0000 0000 0011 0000", false, 0, 32},
      {"0000 0000 0001 0011 1", false, 1, -15}, {"0000 0000 0001 1011 0", false, 31, 1},
  };
  for (const Case& c : cases) {
    Reader r(Bits().put(c.bits).put("101").data());
    Coefficient k = decodeCoefficient(c.first);
    EXPECT_EQ(k.run, c.run) << c.bits;
    EXPECT_EQ(k.level, c.level) << c.bits;
    EXPECT_EQ(getBits(3), 5u) << c.bits;
  }
  Reader end(Bits().put("10 1").data());
  EXPECT_EQ(decodeCoefficient(false).run, kEndOfBlock);
  EXPECT_EQ(peekBits(3), 5u);  // the end of block is left for the caller to skip
}

// The window over a block's words against a position counted bit by bit: the same coefficients
// and, after each, the same position, from every offset into the first word (random words give
// short, long and escape codes and codes across word boundaries).
TEST(VideoCodes, WindowReadsWhatThePositionReads) {
  struct PlainBits {
    const std::uint32_t* words;
    std::int64_t bit = 0;
    std::uint32_t peek32() const {
      std::uint32_t v = 0;
      for (int k = 0; k < 32; ++k) {
        const std::int64_t b = bit + k;
        v = (v << 1) | ((words[b / 32] >> (31 - b % 32)) & 1);
      }
      return v;
    }
    void skip(int n) { bit += n; }
  };
  std::uint32_t seed = 12345;
  std::vector<std::uint32_t> words(kBlockWords + 2);
  for (int round = 0; round < 40; ++round) {
    for (auto& w : words) {
      seed = seed * 1664525u + 1013904223u;
      // Every other round sparse bits, for the long codes and escapes of small values.
      w = round % 2 ? seed : (seed & (seed >> 7) & (seed >> 13));
    }
    for (int offset = 0; offset < 32; ++offset) {
      WindowBits window(words.data(), offset);
      PlainBits plain{words.data(), offset};
      for (int code = 0; code < 65; ++code) {
        const Coefficient a = decodeCoefficientFrom(window, code == 0);
        const Coefficient b = decodeCoefficientFrom(plain, code == 0);
        ASSERT_EQ(a.run, b.run) << round << " " << offset << " " << code;
        ASSERT_EQ(a.level, b.level) << round << " " << offset << " " << code;
        if (a.run == kEndOfBlock) {
          window.skip(2);
          plain.skip(2);
        }
        std::int32_t at = 0;
        const std::uint32_t* pos = window.position(at);
        ASSERT_EQ((pos - words.data()) * 32 + at, plain.bit) << round << " " << offset << " " << code;
      }
    }
  }
}

TEST(VideoCodes, DcDifferentials) {
  struct Case {
    const char* bits;
    bool chrominance;
    int value;
  };
  const Case cases[] = {
      {"110 010", true, -5},   {"110 101", true, 5},     {"00", true, 0},
      {"100", false, 0},       {"00 1", false, 1},       {"00 0", false, -1},
      {"1111 110 00000000", false, -255}, {"1111 1110 11111111", true, 255},
  };
  for (const Case& c : cases) {
    Reader r(Bits().put(c.bits).put("101").data());
    EXPECT_EQ(decodeDcDifferential(c.chrominance), c.value) << c.bits;
    EXPECT_EQ(getBits(3), 5u) << c.bits;
  }
}

TEST(VideoCodes, MacroblockTypesMotionCodesAndPatterns) {
  Tables tables;
  Reader r(Bits()
               .put("01").put("1")                // I: quant, then not
               .put("0001 0").put("001")          // P: quant+forward+pattern, forward only
               .put("0000 10").put("10")          // B: quant+backward+pattern, interpolated
               .put("0000 0011 001").put("1").put("011")  // motion -16, 0, -1
               .put("111").put("0101 1").put("0000 0001 0")  // patterns 60, 1, 39
               .data());
  MacroblockType t = decodeMacroblockType(tables.t, kPictureI);
  EXPECT_TRUE(t.quant && t.intra);
  t = decodeMacroblockType(tables.t, kPictureI);
  EXPECT_TRUE(!t.quant && t.intra);
  t = decodeMacroblockType(tables.t, kPictureP);
  EXPECT_TRUE(t.quant && t.motionForward && t.pattern && !t.intra && !t.motionBackward);
  t = decodeMacroblockType(tables.t, kPictureP);
  EXPECT_TRUE(!t.quant && t.motionForward && !t.pattern);
  t = decodeMacroblockType(tables.t, kPictureB);
  EXPECT_TRUE(t.quant && t.motionBackward && t.pattern && !t.motionForward);
  t = decodeMacroblockType(tables.t, kPictureB);
  EXPECT_TRUE(t.motionForward && t.motionBackward && !t.pattern);
  EXPECT_EQ(decodeMotionCode(tables.t), -16);
  EXPECT_EQ(decodeMotionCode(tables.t), 0);
  EXPECT_EQ(decodeMotionCode(tables.t), -1);
  EXPECT_EQ(decodeCodedBlockPattern(), 60);
  EXPECT_EQ(decodeCodedBlockPattern(), 1);
  EXPECT_EQ(decodeCodedBlockPattern(), 39);
}

}  // namespace
