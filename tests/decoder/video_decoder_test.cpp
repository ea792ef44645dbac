// Picture decoding: display order, skipped pictures and macroblocks, sequence headers, vectors,
// dequantisation, the inverse transform, prediction and colour conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decoder/video_decoder.h"
#include "decoder/video_dsp.h"
#include "tests/decoder/decoder_test_support.h"

using namespace mpeg1;
using namespace mpeg1::decoder;
using decoder_test::TempDir;
using decoder_test::VideoStream;

namespace {

class DecoderOnFile {
 public:
  explicit DecoderOnFile(const std::vector<std::uint8_t>& bytes) {
    std::string path = dir_.file("video.m1v");
    decoder_test::writeFile(path, bytes);
    file_ = platform::fileOpenRead(path.c_str());
    decoder = createVideoDecoder(kInputBufferBytes, file_);
  }
  ~DecoderOnFile() {
    destroyVideoDecoder(decoder);
    platform::fileClose(file_);
  }
  // The grey level of the next output picture (its top left pel), or -status on failure.
  int next() {
    Status s = decodeNextPicture(decoder);
    if (s != kOk) return -s;
    return decoder->currentStore->lumaPlane[0];
  }
  VideoDecoder* decoder = nullptr;

 private:
  TempDir dir_;
  platform::FileHandle file_ = platform::kNoFile;
};

TEST(PictureOrder, ReferencePicturesWaitForTheNextReference) {
  VideoStream s;
  s.sequence(16, 16).group();
  s.flatPicture(1, 0, 1, 1, 10).flatPicture(2, 3, 1, 1, 20);
  s.flatPicture(3, 1, 1, 1, 30).flatPicture(3, 2, 1, 1, 40).end();
  DecoderOnFile d(s.data());
  ASSERT_NE(d.decoder, nullptr);
  EXPECT_EQ(d.next(), 138);  // I0, once P3 is complete
  EXPECT_EQ(d.next(), 158);  // B1
  EXPECT_EQ(d.next(), 168);  // B2
  EXPECT_EQ(d.next(), 148);  // P3 at the sequence end code
  EXPECT_EQ(d.decoder->outputCount, 3);
  // At the end the last reference picture comes again, each time with the next number.
  EXPECT_EQ(d.next(), 148);
  EXPECT_EQ(d.decoder->outputCount, 4);
}

TEST(PictureOrder, OpenGroupSkipsBPicturesWithoutTheirPastReference) {
  VideoStream s;
  s.sequence(16, 16).group(false);
  s.flatPicture(1, 2, 1, 1, 10).flatPicture(3, 0, 1, 1, 20).flatPicture(3, 1, 1, 1, 30);
  s.flatPicture(2, 5, 1, 1, 40);  // no sequence end code: the data just ends
  DecoderOnFile d(s.data());
  EXPECT_EQ(d.next(), 138);  // I2
  EXPECT_EQ(d.next(), 168);  // P5 at the end of the data
  EXPECT_EQ(d.decoder->outputCount, 1);
}

TEST(PictureOrder, NoPictureAtAllEndsWith2001) {
  VideoStream s;
  s.sequence(16, 16).group().picture(2, 0).slice(1).end();  // a P picture with no reference
  DecoderOnFile d(s.data());
  EXPECT_EQ(d.next(), -kStatusNoPictureToOutput);
}

TEST(PictureOrder, ForbiddenPictureTypesAreSkipped) {
  VideoStream s;
  s.sequence(16, 16).group().flatPicture(1, 0, 1, 1, 10);
  s.picture(0, 1).slice(1).intraMacroblock(1, 50);
  s.picture(7, 2).slice(1).intraMacroblock(1, 60);
  s.flatPicture(4, 3, 1, 1, 70);  // a D picture is output at once
  s.end();
  DecoderOnFile d(s.data());
  EXPECT_EQ(d.next(), 198);  // the D picture
  EXPECT_EQ(d.next(), 138);  // the I picture at the end
}

TEST(Macroblocks, GapsInAPPictureAreCopiedFromTheReference) {
  VideoStream s;
  s.sequence(64, 16).group().flatPicture(1, 0, 4, 1, 10);
  s.picture(2, 1).slice(1).intraMacroblock(1, 30);
  s.slice(1).intraMacroblock(4, 50);  // a new slice three macroblocks on
  s.end();
  DecoderOnFile d(s.data());
  ASSERT_EQ(d.next(), 138);
  ASSERT_EQ(d.next(), 158);
  const std::uint8_t* luma = d.decoder->currentStore->lumaPlane;
  EXPECT_EQ(luma[0], 158);
  EXPECT_EQ(luma[16], 138);
  EXPECT_EQ(luma[32 + 15 * 64], 138);
  EXPECT_EQ(luma[48], 178);
}

// A gap that runs on into the next macroblock row: the copy of a row's span stops at its end and
// goes on at the start of the next row, leaving the macroblocks after the gap alone.
TEST(Macroblocks, GapsAcrossMacroblockRowsAreCopiedRowByRow) {
  VideoStream s;
  s.sequence(48, 32).group().flatPicture(1, 0, 3, 2, 10);
  s.picture(2, 1).slice(1).intraMacroblock(1, 30).intraMacroblock(5, 50);  // addresses 0 and 5
  s.end();
  DecoderOnFile d(s.data());
  ASSERT_EQ(d.next(), 138);
  ASSERT_EQ(d.next(), 158);
  const std::uint8_t* luma = d.decoder->currentStore->lumaPlane;
  const std::int32_t stride = d.decoder->currentStore->lumaStride;
  auto at = [&](int row, int column) { return luma[row * stride + column]; };
  EXPECT_EQ(at(0, 0), 158);
  EXPECT_EQ(at(0, 16), 138);    // address 1
  EXPECT_EQ(at(15, 47), 138);   // address 2, its last pel
  EXPECT_EQ(at(16, 0), 138);    // address 3, the next row's first
  EXPECT_EQ(at(31, 31), 138);   // address 4
  EXPECT_EQ(at(16, 32), 178);   // address 5, after the gap
  EXPECT_EQ(at(31, 47), 178);
}

TEST(Macroblocks, AddressBeyondThePictureAbandonsTheSlice) {
  VideoStream s;
  s.sequence(32, 16).group().picture(1, 0).slice(1).intraMacroblock(1, 10);
  s.intraMacroblock(5, 0);  // address 5 of a 2-macroblock picture
  s.slice(1).intraMacroblock(2, 40).end();
  DecoderOnFile d(s.data());
  EXPECT_EQ(d.next(), 138);
  EXPECT_EQ(d.decoder->currentStore->lumaPlane[16], 168);
}

// When the abandoned slice is the picture's last, the picture is still finished at the next
// start code, as it stands: it keeps its number, and so does every picture after it.
TEST(Macroblocks, AnAbandonedLastSliceStillFinishesItsPicture) {
  VideoStream s;
  s.sequence(32, 16).group().flatPicture(1, 0, 2, 1, 10);
  s.picture(1, 1).slice(1).intraMacroblock(1, 30);
  s.intraMacroblock(5, 0);  // address 5 of a 2-macroblock picture
  s.flatPicture(1, 2, 2, 1, 50).end();
  DecoderOnFile d(s.data());
  EXPECT_EQ(d.next(), 138);
  EXPECT_EQ(d.next(), 158);  // the damaged picture: its first macroblock decoded
  EXPECT_EQ(d.decoder->outputCount, 1);
  EXPECT_NE(d.decoder->damageSeen, 0u);
  EXPECT_EQ(d.next(), 178);
  EXPECT_EQ(d.decoder->outputCount, 2);
}

// Macroblocks missing at the start of a B picture are predicted forwards, whatever direction
// the last macroblock of the B picture before it had.
TEST(Macroblocks, MissingFirstMacroblocksOfABPictureArePredictedForwards) {
  VideoStream s;
  s.sequence(16, 32).group().flatPicture(1, 0, 1, 2, 10).flatPicture(2, 3, 1, 2, 40);
  const char* backward = "1 010 1 1";  // backward only, zero vector, no coefficients
  s.picture(3, 1).slice(1).bits.put(backward);
  s.slice(2).bits.put(backward);
  s.picture(3, 2).slice(2).bits.put(backward);  // its first row is missing
  s.end();
  DecoderOnFile d(s.data());
  EXPECT_EQ(d.next(), 138);  // I0
  EXPECT_EQ(d.next(), 168);  // B1, from P3
  EXPECT_EQ(d.next(), 138);  // B2's first macroblock, from I0
  EXPECT_EQ(d.decoder->currentStore->lumaPlane[16 * 16], 168);
}

TEST(SequenceHeader, LaterHeadersKeepTheStoresAndLargerOnesAreRefused) {
  VideoStream s;
  s.sequence(32, 32).group().flatPicture(1, 0, 2, 2, 10);
  s.sequence(16, 16).group().flatPicture(1, 0, 1, 1, 20);
  s.sequence(64, 64).group().flatPicture(1, 0, 4, 4, 30);  // does not fit: skipped
  s.sequence(32, 16).group().flatPicture(1, 0, 2, 1, 40);
  s.end();
  DecoderOnFile d(s.data());
  EXPECT_EQ(d.next(), 138);
  EXPECT_EQ(d.next(), 148);
  EXPECT_EQ(d.decoder->storeMbWidth, 2);
  EXPECT_EQ(d.decoder->currentStore->width, 16);
  EXPECT_EQ(d.next(), 168);
  EXPECT_EQ(d.decoder->currentStore->width, 32);
  EXPECT_EQ(d.decoder->currentStore->height, 16);
}

TEST(SequenceHeader, LoadedMatricesAreInZigzagOrder) {
  VideoStream s;
  s.startCode(0xB3).bits.put(16, 12).put(16, 12).put(1, 4).put(3, 4).put(20000, 18).put(1, 1);
  s.bits.put(20, 10).put(0, 1).put(1, 1);
  for (int k = 0; k < 64; ++k) s.bits.put(k + 1, 8);
  s.bits.put(1, 1);
  for (int k = 0; k < 64; ++k) s.bits.put(100 + k, 8);
  s.group().flatPicture(1, 0, 1, 1, 0).end();
  DecoderOnFile d(s.data());
  ASSERT_EQ(d.next(), 128);
  const int zigzag[] = {0, 1, 8, 16, 9, 2, 3, 10};
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(d.decoder->intraMatrix[zigzag[k]], k + 1);
    EXPECT_EQ(d.decoder->nonIntraMatrix[zigzag[k]], 100 + k);
  }
}

// Pictures of one intra macroblock with an AC coefficient, each behind a sequence header loading
// an intra matrix of one value, with a slice quantiser of its own: every picture decodes as it
// does behind its own header alone (the dequantisation follows the matrix and scale in force).
TEST(SequenceHeader, EachPictureIsDequantisedByTheMatrixAndScaleInForce) {
  struct Part {
    int weight, quantizer;
  };
  auto stream = [](std::initializer_list<Part> parts) {
    VideoStream s;
    for (const Part& part : parts) {
      s.startCode(0xB3).bits.put(16, 12).put(16, 12).put(1, 4).put(3, 4).put(20000, 18);
      s.bits.put(1, 1).put(20, 10).put(0, 1).put(1, 1);
      for (int k = 0; k < 64; ++k) s.bits.put(part.weight, 8);
      s.bits.put(0, 1);
      s.group().picture(1, 0).slice(1, part.quantizer);
      s.addressIncrement(1);
      s.bits.put("1");                        // intra
      s.luminanceDc(0);
      s.bits.put("110").put("10");             // run 0, level 1; end of block
      for (int i = 1; i < 4; ++i) s.bits.put("100").put("10");
      for (int i = 4; i < 6; ++i) s.bits.put("00").put("10");
    }
    s.end();
    return s.data();
  };
  const Part parts[] = {{16, 8}, {64, 8}, {16, 8}, {64, 4}, {64, 4}};
  DecoderOnFile all(stream({parts[0], parts[1], parts[2], parts[3], parts[4]}));
  std::vector<int> alone;
  for (const Part& part : parts) {
    DecoderOnFile d(stream({part}));
    alone.push_back(d.next());
    EXPECT_EQ(all.next(), alone.back()) << part.weight << " " << part.quantizer;
  }
  EXPECT_NE(alone[0], alone[1]);
  EXPECT_NE(alone[1], alone[3]);
}

// A non-intra matrix of 1s makes small weights, at which a level of 1 is dequantised to 0: a
// block holding it and one other coefficient is a block of one coefficient, transformed as one.
TEST(Dequantisation, ANonIntraLevelDequantisedToZeroIsNoCoefficient) {
  VideoStream s;
  s.startCode(0xB3).bits.put(16, 12).put(16, 12).put(1, 4).put(3, 4).put(20000, 18);
  s.bits.put(1, 1).put(20, 10).put(0, 1).put(0, 1).put(1, 1);
  for (int k = 0; k < 64; ++k) s.bits.put(1, 8);
  s.group().flatPicture(1, 0, 1, 1, 0);
  s.picture(2, 1).slice(1, 2);
  s.addressIncrement(1);
  s.bits.put("01").put("1010");  // coded, no motion; block 0 alone
  s.bits.put("10");              // run 0, level 1: 3 x 2 / 16 = 0
  s.bits.put("0000 01").put(0, 6).put(40, 8);  // run 0, level 40: 81 x 2 / 16 = 10
  s.bits.put("10");
  s.end();
  DecoderOnFile d(s.data());
  ASSERT_EQ(d.next(), 128);
  ASSERT_GE(d.next(), 0);
  std::int16_t expected[64] = {};
  singleCoefficientTransform(expected, 1, dequantiseNonIntra(40, 2, 1));
  const FrameStore* store = d.decoder->currentStore;
  for (int j = 0; j < 64; ++j)
    EXPECT_EQ(store->lumaPlane[(j / 8) * store->lumaStride + j % 8], clipPel(128 + expected[j])) << j;
}

TEST(Vectors, Reconstruction) {
  struct Case {
    int f, code, r, predictor;
    bool fullPel;
    int vector, newPredictor;
  };
  const Case cases[] = {
      {4, -16, 3, -10, false, 54, 54},  // -74 lies outside -64 .. 63: wrapped
      {4, 2, 1, 5, false, 11, 11},      // 5 + 8 - 2
      {1, 3, 0, 2, false, 5, 5},        // f = 1 reads no r
      {1, 15, 0, 10, false, -7, -7},    // 25 is beyond 15: 10 + 15 - 32
      {2, -1, 1, 0, true, -4, -2},      // full pel: the vector is doubled, the predictor not
      {8, 0, 0, -7, false, -7, -7},
  };
  for (const Case& c : cases) {
    std::int32_t p = c.predictor;
    EXPECT_EQ(reconstructVector(c.f, c.code, c.r, p, c.fullPel), c.vector) << c.f << " " << c.code;
    EXPECT_EQ(p, c.newPredictor);
  }
}

TEST(Dequantisation, RoundsByShiftsAndMakesValuesEven) {
  EXPECT_EQ(dequantiseNonIntra(1, 8, 16), 24);
  EXPECT_EQ(dequantiseNonIntra(-1, 8, 16), -24);
  EXPECT_EQ(dequantiseNonIntra(2, 3, 16), 14);   // 15 is odd: towards zero
  EXPECT_EQ(dequantiseNonIntra(-2, 3, 16), -14);
  EXPECT_EQ(dequantiseIntra(3, 5, 19), 34);      // 285 / 8 = 35, odd
  EXPECT_EQ(dequantiseIntra(-3, 5, 19), -36);    // -285 >> 3 = -36, even
  EXPECT_EQ(dequantiseIntra(255, 31, 255), 2047);  // kept to the transform's range
  EXPECT_EQ(dequantiseNonIntra(-255, 31, 255), -2048);
}

// Every level an escape can carry (0 only from damaged data), every scale and weight, against
// the rules written with branches: shift, odd values one step towards zero (down for a level of
// 0), then the transform's range.
TEST(Dequantisation, EveryLevelScaleAndWeightFollowsTheRules) {
  auto even = [](std::int32_t v, std::int32_t level) {
    if (v & 1) v += level < 0 ? 1 : -1;
    return v < -2048 ? -2048 : (v > 2047 ? 2047 : v);
  };
  int wrong = 0;
  for (std::int32_t level = -256; level <= 255; ++level) {
    for (std::int32_t scale = 1; scale <= 31; ++scale) {
      for (std::int32_t weight = 1; weight <= 255; ++weight) {
        const std::int32_t doubled = level > 0 ? 2 * level + 1 : 2 * level - 1;
        const std::int32_t intra = even((level * scale * weight) >> 3, level);
        const std::int32_t nonIntra = even((doubled * weight * scale) >> 4, level);
        // The fast path counts every non-intra coefficient at weights of 11 or more: none is 0.
        if (dequantiseIntra(level, scale, weight) != intra ||
            dequantiseNonIntra(level, scale, weight) != nonIntra ||
            (scale * weight >= 11 && nonIntra == 0)) {
          if (++wrong < 5) ADD_FAILURE() << level << " " << scale << " " << weight;
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(InverseTransform, SingleCoefficientRules) {
  struct Case {
    int c, sample;
  };
  for (Case c : {Case{1048, 131}, Case{-12, -2}, Case{12, 2}, Case{0, 0}, Case{-3, -1}}) {
    std::int16_t block[64];
    singleCoefficientTransform(block, 0, c.c);
    for (int j = 0; j < 64; ++j) ASSERT_EQ(block[j], c.sample) << c.c;
  }
  // Elsewhere the table scales the full transform of 2,048: within one of the full transform.
  for (int k : {1, 8, 9, 27, 63}) {
    for (int c : {-700, -40, 16, 90, 1500}) {
      std::int16_t fast[64], full[64] = {};
      singleCoefficientTransform(fast, k, c);
      full[k] = static_cast<std::int16_t>(c);
      inverseTransformReference(full);
      for (int j = 0; j < 64; ++j) ASSERT_NEAR(fast[j], full[j], 1) << k << " " << c << " " << j;
    }
  }
}

TEST(InverseTransform, RowsAndColumnsAreNotTransposed) {
  std::int16_t block[64] = {};
  block[1] = 400;  // the first horizontal frequency
  inverseTransformReference(block);
  for (int r = 1; r < 8; ++r)
    for (int c = 0; c < 8; ++c) ASSERT_EQ(block[8 * r + c], block[c]);
  EXPECT_GT(block[0], 0);
  EXPECT_LT(block[7], 0);
  EXPECT_EQ(block[0], -block[7]);
}

TEST(Prediction, HalfPelVectorAveragesTheSampleWithItsDiagonalNeighbour) {
  VideoDecoder d{};
  std::vector<std::uint8_t> planes[2][3];
  FrameStore stores[2];
  for (int s = 0; s < 2; ++s) {
    planes[s][0].assign(32 * 32, 0);
    planes[s][1].assign(16 * 16, 0);
    planes[s][2].assign(16 * 16, 0);
    stores[s].lumaPlane = planes[s][0].data();
    stores[s].cbPlane = planes[s][1].data();
    stores[s].crPlane = planes[s][2].data();
  }
  for (int i = 0; i < 32 * 32; ++i) planes[0][0][i] = static_cast<std::uint8_t>((i * 37) % 256);
  d.mbWidth = d.storeMbWidth = 2;
  d.mbHeight = d.storeMbHeight = 2;
  d.mbAddress = 3;
  d.currentStore = &stores[1];
  predictBlock(&d, 0, &stores[0], 3, -1, true);
  const std::uint8_t* ref = planes[0][0].data();
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      int a = ref[(16 + r - 1) * 32 + 16 + c + 1], b = ref[(16 + r) * 32 + 16 + c + 2];
      ASSERT_EQ(planes[1][0][(16 + r) * 32 + 16 + c], (a + b) >> 1) << r << " " << c;
    }
  // A damaged vector far outside the picture reads the nearest block inside it.
  predictBlock(&d, 0, &stores[0], -4000, 4000, true);
  for (int c = 0; c < 8; ++c) ASSERT_EQ(planes[1][0][16 * 32 + 16 + c], ref[24 * 32 + c]);
}

TEST(Conversion, OddSizedPictureRowsBottomUp) {
  // A 3 x 3 picture in planes 16 pels wide.
  std::vector<std::uint8_t> y(16 * 16), cb(8 * 8, 128), cr(8 * 8, 128);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) y[r * 16 + c] = static_cast<std::uint8_t>(10 + 10 * r + c);
  cb[1] = 200;  // chrominance of columns 2 and 3 of rows 0 and 1
  cr[8] = 30;   // of columns 0 and 1 of rows 2 and 3
  const std::int32_t stride = bitmapStride(3);
  ASSERT_EQ(stride, 12);
  std::vector<std::uint8_t> rgb(stride * 3 + 8, 0xEE);
  referenceVideoDsp().convertPicture(y.data(), cb.data(), cr.data(), 16, 3, 3, rgb.data(), stride);
  auto expect = [&](int r, int c, int Y, int u, int v) {
    const std::uint8_t* p = rgb.data() + (2 - r) * stride + 3 * c;
    EXPECT_EQ(p[0], clipPel((256 * Y + kCbToBlue[u]) >> 8)) << r << c;
    EXPECT_EQ(p[1], clipPel((256 * Y + kCbToGreen[u] + kCrToGreen[v]) >> 8)) << r << c;
    EXPECT_EQ(p[2], clipPel((256 * Y + kCrToRed[v]) >> 8)) << r << c;
  };
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) expect(r, c, 10 + 10 * r + c, c >= 2 && r < 2 ? 200 : 128, r == 2 && c < 2 ? 30 : 128);
  // Padding bytes and the bytes behind the image are not written.
  for (int r = 0; r < 3; ++r)
    for (int i = 9; i < 12; ++i) EXPECT_EQ(rgb[r * stride + i], 0xEE);
  EXPECT_EQ(rgb[stride * 3], 0xEE);
}

TEST(Conversion, NeutralChrominanceGivesGreyAndStridesPadToFourBytes) {
  EXPECT_EQ(bitmapStride(352), 1056);
  EXPECT_EQ(bitmapStride(350), 1052);
  EXPECT_EQ(bitmapStride(1), 4);
  EXPECT_EQ(kCrToRed[128] >> 8, 0);
  std::vector<std::uint8_t> y(16 * 16), cb(64, 128), cr(64, 128);
  for (int i = 0; i < 256; ++i) y[i] = static_cast<std::uint8_t>(i);
  std::vector<std::uint8_t> rgb(bitmapStride(16) * 16);
  referenceVideoDsp().convertPicture(y.data(), cb.data(), cr.data(), 16, 16, 16, rgb.data(), 48);
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c)
      for (int k = 0; k < 3; ++k) ASSERT_EQ(rgb[(15 - r) * 48 + 3 * c + k], y[r * 16 + c]);
}

TEST(Conversion, PrimariesFollowFullRangeBt601) {
  // Pure red in full-range BT.601: Y 76, Cb 85, Cr 255.
  EXPECT_NEAR((256 * 76 + kCrToRed[255]) >> 8, 255, 1);
  EXPECT_NEAR((256 * 76 + kCbToGreen[85] + kCrToGreen[255]) >> 8, 0, 1);
  EXPECT_NEAR((256 * 76 + kCbToBlue[85]) >> 8, 0, 1);
}

}  // namespace
