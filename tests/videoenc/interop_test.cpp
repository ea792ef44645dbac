// Round trips through a peer decoder: ffmpeg decodes every stream without a word of complaint,
// finds every frame, and its pictures match the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "video_test_support.h"

namespace mpeg1::videoenc {
namespace {

using testing::tempPath;

bool haveFfmpeg() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }

std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  pclose(p);
  return out;
}

void writeFile(const std::string& path, const std::vector<std::uint8_t>& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

struct Decoded {
  std::string errors;      // what ffmpeg says at -v error: must be nothing
  std::string complaints;  // what it says at -v warning, less the line below
  int frames = 0;
  double meanLumaPsnr = 0;
  std::vector<double> lumaPsnr;  // per picture, in display order
};

// Decodes with ffmpeg, frame for frame (no timestamp-driven duplication), and compares luma
// with the pictures `source` makes.
Decoded decodeAndCompare(const std::vector<std::uint8_t>& stream, int w, int h, int frames,
                         testing::FrameSource source = testing::movingPattern) {
  Decoded d;
  const std::string in = tempPath("rt.m1v"), out = tempPath("rt.yuv");
  writeFile(in, stream);
  d.errors = run("ffmpeg -nostdin -v error -i " + in + " -f null - 2>&1");
  // An elementary stream carries no time stamps, so the demuxer always warns that it estimates
  // the duration (it does so for its own encoder's streams too); nothing else may be said.
  const std::string all = run("ffmpeg -nostdin -v warning -threads 1 -i " + in +
                              " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -y " + out + " 2>&1");
  for (std::size_t start = 0; start < all.size();) {
    const std::size_t end = all.find('\n', start);
    const std::string line = all.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
    if (line.find("Estimating duration from bitrate") == std::string::npos) d.complaints += line;
    start = end == std::string::npos ? all.size() : end + 1;
  }
  const auto yuv = testing::readAll(out);
  const std::size_t frameBytes = static_cast<std::size_t>(w) * h * 3 / 2;
  d.frames = static_cast<int>(yuv.size() / frameBytes);
  std::vector<std::uint8_t> y(static_cast<std::size_t>(w) * h), cb(y.size() / 4), cr(y.size() / 4);
  double total = 0;
  for (int f = 0; f < d.frames && f < frames; ++f) {
    source(w, h, f, y.data(), cb.data(), cr.data());
    double se = 0;
    for (std::size_t i = 0; i < y.size(); ++i) {
      const double e = static_cast<double>(yuv[f * frameBytes + i]) - y[i];
      se += e * e;
    }
    const double mse = se / y.size();
    d.lumaPsnr.push_back(mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99);
    total += d.lumaPsnr.back();
  }
  d.meanLumaPsnr = d.frames ? total / d.frames : 0;
  std::remove(in.c_str());
  std::remove(out.c_str());
  return d;
}

class PeerRoundTrip : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  }
};

// Every motion mode at levels 1, 2, 5 and 8: no complaint, every frame, and quality falling as
// the level rises, with at least 36 dB at level 2.
TEST_P(PeerRoundTrip, DecodesCleanlyAtEveryLevel) {
  const int mode = GetParam();
  const int w = 176, h = 144, frames = 48;
  double previous = 1e9;
  for (const int level : {1, 2, 5, 8}) {
    const auto r = testing::encodeFrames("peer", w, h, frames, level, mode);
    ASSERT_EQ(r.closeStatus, 0);
    const Decoded d = decodeAndCompare(r.stream, w, h, frames);
    EXPECT_EQ(d.errors, "") << "mode " << mode << " level " << level;
    EXPECT_EQ(d.complaints, "") << "mode " << mode << " level " << level;
    EXPECT_EQ(d.frames, frames) << "mode " << mode << " level " << level;
    EXPECT_LT(d.meanLumaPsnr, previous) << "mode " << mode << " level " << level;
    if (level == 2) {
      EXPECT_GE(d.meanLumaPsnr, 36.0) << "mode " << mode;
    }
    previous = d.meanLumaPsnr;
    std::printf("mode %d level %d: %zu bytes, luma PSNR %.2f dB\n", mode, level, r.stream.size(),
                d.meanLumaPsnr);
  }
}

INSTANTIATE_TEST_SUITE_P(AllModes, PeerRoundTrip, ::testing::Values(1, 2, 3, 4, 5, 6));

// A rich texture panning by whole pixels, one right and one down per picture: B macroblocks find
// exact non-zero vectors in both directions, and their neighbours repeat them.
void wholePixelPan(int w, int h, int f, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr) {
  const auto texture = [](int r, int c) { return ((c * 37) ^ (r * 23) ^ (c * r)) & 0xFF; };
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) y[r * w + c] = static_cast<std::uint8_t>(32 + texture(r - f, c - f) * 3 / 4);
  for (int r = 0; r < h / 2; ++r)
    for (int c = 0; c < w / 2; ++c) {
      cb[r * (w / 2) + c] = static_cast<std::uint8_t>(96 + (texture(2 * r - f, 2 * c - f) >> 2));
      cr[r * (w / 2) + c] = static_cast<std::uint8_t>(160 - (texture(2 * c - f, 2 * r - f) >> 2));
    }
}

// A B macroblock skipped in a whole-pixel picture repeats its neighbour's vectors; a decoder
// that applied them in coded units would misplace it, so B pictures would come out far worse
// than the anchors around them. They must stay close to the anchors in every whole-pixel mode
// whose search reaches the motion (mode 1 reaches one pixel, less than a B picture's two).
TEST(PeerRoundTripWholePixel, BPicturesKeepTheQualityOfTheirAnchors) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const int w = 176, h = 144, frames = 37;  // level 2: I B B P B B P B B ..., ending on an I
  for (const int mode : {2, 4, 6}) {
    const auto r = testing::encodeFrames("pan", w, h, frames, 2, mode, wholePixelPan);
    ASSERT_EQ(r.closeStatus, 0);
    const Decoded d = decodeAndCompare(r.stream, w, h, frames, wholePixelPan);
    ASSERT_EQ(d.frames, frames) << "mode " << mode;
    double anchors = 0, bs = 0;
    int anchorCount = 0, bCount = 0;
    for (int f = 0; f < frames; ++f) {
      if (f % 3 == 0) {
        anchors += d.lumaPsnr[f];
        ++anchorCount;
      } else {
        bs += d.lumaPsnr[f];
        ++bCount;
      }
    }
    anchors /= anchorCount;
    bs /= bCount;
    std::printf("mode %d: %zu bytes, anchors %.2f dB, B pictures %.2f dB\n", mode, r.stream.size(),
                anchors, bs);
    EXPECT_GT(bs, anchors - 3.0) << "mode " << mode;
  }
}

// Black strokes on white and white on black, some a pixel wide, drifting a pixel a picture:
// at scale 1 their sharp edges give intra and residual levels far beyond 255.
void strokes(int w, int h, int f, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr) {
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      const bool lower = r >= h / 2;
      const int x = c - f, width = 1 + (r / 8) % 3;
      const bool stroke = ((x % 12 + 12) % 12) < width || (r + x / 3) % 16 == 0 || r % 10 == 9;
      y[r * w + c] = (stroke != lower) ? 255 : 0;
    }
  std::memset(cb, 128, static_cast<std::size_t>(w / 2) * (h / 2));
  std::memset(cr, 128, static_cast<std::size_t>(w / 2) * (h / 2));
}

// Level 1 codes at scale 1; a macroblock whose levels would be clipped there takes the smallest
// scale that clips none, so the strokes come back at least as well as level 2 codes them
// (clipped, they came back 10 dB worse, smeared grey), while the macroblocks that do not clip
// keep scale 1 and the finest quality.
TEST(PeerRoundTripClipping, SharpEdgesAtTheFinestLevelAreNotClipped) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const int w = 96, h = 64, frames = 13;
  double psnr[3] = {};
  for (const int level : {1, 2}) {
    const auto r = testing::encodeFrames("strokes", w, h, frames, level, 3, strokes);
    ASSERT_EQ(r.closeStatus, 0);
    const Decoded d = decodeAndCompare(r.stream, w, h, frames, strokes);
    EXPECT_EQ(d.errors, "") << "level " << level;
    ASSERT_EQ(d.frames, frames) << "level " << level;
    psnr[level] = d.meanLumaPsnr;
    std::printf("strokes, level %d: %zu bytes, luma PSNR %.2f dB, worst %.2f\n", level,
                r.stream.size(), d.meanLumaPsnr, *std::min_element(d.lumaPsnr.begin(), d.lumaPsnr.end()));
  }
  EXPECT_GT(psnr[1], psnr[2] - 0.5);
}

// The planes the encoder predicts from, as its observer saw them, by display number.
struct Anchors {
  std::vector<int> frames;
  std::vector<std::vector<std::uint8_t>> planes;  // Y, Cb, Cr in one block
  static void observe(void* context, std::int16_t frame, const std::uint8_t* y, const std::uint8_t* cb,
                      const std::uint8_t* cr, std::int16_t w, std::int16_t h) {
    auto* a = static_cast<Anchors*>(context);
    const std::size_t luma = static_cast<std::size_t>(w) * h;
    std::vector<std::uint8_t> p(y, y + luma);
    p.insert(p.end(), cb, cb + luma / 4);
    p.insert(p.end(), cr, cr + luma / 4);
    a->frames.push_back(frame);
    a->planes.push_back(std::move(p));
  }
};

std::vector<std::uint8_t> encodeObserved(int w, int h, int frames, int level, int mode,
                                         std::int16_t prediction, testing::FrameSource source,
                                         Anchors* anchors) {
  const std::string path = tempPath("observed.m1v");
  const platform::FileHandle file = platform::fileCreate(path.c_str());
  VideoEncoder* e = nullptr;
  EXPECT_EQ(openVideoEncoderAtLevel(file, static_cast<std::int16_t>(w), static_cast<std::int16_t>(h),
                                    frames, static_cast<std::int16_t>(level),
                                    static_cast<std::int16_t>(mode), 24, &e),
            0);
  EXPECT_EQ(setVideoPrediction(e, prediction), 0);
  setAnchorObserver(e, Anchors::observe, anchors);
  std::vector<std::uint8_t> y(static_cast<std::size_t>(w) * h), cb(y.size() / 4), cr(y.size() / 4);
  for (int f = 0; f < frames; ++f) {
    source(w, h, f, y.data(), cb.data(), cr.data());
    EXPECT_EQ(encodeVideoFrame(e, static_cast<std::int16_t>(f), y.data(), cb.data(), cr.data()), 0);
  }
  // Too late to change what the stream is predicted from.
  EXPECT_EQ(setVideoPrediction(e, kPredictFromSource), kStatusStageOrder);
  EXPECT_EQ(closeVideoEncoder(e), 0);
  platform::fileClose(file);
  auto stream = testing::readAll(path);
  std::remove(path.c_str());
  return stream;
}

// With reconstructed prediction the encoder's stores hold what a decoder rebuilds, for I and P
// pictures alike, at the finest and coarser scales, whole- and half-pixel vectors (and the
// macroblocks the clipping mend codes at a scale of their own). ffmpeg's floating-point inverse
// transform gives the same pels but for a rare rounding step; its integer one (within the
// accuracy limits every decoder's must meet) rounds about one pel in fifty a step apart. From
// the source, the stores keep the source, and the decode is far from them.
TEST(PeerRoundTripPrediction, ReconstructedStoresAreWhatADecoderRebuilds) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const int w = 176, h = 144, frames = 19;
  const std::size_t frameBytes = static_cast<std::size_t>(w) * h * 3 / 2;
  struct Case {
    int level, mode;
    std::int16_t prediction;
    testing::FrameSource source;
  };
  const Case cases[] = {{1, 3, kPredictFromReconstruction, testing::movingPattern},
                        {1, 6, kPredictFromReconstruction, strokes},
                        {2, 3, kPredictFromReconstruction, testing::movingPattern},
                        {5, 6, kPredictFromReconstruction, testing::movingPattern},
                        {2, 1, kPredictFromReconstruction, testing::movingPattern},
                        {2, 3, kPredictFromSource, testing::movingPattern}};
  struct Transform {
    const char* name;
    int largest;   // the largest difference allowed
    double share;  // the share of pels that may differ
  };
  const Transform transforms[] = {{"faani", 1, 0.0001}, {"simple", 2, 0.03}};
  for (const Case& c : cases) {
    Anchors anchors;
    const auto stream = encodeObserved(w, h, frames, c.level, c.mode, c.prediction, c.source, &anchors);
    ASSERT_EQ(anchors.frames.size(), 7u);  // I, P, P, I, P, P, I or I, P, I, P, I, P, I
    const std::string in = tempPath("recon.m1v"), out = tempPath("recon.yuv");
    writeFile(in, stream);
    for (const Transform& t : transforms) {
      run("ffmpeg -nostdin -v error -threads 1 -idct " + std::string(t.name) + " -i " + in +
          " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -y " + out + " 2>&1");
      const auto yuv = testing::readAll(out);
      ASSERT_EQ(yuv.size(), frameBytes * frames) << "level " << c.level << " mode " << c.mode;
      int largest = 0;
      std::size_t differing = 0;
      for (std::size_t a = 0; a < anchors.frames.size(); ++a) {
        const std::uint8_t* decoded = yuv.data() + anchors.frames[a] * frameBytes;
        for (std::size_t i = 0; i < frameBytes; ++i) {
          const int d = std::abs(decoded[i] - anchors.planes[a][i]);
          largest = std::max(largest, d);
          differing += d != 0;
        }
      }
      const double share = static_cast<double>(differing) / (frameBytes * anchors.frames.size());
      std::printf("level %d mode %d prediction %d, %s: largest difference %d, %.4f %% of pels\n",
                  c.level, c.mode, c.prediction, t.name, largest, 100 * share);
      if (c.prediction == kPredictFromReconstruction) {
        EXPECT_LE(largest, t.largest) << "level " << c.level << " mode " << c.mode << " " << t.name;
        EXPECT_LT(share, t.share) << "level " << c.level << " mode " << c.mode << " " << t.name;
      } else {
        EXPECT_GT(largest, 8) << t.name;
      }
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
  }
}

// A size that is not a multiple of 16 is declared as it is; the decoder crops to it.
TEST(PeerRoundTripSize, DeclaredSizeIsWhatTheDecoderReports) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const auto r = testing::encodeFrames("size", 352, 240, 10, 3, 3, testing::movingPattern, -1, 25, 350, 238);
  const std::string in = tempPath("size.m1v");
  writeFile(in, r.stream);
  const std::string info =
      run("ffprobe -v error -count_frames -show_entries stream=width,height,r_frame_rate,nb_read_frames -of "
          "csv=p=0 " + in);
  EXPECT_EQ(info, "350,238,25/1,10\n");
  std::remove(in.c_str());
}


// m1codec on damaged input: a clear message, and what was encoded stays a valid stream.
TEST(CodecTool, BadY4mInput) {
  const std::string tool = std::string(M1_BIN_DIR) + "/m1codec";
  if (std::system(("test -x " + tool).c_str()) != 0) GTEST_SKIP() << "m1codec is not built";
  const std::string y4m = tempPath("bad.y4m"), out = tempPath("bad.m1v");
  const auto writeText = [](const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  };
  writeText(y4m, "YUV4MPEG2 W32 H32 F24:1 C444\nFRAME\n" + std::string(32 * 32 * 3, 'x'));
  EXPECT_NE(run(tool + " encode-video " + y4m + " " + out + " 2>&1").find("is not 4:2:0"), std::string::npos);
  EXPECT_NE(std::system((tool + " encode-video " + y4m + " " + out + " >/dev/null 2>&1").c_str()), 0);

  // Three whole frames, then a cut in the fourth.
  std::string text = "YUV4MPEG2 W32 H32 F24:1 C420jpeg XCOLORRANGE=FULL\n";
  for (int f = 0; f < 3; ++f) text += "FRAME\n" + std::string(32 * 32 * 3 / 2, static_cast<char>(60 + 20 * f));
  text += "FRAME\n" + std::string(100, 'x');
  writeText(y4m, text);
  const std::string said = run(tool + " encode-video " + y4m + " " + out + " 2>&1");
  EXPECT_NE(said.find("cut short"), std::string::npos) << said;
  EXPECT_NE(said.find("frames 3 "), std::string::npos) << said;
  if (haveFfmpeg()) {
    EXPECT_EQ(run("ffmpeg -nostdin -v error -i " + out + " -f null - 2>&1"), "");
    EXPECT_EQ(run("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " + out),
              "3\n");
  }
  std::remove(y4m.c_str());
  std::remove(out.c_str());
}

// With more than one thread the tool reads the next frame on a worker while the encoder takes
// the current one: the frames, where the input ends and what is said about it must not change.
// Sizes whose rows fill the coded width (read a plane at once) and whose rows do not (row by
// row into the wider planes); whole files and a file cut inside a frame.
TEST(CodecTool, ReadingAheadKeepsTheStreamAndTheEnd) {
  const std::string tool = std::string(M1_BIN_DIR) + "/m1codec";
  if (std::system(("test -x " + tool).c_str()) != 0) GTEST_SKIP() << "m1codec is not built";
  struct Case {
    int width, height, frames;
    bool cut;
  };
  const Case cases[] = {{32, 32, 11, false}, {35, 21, 11, false}, {48, 32, 7, true}, {35, 21, 7, true}};
  const std::string y4m = tempPath("ahead.y4m");
  std::uint32_t seed = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << (c.cut ? ", cut" : ""));
    const std::size_t cw = (c.width + 1) / 2, ch = (c.height + 1) / 2;
    std::string text = "YUV4MPEG2 W" + std::to_string(c.width) + " H" + std::to_string(c.height) +
                       " F24:1 C420jpeg\n";
    for (int f = 0; f < c.frames; ++f) {
      text += "FRAME\n";
      for (std::size_t i = 0; i < static_cast<std::size_t>(c.width) * c.height + 2 * cw * ch; ++i) {
        seed = seed * 1103515245u + 12345u;
        text += static_cast<char>(f * 23 + ((seed >> 16) & 31));  // each frame its own
      }
    }
    if (c.cut) text += "FRAME\n" + std::string(static_cast<std::size_t>(c.width) * 3, 'x');
    FILE* f = std::fopen(y4m.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    std::string first, firstSaid;
    for (int threads : {1, 2, 8}) {
      SCOPED_TRACE(threads);
      const std::string out = tempPath("ahead" + std::to_string(threads) + ".m1v");
      std::string said = run(tool + " encode-video " + y4m + " " + out + " --mode 3 --threads " +
                             std::to_string(threads) + " 2>&1");
      said = said.substr(0, said.find(" seconds "));
      EXPECT_NE(said.find("frames " + std::to_string(c.frames) + " "), std::string::npos) << said;
      EXPECT_EQ(said.find("cut short") != std::string::npos, c.cut) << said;
      const std::string bytes = run("cat " + out);
      EXPECT_GT(bytes.size(), 100u);
      if (threads == 1) {
        first = bytes;
        firstSaid = said;
      } else {
        EXPECT_EQ(bytes, first);
        EXPECT_EQ(said, firstSaid);
      }
      std::remove(out.c_str());
    }
  }
  std::remove(y4m.c_str());
}

}  // namespace
}  // namespace mpeg1::videoenc
