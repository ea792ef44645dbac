// The Layer II decoder on hand-made frames: header fields and their refusals, frame lengths,
// table selection, the frame body's layout (grouped codes, joint stereo's bound, CRC), scaling,
// saturation of the output, and the synthesis kernels against each other and their definition.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "decoder/audio_decoder.h"
#include "decoder/audio_tables.h"
#include "platform/platform.h"

namespace mpeg1::decoder {
namespace {

// MSB-first bit writer for building frames.
struct Bits {
  std::vector<std::uint8_t> bytes;
  int used = 8;  // bits used in the last byte
  void put(std::uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used == 8) {
        bytes.push_back(0);
        used = 0;
      }
      if ((value >> i) & 1) bytes.back() |= static_cast<std::uint8_t>(0x80 >> used);
      ++used;
    }
  }
  // Pads with zero bits up to `length` bytes counted from byte `start`.
  void padTo(size_t start, size_t length) {
    used = 8;
    bytes.resize(start + length, 0);
  }
};

struct Header {
  int bitRateIndex = 8;
  int samplingIndex = 0;
  int mode = 0;
  int modeExtension = 0;
  int padding = 0;
  bool crc = false;
};

int lengthOf(const Header& h) {
  static const int kbps[] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
  static const int rates[] = {44100, 48000, 32000};
  return kbps[h.bitRateIndex] * 1000 * 1152 / rates[h.samplingIndex] / 8 + h.padding;
}

void putHeader(Bits& b, const Header& h) {
  b.put(0xFFF, 12);
  b.put(1, 1);  // ID
  b.put(2, 2);  // Layer II
  b.put(h.crc ? 0 : 1, 1);
  b.put(static_cast<std::uint32_t>(h.bitRateIndex), 4);
  b.put(static_cast<std::uint32_t>(h.samplingIndex), 2);
  b.put(static_cast<std::uint32_t>(h.padding), 1);
  b.put(0, 1);
  b.put(static_cast<std::uint32_t>(h.mode), 2);
  b.put(static_cast<std::uint32_t>(h.modeExtension), 2);
  b.put(0, 4);  // copyright, original, emphasis
  if (h.crc) b.put(0xBEEF, 16);
}

class TempFile {
 public:
  explicit TempFile(const std::vector<std::uint8_t>& bytes) {
    static int counter = 0;
    char name[64];
    std::snprintf(name, sizeof name, "audio_decoder_test_%d.mp2", ++counter);
    path_ = testing::TempDir();
    path_ += name;
    FILE* f = std::fopen(path_.c_str(), "wb");
    if (f) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    file_ = platform::fileOpenRead(path_.c_str());
  }
  ~TempFile() {
    if (file_ != platform::kNoFile) platform::fileClose(file_);
    std::remove(path_.c_str());
  }
  platform::FileHandle file() const { return file_; }

 private:
  std::string path_;
  platform::FileHandle file_ = platform::kNoFile;
};

struct DecoderOnBytes {
  explicit DecoderOnBytes(const std::vector<std::uint8_t>& bytes, std::int16_t bits = 16)
      : file(bytes) {
    status = createAudioDecoder(kInputBufferBytes, file.file(), bits, &decoder);
  }
  ~DecoderOnBytes() { destroyAudioDecoder(decoder); }
  TempFile file;
  AudioDecoder* decoder = nullptr;
  Status status = 0;
};

std::vector<std::uint8_t> headerOnly(const Header& h) {
  Bits b;
  putHeader(b, h);
  b.padTo(0, 2000);
  return b.bytes;
}

TEST(AudioHeader, FrameLengthAndTableByRateAndMode) {
  struct Case {
    const char* what;
    Header h;
    int length;
    const AllocationTable* table;
  } cases[] = {
      {"128 kbit/s stereo 44.1 kHz", {8, 0, 0, 0, 0, false}, 417, &kAllocationA},
      {"the same with padding", {8, 0, 0, 0, 1, false}, 418, &kAllocationA},
      {"192 kbit/s mono 48 kHz", {10, 1, 3, 0, 0, false}, 576, &kAllocationA},
      {"192 kbit/s mono 32 kHz", {10, 2, 3, 0, 0, false}, 864, &kAllocationB},
      {"32 kbit/s mono 32 kHz", {1, 2, 3, 0, 0, false}, 144, &kAllocationD},
      {"48 kbit/s mono 44.1 kHz", {2, 0, 3, 0, 0, false}, 156, &kAllocationC},
      {"96 kbit/s stereo 48 kHz: 48 per channel", {6, 1, 0, 0, 0, false}, 288, &kAllocationC},
      {"384 kbit/s joint stereo 48 kHz", {14, 1, 1, 0, 0, false}, 1152, &kAllocationA},
      {"384 kbit/s dual channel 44.1 kHz", {14, 0, 2, 0, 0, false}, 1253, &kAllocationB},
      {"112 kbit/s stereo 32 kHz: 56 per channel", {7, 2, 0, 0, 0, false}, 504, &kAllocationA},
      // Combinations the standard does not list, which encoders write: the table of the bit
      // rate per channel.
      {"384 kbit/s mono 44.1 kHz (unlisted)", {14, 0, 3, 0, 0, false}, 1253, &kAllocationB},
      {"224 kbit/s mono 48 kHz (unlisted)", {11, 1, 3, 0, 0, false}, 672, &kAllocationA},
      {"56 kbit/s stereo 44.1 kHz (unlisted): 28 per channel", {3, 0, 0, 0, 0, false}, 182, &kAllocationC},
      {"80 kbit/s joint stereo 32 kHz (unlisted): 40 per channel", {5, 2, 1, 0, 0, false}, 360, &kAllocationD},
      {"32 kbit/s stereo 48 kHz (unlisted)", {1, 1, 0, 0, 0, false}, 96, &kAllocationC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DecoderOnBytes d(headerOnly(c.h));
    ASSERT_EQ(d.status, 0);
    EXPECT_EQ(frameLength(d.decoder), c.length);
    EXPECT_EQ(frameLength(d.decoder), lengthOf(c.h));
    EXPECT_EQ(allocationTableFor(d.decoder), c.table);
    EXPECT_EQ(allocationTableFor(d.decoder)->sblimit, c.table->sblimit);
    EXPECT_EQ(audioRateListedForMode(d.decoder), std::strstr(c.what, "unlisted") == nullptr);
  }
  EXPECT_EQ(kAllocationA.sblimit, 27);
  EXPECT_EQ(kAllocationB.sblimit, 30);
  EXPECT_EQ(kAllocationC.sblimit, 8);
  EXPECT_EQ(kAllocationD.sblimit, 12);
}

TEST(AudioHeader, DamagedOrUnsupportedHeadersAreRefused) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> head;
    Status status;
  } cases[] = {
      {"sync word 0xFFE", {0xFF, 0xE5, 0x80, 0x00}, 8001},
      {"ID 0 (not MPEG-1)", {0xFF, 0xF5, 0x80, 0x00}, 8001},
      {"Layer I", {0xFF, 0xFF, 0x80, 0x00}, 8002},
      {"Layer III", {0xFF, 0xFB, 0x80, 0x00}, 8002},
      {"bitrate index 15", {0xFF, 0xFD, 0xF0, 0x00}, 8003},
      {"reserved sampling rate", {0xFF, 0xFD, 0x8C, 0x00}, 8005},
      {"free format", {0xFF, 0xFD, 0x00, 0x00}, 8004},
      {"free format with a CRC", {0xFF, 0xFC, 0x00, 0x00}, 8004},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> bytes = c.head;
    bytes.resize(2000, 0);
    DecoderOnBytes d(bytes);
    EXPECT_EQ(d.status, c.status);
    EXPECT_EQ(d.decoder, nullptr);
  }
}

TEST(AudioDequantise, ClassConstants) {
  // The 3-level digits: the code with its top bit inverted as a fraction, times C, plus C x D.
  EXPECT_EQ(dequantise(1, 0, 2), -715833344);
  EXPECT_EQ(dequantise(1, 1, 2), 0);
  EXPECT_EQ(dequantise(1, 2, 2), 715833344);
  // The largest and smallest 16-bit codes stay inside 32 bits.
  EXPECT_EQ(dequantise(17, 65535, 16), 32769 * 32767 + 32769);
  EXPECT_EQ(dequantise(17, 0, 16), 32769 * -32768 + 32769);
  // Every class's last column is C x D x 2^15 (as a check of the typed table).
  const double d[18] = {0,      0.5,       0.5,       0.25,       0.5,        0.125,
                        0.0625, 0.03125,   0.015625,  0.0078125,  0.00390625, 0.001953125,
                        0.0009765625, 0.00048828125, 0.000244140625, 0.0001220703125,
                        0.00006103515625, 0.000030517578125};
  for (int q = 1; q <= 17; ++q) {
    SCOPED_TRACE(q);
    const QuantClass& c = kQuantClasses[q];
    EXPECT_EQ(c.cd, static_cast<std::int32_t>(std::llround(c.c * d[q] * 32768.0)));
    // C is the next power of two above the level count, divided by that count.
    std::int32_t power = 1;
    while (power <= c.levels) power *= 2;
    EXPECT_EQ(c.c, static_cast<std::int32_t>(std::llround(32768.0 * power / c.levels)));
  }
}

// A mono frame at 32 kbit/s, 32 kHz (table d): subband 0 with a 3-level allocation, one scale
// factor of 1.0 and the grouped code 23 in every granule.
TEST(AudioFrame, GroupedCodeSplitsIntoDigitsInSlotOrder) {
  Header h{1, 2, 3, 0, 0, false};
  Bits b;
  putHeader(b, h);
  b.put(1, 4);                                  // subband 0: allocation 1 (3 levels)
  b.put(0, 4);                                  // subband 1
  for (int sb = 2; sb < 12; ++sb) b.put(0, 3);  // subbands 2..11
  b.put(2, 2);                                  // one scale factor for all three parts
  b.put(3, 6);                                  // index 3: 1.0
  for (int g = 0; g < 12; ++g) b.put(23, 5);
  b.padTo(0, static_cast<size_t>(lengthOf(h)));
  DecoderOnBytes d(b.bytes);
  ASSERT_EQ(d.status, 0);
  std::vector<std::uint8_t> pcm(kAudioFrameBytes);
  ASSERT_EQ(decodeFrame(d.decoder, pcm.data(), false), 0);
  // 23 = 2 + 3 x 1 + 9 x 2: digits 2, 1, 2. Digit 2 dequantises to 715,833,344; scaled by 1.0
  // (16,384) that is (16,384 x 21,845) >> 15 = 10,922.
  for (int t = 0; t < 36; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(d.decoder->samples[0][t][0], t % 3 == 1 ? 0 : 10922);
    EXPECT_EQ(d.decoder->samples[0][t][1], 0);
  }
}

// Every code of each class subband 0 of table d can take (a sampling of the 16-bit ones),
// damaged grouped codes beyond levels^3 - 1 and ungrouped codes beyond the levels included, in
// both reconstructions: the sample is the formula's, C x (s + D) scaled in integers for the fast
// reconstruction, (2v - (n - 1)) / n exactly for the standard one (scale factor 1.0).
TEST(AudioFrame, EveryCodeDequantisesByTheFormulaInBothReconstructions) {
  const Header h{1, 2, 3, 0, 0, false};  // mono, 32 kHz, 32 kbit/s: table d
  const AllocationTable& t = kAllocationD;
  for (int a = 1; a < 16; ++a) {
    const int q = t.classes[0][a];
    const QuantClass& c = kQuantClasses[q];
    SCOPED_TRACE(q);
    const std::uint32_t codes = 1u << c.codeBits;
    const std::uint32_t step = codes <= 4096 ? 1 : codes / 1024 + 1;
    // The three digits of a granule's code (grouped) or codes x, x + 1, x + 2 (ungrouped).
    auto digits = [&](std::uint32_t x, std::uint32_t v[3]) {
      const auto n = static_cast<std::uint32_t>(c.levels);
      for (int i = 0; i < 3; ++i)
        v[i] = c.grouped ? (i == 0 ? x % n : i == 1 ? x / n % n : x / n / n)
                         : (x + static_cast<std::uint32_t>(i)) & (codes - 1);
    };
    std::vector<std::uint32_t> all;
    for (std::uint32_t x = 0; x < codes; x += step) all.push_back(x);
    all.push_back(codes - 1);
    while (all.size() % 12) all.push_back(codes - 1);
    std::vector<std::uint8_t> stream;
    for (size_t f = 0; f < all.size(); f += 12) {
      Bits b;
      putHeader(b, h);
      for (int sb = 0; sb < 12; ++sb) b.put(sb == 0 ? static_cast<std::uint32_t>(a) : 0, t.nbal[sb]);
      b.put(2, 2);  // one scale factor for the three parts
      b.put(3, 6);  // 1.0
      for (size_t g = f; g < f + 12; ++g) {
        if (c.grouped) {
          b.put(all[g], c.codeBits);
        } else {
          std::uint32_t v[3];
          digits(all[g], v);
          for (std::uint32_t x : v) b.put(x, c.codeBits);
        }
      }
      b.padTo(0, static_cast<size_t>(lengthOf(h)));
      stream.insert(stream.end(), b.bytes.begin(), b.bytes.end());
    }
    for (const bool standard : {false, true}) {
      SCOPED_TRACE(standard ? "standard" : "fast");
      DecoderOnBytes d(stream);
      ASSERT_EQ(d.status, 0);
      d.decoder->standard = standard;
      std::vector<std::uint8_t> pcm(kAudioFrameBytes);
      for (size_t f = 0; f < all.size(); f += 12) {
        ASSERT_EQ(decodeFrame(d.decoder, pcm.data(), f > 0), 0);
        for (size_t g = 0; g < 12; ++g) {
          std::uint32_t v[3];
          digits(all[f + g], v);
          for (int i = 0; i < 3; ++i) {
            const size_t slot = 3 * g + static_cast<size_t>(i);
            if (standard) {
              const double want = (2.0 * v[i] - (c.levels - 1)) / c.levels;
              ASSERT_EQ(d.decoder->exactSamples[0][slot][0], want) << all[f + g];
            } else {
              const std::int32_t want =
                  (kScaleFactors[3] * (dequantise(q, v[i], c.digitBits) >> 15)) >> 15;
              ASSERT_EQ(d.decoder->samples[0][slot][0], want) << all[f + g];
            }
          }
        }
      }
    }
  }
}

// Joint stereo at 128 kbit/s, 44.1 kHz (table a) with mode extension 2: subbands below 12 carry
// an allocation per channel, subbands from 12 on one shared allocation and one set of codes.
TEST(AudioFrame, JointStereoBoundAtSubband12ForModeExtension2) {
  Header h{8, 0, 1, 2, 0, false};
  const AllocationTable& t = kAllocationA;
  Bits b;
  putHeader(b, h);
  for (int sb = 0; sb < 12; ++sb) {
    b.put(0, t.nbal[sb]);                          // channel 0
    b.put(sb == 11 ? 1 : 0, t.nbal[sb]);           // channel 1: subband 11 has 3 levels
  }
  for (int sb = 12; sb < 27; ++sb) b.put(sb == 12 ? 1 : 0, t.nbal[sb]);
  b.put(2, 2);  // selection: subband 11, channel 1
  b.put(2, 2);  // subband 12, channel 0
  b.put(2, 2);  // subband 12, channel 1
  b.put(3, 6);  // subband 11, channel 1: 1.0
  b.put(0, 6);  // subband 12, channel 0: 2.0
  b.put(6, 6);  // subband 12, channel 1: 0.5
  for (int g = 0; g < 12; ++g) {
    b.put(23, 5);  // subband 11, channel 1: digits 2, 1, 2
    b.put(26, 5);  // subband 12, once: digits 2, 2, 2
  }
  b.padTo(0, static_cast<size_t>(lengthOf(h)));
  DecoderOnBytes d(b.bytes);
  ASSERT_EQ(d.status, 0);
  std::vector<std::uint8_t> pcm(kAudioFrameBytes);
  ASSERT_EQ(decodeFrame(d.decoder, pcm.data(), false), 0);
  const AudioDecoder& a = *d.decoder;
  for (int slot = 0; slot < 36; ++slot) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(a.samples[0][slot][11], 0);
    EXPECT_EQ(a.samples[1][slot][11], slot % 3 == 1 ? 0 : 10922);
    // m = 715,833,344 >> 15 = 21,845, scaled by each channel's own factor.
    EXPECT_EQ(a.samples[0][slot][12], 21845);
    EXPECT_EQ(a.samples[1][slot][12], 5461);
    EXPECT_EQ(a.samples[0][slot][13], 0);
  }
}

// A subband coded in one frame and not in the next holds zeros in the next, in both
// reconstructions: a joint-stereo frame (subband 11 in channel 1, subband 12 shared by both),
// then the same frame with subband 12 alone, then one with nothing coded.
TEST(AudioFrame, SubbandsNotCodedAgainAreSilentInTheNextFrame) {
  Header h{8, 0, 1, 2, 0, false};
  const AllocationTable& t = kAllocationA;
  auto frame = [&](bool with11, bool with12) {
    Bits b;
    putHeader(b, h);
    for (int sb = 0; sb < 12; ++sb) {
      b.put(0, t.nbal[sb]);
      b.put(sb == 11 && with11 ? 1 : 0, t.nbal[sb]);
    }
    for (int sb = 12; sb < 27; ++sb) b.put(sb == 12 && with12 ? 1 : 0, t.nbal[sb]);
    const int coded = (with11 ? 1 : 0) + (with12 ? 2 : 0);
    for (int i = 0; i < coded; ++i) b.put(2, 2);
    for (int i = 0; i < coded; ++i) b.put(3, 6);
    for (int g = 0; g < 12; ++g) {
      if (with11) b.put(26, 5);
      if (with12) b.put(26, 5);
    }
    b.padTo(0, static_cast<size_t>(lengthOf(h)));
    return b.bytes;
  };
  std::vector<std::uint8_t> stream;
  for (const auto& f : {frame(true, true), frame(false, true), frame(false, false)})
    stream.insert(stream.end(), f.begin(), f.end());
  for (const bool standard : {false, true}) {
    SCOPED_TRACE(standard ? "standard" : "fast");
    DecoderOnBytes d(stream);
    ASSERT_EQ(d.status, 0);
    d.decoder->standard = standard;
    std::vector<std::uint8_t> pcm(kAudioFrameBytes);
    // Whether channel ch's subband sb holds digit 2 at 1.0 (2/3, 10,922) or zero in every slot.
    auto holds = [&](int ch, int sb, bool value) {
      for (int slot = 0; slot < 36; ++slot) {
        const double v = standard ? d.decoder->exactSamples[ch][slot][sb] * 1.5
                                  : d.decoder->samples[ch][slot][sb] / 10922.0;
        if (value ? std::fabs(v - 1) > 1e-4 : v != 0) return false;
      }
      return true;
    };
    ASSERT_EQ(decodeFrame(d.decoder, pcm.data(), false), 0);
    EXPECT_TRUE(holds(1, 11, true));
    EXPECT_TRUE(holds(0, 12, true));
    EXPECT_TRUE(holds(1, 12, true));
    ASSERT_EQ(decodeFrame(d.decoder, pcm.data(), true), 0);
    EXPECT_TRUE(holds(1, 11, false));
    EXPECT_TRUE(holds(0, 12, true));
    EXPECT_TRUE(holds(1, 12, true));
    ASSERT_EQ(decodeFrame(d.decoder, pcm.data(), true), 0);
    for (int ch = 0; ch < 2; ++ch)
      for (int sb = 0; sb < 32; ++sb) EXPECT_TRUE(holds(ch, sb, false)) << ch << " " << sb;
  }
}

// Builds a frame of single-channel 192 kbit/s, 48 kHz audio whose subband 0 swings between the
// largest codes at the largest scale factor: far beyond full scale.
std::vector<std::uint8_t> loudMonoFrames(int frames, bool crcOnSecond = false) {
  std::vector<std::uint8_t> all;
  for (int f = 0; f < frames; ++f) {
    Header h{10, 1, 3, 0, 0, crcOnSecond && f == 1};
    const AllocationTable& t = kAllocationA;
    Bits b;
    putHeader(b, h);
    for (int sb = 0; sb < 27; ++sb) b.put(sb == 0 ? 15 : 0, t.nbal[sb]);  // class 17
    b.put(2, 2);
    b.put(0, 6);
    for (int g = 0; g < 12; ++g)
      for (int i = 0; i < 3; ++i) b.put(g % 2 ? 0 : 65535, 16);
    b.padTo(0, static_cast<size_t>(lengthOf(h)));
    all.insert(all.end(), b.bytes.begin(), b.bytes.end());
  }
  return all;
}

std::vector<std::int32_t> referenceOutput(const AudioDecoder& d, int nch) {
  std::vector<std::int32_t> out;
  static std::int32_t history[2][1024];
  std::memset(history, 0, sizeof history);
  std::int32_t pcm[2][32];
  for (int slot = 0; slot < 36; ++slot) {
    for (int ch = 0; ch < nch; ++ch) synthesizeReference(history[ch], d.samples[ch][slot], pcm[ch]);
    for (int j = 0; j < 32; ++j)
      for (int ch = 0; ch < nch; ++ch) out.push_back(pcm[ch][j]);
  }
  return out;
}

TEST(AudioFrame, LoudOutputSaturatesInsteadOfWrapping) {
  const std::vector<std::uint8_t> bytes = loudMonoFrames(1);
  DecoderOnBytes d16(bytes, 16);
  DecoderOnBytes d8(bytes, 8);
  ASSERT_EQ(d16.status, 0);
  ASSERT_EQ(d8.status, 0);
  std::vector<std::uint8_t> pcm16(kAudioFrameBytes), pcm8(kAudioFrameBytes);
  ASSERT_EQ(decodeFrame(d16.decoder, pcm16.data(), false), 0);
  ASSERT_EQ(decodeFrame(d8.decoder, pcm8.data(), false), 0);
  const std::vector<std::int32_t> raw = referenceOutput(*d16.decoder, 1);
  ASSERT_EQ(raw.size(), 1152u);
  int above = 0, below = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    const std::int32_t want = std::min(32767, std::max(-32768, raw[i]));
    above += raw[i] > 32767;
    below += raw[i] < -32768;
    const auto got = static_cast<std::int16_t>(pcm16[2 * i] | (pcm16[2 * i + 1] << 8));
    ASSERT_EQ(got, want) << "sample " << i << " raw " << raw[i];
    ASSERT_EQ(pcm8[i], static_cast<std::uint8_t>((want >> 8) + 128)) << "sample " << i;
  }
  EXPECT_GT(above, 0);
  EXPECT_GT(below, 0);
}

TEST(AudioFrame, FramesChainAcrossHeadersWithAndWithoutCrc) {
  // The second frame carries a CRC, so its body is two bytes shorter; the third follows it.
  const std::vector<std::uint8_t> bytes = loudMonoFrames(3, true);
  DecoderOnBytes d(bytes);
  ASSERT_EQ(d.status, 0);
  std::vector<std::uint8_t> pcm(kAudioFrameBytes);
  EXPECT_EQ(decodeFrame(d.decoder, pcm.data(), false), 0);
  EXPECT_EQ(decodeFrame(d.decoder, pcm.data(), true), 0);
  EXPECT_EQ(d.decoder->protectionBit, 0);
  EXPECT_EQ(d.decoder->crc, 0xBEEF);
  EXPECT_EQ(decodeFrame(d.decoder, pcm.data(), true), 0);
  EXPECT_EQ(d.decoder->protectionBit, 1);
  EXPECT_EQ(decodeFrame(d.decoder, pcm.data(), true), 8010);
}

TEST(AudioFrame, TruncatedFrameEndsWithInputEnded) {
  std::vector<std::uint8_t> bytes = loudMonoFrames(2);
  bytes.resize(576 + 300);
  DecoderOnBytes d(bytes);
  ASSERT_EQ(d.status, 0);
  std::vector<std::uint8_t> pcm(kAudioFrameBytes);
  EXPECT_EQ(decodeFrame(d.decoder, pcm.data(), false), 0);
  EXPECT_EQ(decodeFrame(d.decoder, pcm.data(), true), 8010);
}

TEST(AudioFrame, ScanStepsOverBodiesAndStopsAtTheEnd) {
  const std::vector<std::uint8_t> bytes = loudMonoFrames(3, true);
  DecoderOnBytes d(bytes);
  ASSERT_EQ(d.status, 0);
  EXPECT_EQ(skipFrame(d.decoder), 0);
  EXPECT_EQ(skipFrame(d.decoder), 0);
  EXPECT_EQ(skipFrame(d.decoder), 8010);
}

TEST(AudioFrame, DamagedStreamsEndWithAnAudioStatus) {
  const std::vector<std::uint8_t> clean = loudMonoFrames(12, true);
  std::mt19937 rng(77);
  std::vector<std::vector<std::uint8_t>> damaged;
  for (int i = 1; i <= 32; ++i) damaged.emplace_back(clean.begin(), clean.begin() + clean.size() * i / 33);
  for (int i = 0; i < 32; ++i) {
    std::vector<std::uint8_t> b = clean;
    for (int k = 0; k < 3; ++k) b[rng() % b.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
    damaged.push_back(std::move(b));
  }
  std::vector<std::uint8_t> pcm(kAudioFrameBytes);
  for (size_t i = 0; i < damaged.size(); ++i) {
    SCOPED_TRACE(i);
    DecoderOnBytes d(damaged[i]);
    Status st = d.status;
    int frames = 0;
    while (st == 0 && frames <= 12) st = decodeFrame(d.decoder, pcm.data(), frames++ > 0);
    EXPECT_GE(st, 8001);
    EXPECT_LE(st, 8010);
  }
}

// ---- Tables against their definitions ---------------------------------------------------------

TEST(AudioTables, ScaleFactorsMatrixAndWindow) {
  for (int i = 0; i < 64; ++i)
    EXPECT_EQ(kScaleFactors[i], std::lround(std::pow(2.0, 15.0 - i / 3.0))) << i;
  const double pi = std::acos(-1.0);
  for (int i = 0; i < 64; ++i)
    for (int k = 0; k < 32; ++k) {
      const double c = std::cos((16 + i) * (2 * k + 1) * pi / 64);
      ASSERT_EQ(kSynthesisMatrix[i][k], 4 * std::lround(8192 * c)) << i << " " << k;
    }
  // The window: its centre, its first taps, and its odd symmetry about the centre (even at
  // multiples of 64).
  EXPECT_EQ(kSynthesisWindow[0], 0);
  EXPECT_EQ(kSynthesisWindow[1], -1);
  EXPECT_EQ(kSynthesisWindow[256], 75038);  // 1.144989014 x 2^16
  for (int i = 1; i < 512; ++i)
    ASSERT_EQ(kSynthesisWindow[512 - i], i % 64 == 0 ? kSynthesisWindow[i] : -kSynthesisWindow[i])
        << i;
}

// ---- Synthesis kernels ------------------------------------------------------------------------

// Every version of the production kernels against the definition: audio_kernels_test.cpp.

TEST(AudioSynthesis, FullScaleSubbandGivesFullScaleOutput) {
  // A constant 1.0 in subband 0 settles to the filter's DC gain: 32,768 x 1.0 at the output
  // within a small fraction.
  SynthesisHistory ring{};
  std::int32_t s[32] = {16384};  // 1.0 in units of 2^-14
  std::int32_t out[32];
  for (int slot = 0; slot < 40; ++slot) synthesize(ring, s, out);
  for (int j = 0; j < 32; ++j) EXPECT_NEAR(out[j], 32768, 200) << j;
}

}  // namespace
}  // namespace mpeg1::decoder
