// Streams that ffmpeg makes, decoded by us and by ffmpeg: the same picture count, pictures in
// display order, and luminance close to ffmpeg's decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "decoder/reader.h"
#include "decoder/video_decoder.h"
#include "tests/decoder/decoder_test_support.h"

using namespace mpeg1;
using namespace mpeg1::decoder;
using decoder_test::TempDir;

namespace {

// One stream for ffmpeg to make, with the limits its decode must meet. ffmpegSource turns the
// size, rate and source into ffmpeg arguments, the test adds the encoder options and container,
// and compareWithFfmpeg checks the result against minMean and minWorst. A source that fixes its
// own size, as the fast motion case does with its crop, must come out at exactly width x height,
// because these two are also what the decoded stream is checked against.
struct PeerCase {
  const char* name;
  int width, height;
  const char* rate;     // ffmpeg's -r
  const char* source;   // lavfi source and filters, without size and rate
  const char* options;  // encoder options
  bool system;          // -f mpeg system stream instead of an elementary stream
  double minMean;       // dB
  double minWorst;      // dB
};

// Builds the input half of the command by putting the size wherever the source says SIZE, so 352
// and 240 give "testsrc2=size=352x240". A source without the word passes through unchanged. The
// loop ends because digits and an 'x' can't form SIZE again.
std::string ffmpegSource(const PeerCase& c, int frames) {
  char size[64];
  std::snprintf(size, sizeof size, "%dx%d", c.width, c.height);
  std::string source = c.source;
  std::string::size_type at;
  while ((at = source.find("SIZE")) != std::string::npos) source.replace(at, 4, size);
  // -r and -frames:v follow the input, so they act on the output: ffmpeg repeats or drops source
  // pictures to reach the rate, and `frames` counts the pictures after that.
  return std::string("-f lavfi -i \"") + source + "\" -r " + c.rate + " -frames:v " +
         std::to_string(frames);
}

// Has ffprobe decode the whole video stream and count its pictures, so the figure doesn't rest on
// any header. It returns -1 when the command fails and 0 when the output holds no number; the
// caller accepts neither.
int ffprobeCount(const std::string& file, TempDir& dir) {
  std::string out = dir.file("count.txt");
  std::string command = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                        "stream=nb_read_frames -of csv=p=0 \"" + file + "\" > \"" + out + "\"";
  if (decoder_test::run(command) != 0) return -1;
  std::vector<std::uint8_t> text = decoder_test::readFile(out);
  // The file's bytes have no terminating zero, so they go through a string first; atoi then stops
  // at the line end after the number.
  return std::atoi(std::string(text.begin(), text.end()).c_str());
}

// A case's name as a test name: letters and digits kept, everything else '_'.
std::string testName(const char* name) {
  std::string out;
  // The cast matters: isalnum is undefined for a negative char. "IP, no B" becomes "IP__no_B", and
  // names must still differ after this, since GoogleTest wants them unique within a suite.
  for (const char* p = name; *p; ++p) out += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return out;
}

// Peak signal-to-noise ratio of two 8-bit planes in dB. Only `a` has a stride; `b` is packed, with
// rows exactly `width` apart. A mean square error of 1 gives 48.1 dB, and the limits of 50, 38 and
// 33 dB stand for errors of about 0.65, 10 and 33.
double psnr(const std::uint8_t* a, int aStride, const std::uint8_t* b, int width, int height) {
  double sum = 0;
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) {
      double d = double(a[r * aStride + c]) - double(b[r * width + c]);
      sum += d * d;
    }
  double mse = sum / (double(width) * height);
  // Equal planes would divide by zero, so they count as 99 dB. That still ranks above the closest
  // unequal pair at these sizes: a single pel off by one in 352 x 288 gives 98.2 dB.
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Decodes `file` and compares each picture's luminance with ffmpeg's (decoded with
// `ffmpegOptions`), through our fast or our standard reconstruction; for the standard one the
// picture's figure is its worst plane's.
void compareWithFfmpeg(const std::string& file, const std::string& label, int width, int height,
                       double minMean, double minWorst, TempDir& dir, bool standard = false,
                       const std::string& ffmpegOptions = "") {
  // ffprobe's count sets the expected size of the raw file, the picture count the reader must
  // report and the number of pictures decoded below. It must be positive, as the mean divides by
  // it.
  int expected = ffprobeCount(file, dir);
  ASSERT_GT(expected, 0) << label;

  std::string raw = dir.file("ffmpeg.yuv");
  // ffmpegOptions stands before -i, so it applies to ffmpeg's decoder. With passthrough ffmpeg
  // neither repeats nor drops pictures to fit a rate, which keeps picture n of the raw file the
  // n-th one decoded.
  ASSERT_EQ(decoder_test::run("ffmpeg -v error -y -threads 1 " + ffmpegOptions + " -i \"" + file +
                              "\" -vsync passthrough -f rawvideo -pix_fmt yuv420p \"" + raw + "\""),
            0);
  std::vector<std::uint8_t> reference = decoder_test::readFile(raw);
  const std::size_t lumaBytes = std::size_t(width) * height;
  // Chrominance sizes round up for odd dimensions. At 350 x 226 a picture takes 79,100 + 2 x
  // 19,775 = 118,650 bytes.
  const std::size_t chromaBytes = std::size_t((width + 1) / 2) * ((height + 1) / 2);
  const std::size_t ffFrame = lumaBytes + 2 * chromaBytes;
  // An exact size is needed before the loop indexes the file by ffFrame * n; a different picture
  // size or count would shift or overrun the comparison.
  ASSERT_EQ(reference.size(), ffFrame * expected) << label;

  // The reader checks the stream's count and dimensions on its own and is closed again; the
  // decoder below works from a separate handle.
  MpegReader reader{};
  ReaderFileInfo info{};
  ASSERT_EQ(readerOpen(&reader, file.c_str(), &info), 1) << label;
  EXPECT_EQ(reader.video.pictureCount, expected) << label;
  EXPECT_EQ(reader.video.width, width);
  EXPECT_EQ(reader.video.height, height);
  ASSERT_EQ(readerClose(&reader), 1);

  platform::FileHandle f = platform::fileOpenRead(file.c_str());
  ASSERT_NE(f, platform::kNoFile);
  VideoDecoder* d = createVideoDecoder(kInputBufferBytes, f);
  ASSERT_NE(d, nullptr) << label;
  // Chosen before the first picture is decoded, so the whole chain of references goes through one
  // kind of reconstruction.
  d->standard = standard;
  double total = 0, worst = 99;
  int worstIndex = -1;
  for (int n = 0; n < expected; ++n) {
    ASSERT_EQ(decodeNextPicture(d), kOk) << label << " picture " << n;
    // outputCount must read 0 after the first call, 1 after the second and so on. This ties each
    // decoded picture to the same place in ffmpeg's output, which is in display order.
    ASSERT_EQ(d->outputCount, n);
    const std::uint8_t* theirs = reference.data() + ffFrame * n;
    // Our rows lie storeMbWidth * 16 bytes apart, whole macroblocks, while ffmpeg's are packed.
    // Comparing only width x height leaves out the padding of a size such as 350 x 226.
    double p = psnr(d->currentStore->lumaPlane, d->storeMbWidth * 16, theirs, width, height);
    if (standard) {
      // Every plane: the chrominance has its own vectors and rounding.
      const int cw = (width + 1) / 2, chh = (height + 1) / 2;
      // The raw file holds luminance, then Cb, then Cr for each picture, hence the offsets. Taking
      // the minimum keeps a good luminance figure from hiding a poor chrominance one.
      p = std::min(p, psnr(d->currentStore->cbPlane, d->storeMbWidth * 8, theirs + lumaBytes, cw, chh));
      p = std::min(p, psnr(d->currentStore->crPlane, d->storeMbWidth * 8,
                           theirs + lumaBytes + chromaBytes, cw, chh));
    }
    total += p;
    if (std::getenv("M1_PEER_VERBOSE")) std::printf("  picture %d: %.2f dB\n", n, p);
    // Strictly less, so the first of several equally bad pictures is named. If every picture is
    // identical to ffmpeg's, the worst stays 99 and the index stays -1.
    if (p < worst) {
      worst = p;
      worstIndex = n;
    }
  }
  // The decoder was created on this handle, so it goes first and the handle is closed after it.
  destroyVideoDecoder(d);
  platform::fileClose(f);
  double mean = total / expected;
  std::printf("[ peer ] %-28s %-8s %3d pictures  mean %6.2f dB  worst %6.2f dB (picture %d)\n",
              label.c_str(), standard ? "standard" : "fast", expected, mean, worst, worstIndex);
  // Both limits are expectations, not assertions, so one run reports a poor mean and a poor single
  // picture together.
  EXPECT_GE(mean, minMean) << label;
  EXPECT_GE(worst, minWorst) << label;
}

// Intra-only pictures differ from ffmpeg's only by the decoder's even rounding of coefficients;
// with prediction its half-pel rounding and whole-pel bidirectional prediction cost more, and
// the difference grows along a group's chain of references.
const PeerCase kCases[] = {
    {"intra only", 352, 240, "25", "testsrc2=size=SIZE", "-g 1 -q:v 3", false, 50, 50},
    {"IP, no B", 352, 240, "25", "testsrc2=size=SIZE", "-bf 0 -g 12 -q:v 4", false, 38, 33},
    {"IBBP gop 12", 352, 240, "25", "testsrc2=size=SIZE", "-bf 2 -g 12 -q:v 4", false, 38, 33},
    {"IBBBP gop 30", 352, 240, "25", "testsrc2=size=SIZE", "-bf 3 -g 30 -q:v 5", false, 38, 33},
    {"fast motion", 352, 240, "25",
     "testsrc2=size=720x576,crop=w=352:h=240:x='mod(n*29,360)':y='mod(n*19,330)'",
     "-bf 2 -g 12 -q:v 4 -me_range 64", false, 38, 30},
    {"4 slices", 352, 240, "25", "testsrc2=size=SIZE", "-bf 2 -g 12 -q:v 4 -slices 4", false, 38, 33},
    {"custom matrices", 352, 240, "25", "testsrc2=size=SIZE",
     "-bf 2 -g 12 -q:v 4 -intra_matrix "
     "8,16,18,20,24,26,28,30,16,16,20,22,26,28,30,32,18,20,22,24,28,30,32,34,20,22,24,26,30,32,"
     "34,36,24,26,28,30,32,34,36,38,26,28,30,32,34,36,38,40,28,30,32,34,36,38,40,42,30,32,34,36,"
     "38,40,42,44 -inter_matrix "
     "16,17,18,19,20,21,22,23,17,18,19,20,21,22,23,24,18,19,20,21,22,23,24,25,19,20,21,22,23,24,"
     "25,26,20,21,22,23,24,25,26,27,21,22,23,24,25,26,27,28,22,23,24,25,26,27,28,29,23,24,25,26,"
     "27,28,29,30",
     false, 38, 33},
    {"29.97 system stream", 352, 240, "30000/1001", "testsrc2=size=SIZE", "-bf 2 -g 15 -q:v 4",
     true, 38, 33},
    {"25 system stream", 352, 288, "25", "testsrc2=size=SIZE", "-bf 2 -g 12 -b:v 1500k", true, 38, 33},
    {"odd size 350x226", 350, 226, "25", "testsrc2=size=SIZE", "-bf 2 -g 12 -q:v 4", false, 38, 33},
};

class VideoPeer : public ::testing::TestWithParam<PeerCase> {};

// Encodes 60 pictures with ffmpeg, then compares our fast reconstruction, the default of
// compareWithFfmpeg, with ffmpeg's default decode.
TEST_P(VideoPeer, MatchesFfmpegDecode) {
  // Both tools are needed: ffmpeg makes and decodes the stream, ffprobe counts its pictures.
  if (!decoder_test::haveTool("ffmpeg") || !decoder_test::haveTool("ffprobe"))
    GTEST_SKIP() << "ffmpeg is not installed";
  const PeerCase& c = GetParam();
  TempDir dir;
  std::string file = dir.file(c.system ? "stream.mpg" : "stream.m1v");
  std::string command = "ffmpeg -v error -y " + ffmpegSource(c, 60) + " -c:v mpeg1video " +
                        c.options + (c.system ? " -f mpeg " : " -f mpeg1video ") + "\"" + file +
                        "\"";
  ASSERT_EQ(decoder_test::run(command), 0) << command;
  compareWithFfmpeg(file, c.name, c.width, c.height, c.minMean, c.minWorst, dir);
}

INSTANTIATE_TEST_SUITE_P(Streams, VideoPeer, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return testName(info.param.name); });

// The standard reconstruction against ffmpeg's decode with its accurate integer transform: the
// pictures differ only where the two inverse transforms round a value differently, so they stay
// close along every chain of predictions, sub-pixel vectors and B pictures included.
struct StandardCase {
  // Also the test's name, once testName has replaced the spaces.
  const char* name;
  const char* source;   // lavfi source and filters at 352 x 288, 25 Hz
  const char* options;  // ffmpeg's mpeg1video options, or "mpeg2enc ..." for mjpegtools
  const char* mplex;    // with mpeg2enc: mplex options for a system stream, or none
};

// The slow rotations give vectors of fractions of a pel: 0.002 radians a picture moves a point 176
// pels from the centre by about 0.35 pel. Sources here give their size themselves, with no SIZE to
// replace, and must end at 352 x 288.
const StandardCase kStandardCases[] = {
    {"intra only", "testsrc2=size=352x288", "-g 1 -q:v 3", nullptr},
    {"sub-pixel pan IBBP", "testsrc2=size=704x576,rotate=a='0.002*n',scale=352:288",
     "-bf 2 -g 12 -q:v 3", nullptr},
    {"sub-pixel pan IP", "mandelbrot=size=352x288,rotate=a='0.004*n'", "-bf 0 -g 18 -q:v 2",
     nullptr},
    {"fast motion IBBBP", "testsrc2=size=720x576,crop=w=352:h=288:x='mod(n*29,360)':y='mod(n*19,280)'",
     "-bf 3 -g 15 -q:v 4 -me_range 64", nullptr},
    {"custom matrices", "testsrc2=size=352x288",
     "-bf 2 -g 12 -q:v 4 -intra_matrix "
     "8,16,18,20,24,26,28,30,16,16,20,22,26,28,30,32,18,20,22,24,28,30,32,34,20,22,24,26,30,32,"
     "34,36,24,26,28,30,32,34,36,38,26,28,30,32,34,36,38,40,28,30,32,34,36,38,40,42,30,32,34,36,"
     "38,40,42,44 -inter_matrix "
     "16,17,18,19,20,21,22,23,17,18,19,20,21,22,23,24,18,19,20,21,22,23,24,25,19,20,21,22,23,24,"
     "25,26,20,21,22,23,24,25,26,27,21,22,23,24,25,26,27,28,22,23,24,25,26,27,28,29,23,24,25,26,"
     "27,28,29,30",
     nullptr},
    {"mpeg2enc generic", "testsrc2=size=704x576,rotate=a='0.002*n',scale=352:288",
     "mpeg2enc -f 0 -b 1150 -q 6", nullptr},
    {"mpeg2enc VCD mplex", "testsrc2=size=704x576,rotate=a='0.002*n',scale=352:288",
     "mpeg2enc -f 1", "-f 1"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the struct's namespace;
// otherwise a failure would print the struct's raw bytes.
void PrintTo(const StandardCase& c, std::ostream* os) { *os << c.name; }

class StandardPeer : public ::testing::TestWithParam<StandardCase> {};

// Makes 40 pictures with ffmpeg or mpeg2enc and holds the standard reconstruction to a mean of 50
// dB and a worst plane of 45 dB, whatever the case.
TEST_P(StandardPeer, MatchesFfmpegsAccurateDecode) {
  if (!decoder_test::haveTool("ffmpeg") || !decoder_test::haveTool("ffprobe"))
    GTEST_SKIP() << "ffmpeg is not installed";
  const StandardCase& c = GetParam();
  // Searching backwards from position 0 can match only there, so this tests for a prefix.
  const bool mjpeg = std::string(c.options).rfind("mpeg2enc", 0) == 0;
  if (mjpeg && (!decoder_test::haveTool("mpeg2enc") || (c.mplex && !decoder_test::haveTool("mplex"))))
    GTEST_SKIP() << "mjpegtools are not installed";
  TempDir dir;
  const std::string source = std::string("-f lavfi -i \"") + c.source + "\" -r 25 -frames:v 40";
  std::string file = dir.file(c.mplex ? "stream.mpg" : "stream.m1v");
  std::string command;
  if (mjpeg) {
    // With mplex the encoder writes an intermediate elementary stream and mplex writes `file`;
    // without it the encoder writes `file` directly.
    const std::string video = c.mplex ? dir.file("video.m1v") : file;
    // The options begin with the program's own name, so they follow the pipe as a complete
    // command. A pipeline's status is normally that of its last command, here mpeg2enc.
    command = "ffmpeg -v error -y " + source + " -pix_fmt yuv420p -f yuv4mpegpipe - | " +
              c.options + " -v 0 -o \"" + video + "\" > /dev/null 2>&1";
    // Joined with &&, so mplex runs only on a finished video stream and a failure of either
    // reaches the assertion below.
    if (c.mplex)
      command += " && mplex -v 0 " + std::string(c.mplex) + " -o \"" + file + "\" \"" + video +
                 "\" > /dev/null 2>&1";
  } else {
    command = "ffmpeg -v error -y " + source + " -c:v mpeg1video -threads 1 " + c.options +
              " -f mpeg1video \"" + file + "\"";
  }
  ASSERT_EQ(decoder_test::run(command), 0) << command;
  compareWithFfmpeg(file, c.name, 352, 288, 50, 45, dir, true, "-idct simple");
}

INSTANTIATE_TEST_SUITE_P(Streams, StandardPeer, ::testing::ValuesIn(kStandardCases),
                         [](const auto& info) { return testName(info.param.name); });

}  // namespace

namespace {

// Turns the check round: a stream from our own encoder must decode alike here and in ffmpeg. The
// tools, the m1codec program and its encode-video command are each optional, and the test skips
// without them.
TEST(OwnEncoderPeer, OurStreamsDecodeLikeFfmpegDecodesThem) {
  if (!decoder_test::haveTool("ffmpeg") || !decoder_test::haveTool("ffprobe"))
    GTEST_SKIP() << "ffmpeg is not installed";
  std::string m1codec = std::string(M1_BIN_DIR) + "/m1codec";
  if (!std::filesystem::exists(m1codec)) GTEST_SKIP() << "m1codec is not built";
  TempDir dir;
  std::string source = dir.file("source.y4m"), stream = dir.file("own.m1v");
  ASSERT_EQ(decoder_test::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=352x240:rate=24 "
                              "-frames:v 48 -pix_fmt yuv420p \"" + source + "\""),
            0);
  // Any non-zero exit counts as the command being unavailable, so the test skips here instead of
  // failing.
  if (decoder_test::run("\"" + m1codec + "\" encode-video \"" + source + "\" \"" + stream +
                        "\" > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "m1codec encode-video is not available in this build";
  // The fast reconstruction again, with the 38 and 33 dB limits that most predicted streams above
  // have.
  compareWithFfmpeg(stream, "own encoder", 352, 240, 38, 33, dir);
}

}  // namespace
