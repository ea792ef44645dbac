// Importing what peers write: ffmpeg's system streams at every picture rate, Video CDs from
// ffmpeg and from mjpegtools, twolame's Layer II variants, and clips whose audio starts late or
// early. What `mpeg1host info` says is checked against ffprobe, what `mpeg1host import` writes
// against ffmpeg's decode and against the clip's own flash and click. Skipped without the tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/interop/tool_support.h"
#include "tools/hostkit/hostkit.h"

using interop::bin;
using interop::have;
using interop::run;
using interop::temp;

namespace {

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// One entry of one stream ("v:0", "a:0") as ffprobe gives it.
std::string probe(const std::string& file, const char* stream, const char* entry, bool count = false) {
  return trimmed(run(std::string("ffprobe -v error") + (count ? " -count_frames" : "") +
                         " -select_streams " + stream + " -show_entries stream=" + entry +
                         " -of csv=p=0 '" + file + "'",
                     nullptr, "2>/dev/null"));
}

double fraction(const std::string& text) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return std::atof(text.c_str());
  return std::atof(text.substr(0, slash).c_str()) / std::atof(text.substr(slash + 1).c_str());
}

// The value behind "key": inside the object "within" of a flat JSON text (the whole text when
// `within` is empty); numbers and strings without their quotes.
std::string jsonValue(const std::string& json, const std::string& within, const std::string& key) {
  size_t from = 0;
  if (!within.empty()) {
    from = json.find("\"" + within + "\": {");
    if (from == std::string::npos) return "";
  }
  const size_t at = json.find("\"" + key + "\": ", from);
  if (at == std::string::npos) return "";
  size_t v = at + key.size() + 4;
  if (json[v] == '"') return json.substr(v + 1, json.find('"', v + 1) - v - 1);
  const size_t end = json.find_first_of(",}", v);
  return json.substr(v, end - v);
}

double jsonNumber(const std::string& json, const std::string& within, const std::string& key) {
  return std::atof(jsonValue(json, within, key).c_str());
}

std::string info(const std::string& file) {
  int status = 0;
  std::string out = run(bin("mpeg1host") + " info '" + file + "' --json", &status, "2>/dev/null");
  EXPECT_EQ(status, 0) << out;
  return out;
}

std::vector<std::uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The samples of a 16-bit WAVE file, interleaved, and its channel count.
std::vector<std::int16_t> waveSamples(const std::string& path, int* channels = nullptr) {
  std::vector<std::uint8_t> b = readBytes(path);
  std::vector<std::int16_t> out;
  if (b.size() < 44) return out;
  if (channels) *channels = b[22];
  for (size_t i = 12; i + 8 <= b.size();) {
    const std::uint32_t size = b[i + 4] | (b[i + 5] << 8) | (b[i + 6] << 16) | (std::uint32_t{b[i + 7]} << 24);
    if (std::memcmp(&b[i], "data", 4) == 0) {
      for (size_t k = i + 8; k + 1 < b.size() && k < i + 8 + size; k += 2)
        out.push_back(static_cast<std::int16_t>(b[k] | (b[k + 1] << 8)));
      break;
    }
    i += 8 + size + (size & 1);
  }
  return out;
}

std::vector<std::int16_t> rawSamples(const std::string& path) {
  std::vector<std::uint8_t> b = readBytes(path);
  std::vector<std::int16_t> out(b.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::int16_t>(b[2 * i] | (b[2 * i + 1] << 8));
  return out;
}

// The Y4M's pictures' mean luma, and its header line.
std::vector<double> y4mLuma(const std::string& path, std::string* header = nullptr) {
  std::vector<std::uint8_t> y = readBytes(path);
  std::vector<double> means;
  const auto line = std::find(y.begin(), y.end(), '\n');
  if (line == y.end()) return means;
  const std::string head(y.begin(), line);
  if (header) *header = head;
  int w = 0, h = 0;
  for (size_t at = head.find(' '); at != std::string::npos; at = head.find(' ', at + 1)) {
    if (head[at + 1] == 'W') w = std::atoi(head.c_str() + at + 2);
    if (head[at + 1] == 'H') h = std::atoi(head.c_str() + at + 2);
  }
  const size_t frame = 6 + static_cast<size_t>(w) * h * 3 / 2;
  for (size_t at = static_cast<size_t>(line - y.begin()) + 1; w > 0 && at + frame <= y.size(); at += frame) {
    double sum = 0;
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) sum += y[at + 6 + i];
    means.push_back(sum / (static_cast<double>(w) * h));
  }
  return means;
}

int import(const std::string& file, const std::string& outputs) {
  int status = 0;
  run(bin("mpeg1host") + " import '" + file + "' " + outputs + " -y", &status, "2>/dev/null");
  return status;
}

// The bars every peer's system stream must meet: the rate and the Y4M's F field equal to
// ffprobe's r_frame_rate, durations and bit rates within 0.1 %, the start offset within 1 ms.
void checkAgainstFfprobe(const std::string& file) {
  SCOPED_TRACE(file);
  const std::string json = info(file);
  const std::string rate = probe(file, "v:0", "r_frame_rate");
  EXPECT_EQ(jsonValue(json, "videoStream", "rate"), rate);
  const double frames = std::atof(probe(file, "v:0", "nb_read_frames", true).c_str());
  EXPECT_NEAR(jsonNumber(json, "videoStream", "duration"), frames / fraction(rate),
              0.001 * frames / fraction(rate));
  const double videoRate = std::atof(probe(file, "v:0", "bit_rate").c_str());
  EXPECT_NEAR(jsonNumber(json, "videoStream", "declaredBitRate"), videoRate, 0.001 * videoRate);
  const double audioRate = std::atof(probe(file, "a:0", "bit_rate").c_str());
  EXPECT_NEAR(jsonNumber(json, "audioStream", "bitRate"), audioRate, 0.001 * audioRate);
  const double audioSeconds = std::atof(probe(file, "a:0", "duration").c_str());
  EXPECT_NEAR(jsonNumber(json, "audioStream", "duration"), audioSeconds, 0.001 * audioSeconds);
  const double offset = std::atof(probe(file, "a:0", "start_time").c_str()) -
                        std::atof(probe(file, "v:0", "start_time").c_str());
  ASSERT_FALSE(jsonValue(json, "", "startOffset").empty()) << json;
  EXPECT_NEAR(jsonNumber(json, "", "startOffset"), offset, 0.001);

  const std::string y4m = temp("peer_rate.y4m");
  ASSERT_EQ(import(file, "--y4m '" + y4m + "'"), 0);
  std::string header;
  const std::vector<double> pictures = y4mLuma(y4m, &header);
  std::string field = rate;
  field[field.find('/')] = ':';
  EXPECT_NE(header.find(" F" + field + " "), std::string::npos) << header;
  EXPECT_EQ(static_cast<double>(pictures.size()), frames);
}

class ImportPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have("ffmpeg") || !have("ffprobe")) GTEST_SKIP() << "ffmpeg or ffprobe is not installed";
  }
  // ffmpeg's output of `arguments` into a temporary file.
  std::string make(const std::string& name, const std::string& arguments) {
    const std::string path = temp(name);
    int status = 0;
    std::string log = run("ffmpeg -v error -y " + arguments + " '" + path + "'", &status);
    EXPECT_EQ(status, 0) << log;
    return path;
  }
};

TEST_F(ImportPeers, EveryPictureRateAgreesWithFfprobe) {
  for (const char* rate : {"24000/1001", "24", "25", "30000/1001", "30", "50", "60000/1001", "60"}) {
    SCOPED_TRACE(rate);
    const std::string file = make("rate.mpg", std::string("-f lavfi -i testsrc2=s=32x32:r=") + rate +
                                                  ":d=1 -f lavfi -i sine=d=1:sample_rate=44100 "
                                                  "-c:v mpeg1video -c:a mp2 -f mpeg");
    checkAgainstFfprobe(file);
  }
}

TEST_F(ImportPeers, VideoCdsFromFfmpegAndMjpegtools) {
  const std::string source = "-f lavfi -i testsrc2=s=352x288:r=25:d=1 -f lavfi -i sine=d=1:sample_rate=44100";
  checkAgainstFfprobe(make("vcd.mpg", source + " -target pal-vcd"));

  if (!have("mpeg2enc") || !have("mplex") || !have("twolame")) GTEST_SKIP() << "mjpegtools or twolame missing";
  const std::string y4m = temp("vcd_src.y4m"), wav = temp("vcd_src.wav"), m1v = temp("vcd.m1v"),
                    mp2 = temp("vcd.mp2"), mpg = temp("mplex.mpg");
  int status = 0;
  run("ffmpeg -v error -y -f lavfi -i testsrc2=s=352x288:r=25:d=1 -pix_fmt yuv420p '" + y4m + "'", &status);
  ASSERT_EQ(status, 0);
  run("ffmpeg -v error -y -f lavfi -i sine=d=1:sample_rate=44100 -ac 2 '" + wav + "'", &status);
  ASSERT_EQ(status, 0);
  run("mpeg2enc -f 1 -o '" + m1v + "' < '" + y4m + "'", &status, ">/dev/null 2>&1");
  ASSERT_EQ(status, 0);
  run("twolame --quiet -b 224 '" + wav + "' '" + mp2 + "'", &status, ">/dev/null 2>&1");
  ASSERT_EQ(status, 0);
  run("mplex -f 1 -o '" + mpg + "' '" + m1v + "' '" + mp2 + "'", &status, ">/dev/null 2>&1");
  ASSERT_EQ(status, 0);
  checkAgainstFfprobe(mpg);
  EXPECT_EQ(import(mpg, "--audio '" + temp("mplex.wav") + "'"), 0);
}

// twolame's variants, imported through the host, against ffmpeg's decode of the same file. ffmpeg
// may take a stream's first frames for junk: the two are compared from the frame where they
// agree best.
TEST_F(ImportPeers, TwolameVariantsImportLikeFfmpegDecodesThem) {
  if (!have("twolame")) GTEST_SKIP() << "twolame is not installed";
  const std::string mono = make("tl_src_mono.wav",
                                "-f lavfi -i \"aevalsrc=0.3*sin(2*PI*440*t)+0.1*sin(2*PI*5100*t):s=48000:d=2\"");
  const std::string stereo = make("tl_src.wav",
                               "-f lavfi -i \"aevalsrc=0.3*sin(2*PI*440*t)+0.1*sin(2*PI*5100*t)|"
                               "0.3*sin(2*PI*660*t)+0.05*(random(1)-0.5):s=48000:d=2\"");
  struct Case {
    const char* what;
    const char* options;
    int channels;
    bool crc;
  } cases[] = {
      {"CRC-protected stereo", "-p -m s -b 224", 2, true},
      {"joint stereo", "-m j -b 192", 2, false},
      {"dual channel", "-m d -b 256", 2, false},
      {"mono", "-m m -b 192", 1, false},  // from a one-channel source, below
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string mp2 = temp("tl.mp2"), ours = temp("tl.wav"), ref = temp("tl.raw");
    int status = 0;
    const std::string& wav = c.channels == 1 ? mono : stereo;
    run(std::string("twolame --quiet ") + c.options + " '" + wav + "' '" + mp2 + "'", &status, ">/dev/null 2>&1");
    ASSERT_EQ(status, 0);
    const std::string json = info(mp2);
    EXPECT_EQ(jsonValue(json, "", "container"), "audio elementary stream");
    EXPECT_EQ(jsonValue(json, "audioStream", "crc"), c.crc ? "true" : "false");
    EXPECT_EQ(jsonNumber(json, "audioStream", "channels"), c.channels);
    ASSERT_EQ(import(mp2, "--audio '" + ours + "'"), 0);
    run("ffmpeg -v error -y -i '" + mp2 + "' -f s16le -c:a pcm_s16le '" + ref + "'", &status);
    ASSERT_EQ(status, 0);
    const std::vector<std::int16_t> a = waveSamples(ours), b = rawSamples(ref);
    const size_t frame = 1152u * static_cast<size_t>(c.channels);
    double best = -1;
    for (size_t skip = 0; skip <= 4 && (skip + 2) * frame < a.size(); ++skip) {
      double signal = 0, noise = 0;
      // The frame behind the skipped ones starts from another synthesis history: left out.
      for (size_t i = frame; i < b.size() && i + skip * frame < a.size(); ++i) {
        const double r = b[i], e = r - a[i + skip * frame];
        signal += r * r;
        noise += e * e;
      }
      if (signal > 0) best = std::max(best, noise == 0 ? 200.0 : 10 * std::log10(signal / noise));
    }
    std::printf("[ peer     ] twolame %-22s SNR %.1f dB against ffmpeg's decode\n", c.what, best);
    EXPECT_GE(best, 60.0);
  }
}

TEST_F(ImportPeers, FfmpegDefaultMonoSystemStreamImportsWithItsAudio) {
  // ffmpeg's default bit rate for one channel, 384 kbit/s, is one the standard does not list.
  const std::string file = make("mono.mpg",
                                "-f lavfi -i testsrc2=s=32x32:r=25:d=1 -f lavfi -i sine=d=1:sample_rate=44100 "
                                "-c:v mpeg1video -c:a mp2 -ac 1 -f mpeg");
  const std::string json = info(file);
  EXPECT_EQ(jsonNumber(json, "audioStream", "bitRate"), 384000);
  EXPECT_EQ(jsonValue(json, "audioStream", "standardBitRate"), "false");
  const std::string y4m = temp("mono.y4m"), wav = temp("mono.wav");
  ASSERT_EQ(import(file, "--y4m '" + y4m + "' --audio '" + wav + "'"), 0);
  EXPECT_EQ(y4mLuma(y4m).size(), 25u);
  int channels = 0;
  EXPECT_GT(waveSamples(wav, &channels).size(), 40000u);
  EXPECT_EQ(channels, 1);
}

// A white picture and a click at the same presentation time, with the audio track starting 1 s
// after the video or 0.5 s before it: the imported WAVE starts at picture 0, so the click's
// sample lines up with the flash's picture.
TEST_F(ImportPeers, FlashAndClickStayAlignedWhenTheAudioStartsLateOrEarly) {
  struct Case {
    const char* what;
    int flashPicture;    // at 25 pictures/s
    const char* offset;  // of the audio input
    double click;        // in the audio input's own time
    double startOffset;  // what ffprobe's start times differ by, roughly
  } cases[] = {
      {"audio delayed by 1 s", 50, "1", 1.0, 1.0},
      {"audio starting 0.5 s early", 40, "-0.5", 2.1, -0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char clip[600];
    std::snprintf(clip, sizeof clip,
                  "-f lavfi -i \"color=c=black:s=32x32:r=25:d=3,drawbox=x=0:y=0:w=32:h=32:"
                  "color=white:t=fill:enable='eq(n\\,%d)'\" -itsoffset %s -f lavfi -i "
                  "\"aevalsrc='0.9*between(t\\,%.3f\\,%.3f)':s=44100:d=3.5\" -c:v mpeg1video "
                  "-c:a mp2 -f mpeg",
                  c.flashPicture, c.offset, c.click, c.click + 0.001);
    const std::string file = make("flash.mpg", clip);
    const std::string json = info(file);
    EXPECT_NEAR(jsonNumber(json, "", "startOffset"), c.startOffset, 0.02) << json;
    const std::string y4m = temp("flash.y4m"), wav = temp("flash.wav");
    ASSERT_EQ(import(file, "--y4m '" + y4m + "' --audio '" + wav + "'"), 0);
    const std::vector<double> luma = y4mLuma(y4m);
    size_t flash = 0;
    while (flash < luma.size() && luma[flash] < 128) ++flash;
    ASSERT_LT(flash, luma.size());
    EXPECT_EQ(flash, static_cast<size_t>(c.flashPicture));
    int channels = 0;
    const std::vector<std::int16_t> pcm = waveSamples(wav, &channels);
    ASSERT_GT(channels, 0);
    size_t loudest = 0;
    for (size_t i = 0; i < pcm.size(); i += static_cast<size_t>(channels))
      if (std::abs(pcm[i]) > std::abs(pcm[loudest])) loudest = i;
    const double clickSeconds = static_cast<double>(loudest / static_cast<size_t>(channels)) / 44100;
    std::printf("[ peer     ] %-28s click %.2f ms from its flash\n", c.what,
                (clickSeconds - flash / 25.0) * 1000);
    EXPECT_NEAR(clickSeconds, flash / 25.0, 0.005);
  }
}

// The whole-file import (op 1 through the callbacks) places the audio as the picture-by-picture
// import does: the same WAVE from both.
TEST_F(ImportPeers, BothImportPathsKeepTheSameSync) {
  const std::string file = make("late.mpg",
                                "-f lavfi -i testsrc2=s=32x32:r=25:d=1 -itsoffset 0.3 -f lavfi -i "
                                "sine=d=1:sample_rate=32000 -c:v mpeg1video -c:a mp2 -f mpeg");
  const std::string byPicture = temp("late_pictures.wav"), whole = temp("late_whole.wav");
  ASSERT_EQ(import(file, "--audio '" + byPicture + "' --y4m '" + temp("late.y4m") + "'"), 0);
  hostkit::Plugin module;
  ASSERT_TRUE(module.load(bin(hostkit::Plugin::fileName().c_str()))) << module.error();
  hostkit::Host host(module);
  host.audioOutputName = whole;
  HostRequest& r = host.request();
  r.fileName = file.c_str();
  r.callTable = host.callbacks();
  r.flags = REQ_IMPORT_AUDIO;
  host.useRowSink(true);
  ASSERT_EQ(host.call(OP_IMPORT), 1);
  const std::vector<std::int16_t> a = waveSamples(byPicture), b = waveSamples(whole);
  EXPECT_EQ(a, b);
  // 0.3 s later, less the 481 samples ffmpeg stamps its audio early by: silence in front.
  ASSERT_GT(a.size(), 9000u);
  for (size_t i = 0; i < 9000; ++i) ASSERT_EQ(a[i], 0) << i;
}

// Requests that can only be met in part: what can be written is, and the status says the rest.
TEST_F(ImportPeers, PartialRequestsAndCropsCountedFromTheTop) {
  const std::string file = make("noaudio.m1v", "-f lavfi -i testsrc2=s=64x48:r=25:d=0.4 -c:v mpeg1video -f mpeg1video");
  const std::string y4m = temp("partial.y4m"), wav = temp("partial.wav");
  std::remove(y4m.c_str());
  std::remove(wav.c_str());
  int status = 0;
  std::string log = run(bin("mpeg1host") + " import '" + file + "' --y4m '" + y4m + "' --audio '" + wav + "' -y", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(log.find("no audio in"), std::string::npos) << log;
  EXPECT_EQ(y4mLuma(y4m).size(), 10u);
  EXPECT_TRUE(readBytes(wav).empty());

  for (const char* crop : {"40,10,20,30", "10,30,20,10", "0,0,64,47", "-1,0,10,10", "0,0,63,48"}) {
    SCOPED_TRACE(crop);
    log = run(bin("mpeg1host") + " import '" + file + "' --bmp '" + temp("crop_bad") + "' --crop " + crop + " -y",
              &status);
    EXPECT_EQ(status, 1) << log;
    EXPECT_NE(log.find("--crop"), std::string::npos) << log;
  }

  // The top left 16 x 8 of picture 3 is the top left of the whole picture 3.
  ASSERT_EQ(import(file, "--bmp '" + temp("crop_whole") + "' --picture 3"), 0);
  ASSERT_EQ(import(file, "--bmp '" + temp("crop_part") + "' --picture 3 --crop 0,0,15,7"), 0);
  const std::vector<std::uint8_t> whole = readBytes(temp("crop_whole") + "/picture_00003.bmp");
  const std::vector<std::uint8_t> part = readBytes(temp("crop_part") + "/picture_00003.bmp");
  ASSERT_GE(whole.size(), 54u + 64 * 48 * 3);
  ASSERT_GE(part.size(), 54u + 16 * 8 * 3);
  // Both are bottom-up 24-bit BMPs: the part's last row is the whole's last (the top) row.
  for (int row = 0; row < 8; ++row) {
    const std::uint8_t* p = part.data() + 54 + static_cast<size_t>(7 - row) * 48;
    const std::uint8_t* w = whole.data() + 54 + static_cast<size_t>(47 - row) * 192;
    EXPECT_EQ(std::memcmp(p, w, 48), 0) << "row " << row << " from the top";
  }
}

TEST_F(ImportPeers, FpsOverridesTheDeclaredRateInTheY4m) {
  const std::string file = make("fps.m1v", "-f lavfi -i testsrc2=s=32x32:r=24000/1001:d=0.2 -c:v mpeg1video -f mpeg1video");
  const struct {
    const char* fps;
    int status;
    const char* field;
  } cases[] = {
      {"", 0, "F24000:1001"},       {"30000/1001", 0, "F30000:1001"}, {"30000:1001", 0, "F30000:1001"},
      {"29.97", 0, "F30000:1001"},  {"12.5", 0, "F25:2"},             {"50", 0, "F50:1"},
      {"0", 2, nullptr},            {"abc", 2, nullptr},              {"25/0", 2, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fps);
    const std::string y4m = temp("fps.y4m");
    std::remove(y4m.c_str());
    int status = 0;
    run(bin("mpeg1host") + " import '" + file + "' --y4m '" + y4m + "' -y" +
            (*c.fps ? std::string(" --fps ") + c.fps : std::string()),
        &status);
    EXPECT_EQ(status, c.status);
    if (!c.field) continue;
    std::string header;
    y4mLuma(y4m, &header);
    EXPECT_NE(header.find(std::string(" ") + c.field + " "), std::string::npos) << header;
  }
}

TEST_F(ImportPeers, FileNamesInJsonAreEscapedNotStripped) {
  const std::string source = make("plain.m1v", "-f lavfi -i testsrc2=s=32x32:r=25:d=0.2 -c:v mpeg1video -f mpeg1video");
  const std::string odd = temp("a \"quoted\"\\\ttab.m1v");
  std::ofstream(odd, std::ios::binary) << std::ifstream(source, std::ios::binary).rdbuf();
  const std::string json = info(odd);
  EXPECT_NE(json.find("a \\\"quoted\\\"\\\\\\ttab.m1v"), std::string::npos) << json;
  std::remove(odd.c_str());
}

}  // namespace
