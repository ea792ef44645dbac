// Export timing through the plug-in, as a peer prober and decoder see it: the rate the stream
// declares, how long its video and audio last, where each starts, and whether a flash and the
// click recorded with it come out together.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/interop/tool_support.h"

using interop::bin;
using interop::run;
using interop::temp;

namespace {

// The rate stays a fraction so that 30000/1001 reaches the Y4M header and --fps exactly;
// perSecond() is a rounded double for arithmetic, and text() is also the form in which ffprobe
// prints rates.
struct Rate {
  int num, den;
  double perSecond() const { return static_cast<double>(num) / den; }
  std::string text() const { return std::to_string(num) + "/" + std::to_string(den); }
};

// Low byte first, as WAVE files store numbers. The masks let negative samples through in two's
// complement: -2 becomes FE FF.
void put16(std::FILE* f, int v) {
  std::fputc(v & 0xFF, f);
  std::fputc((v >> 8) & 0xFF, f);
}
void put32(std::FILE* f, std::uint32_t v) {
  put16(f, static_cast<int>(v & 0xFFFF));
  put16(f, static_cast<int>(v >> 16));
}

// Black frames of w x h, white at the frames listed. The F field carries the rate.
void writeY4m(const std::string& path, int w, int h, Rate rate, int frames,
              const std::vector<int>& flashes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // ASSERT_NE needs a function that returns void, and on failure it leaves this helper only: the
  // calling test carries on.
  ASSERT_NE(f, nullptr);
  std::fprintf(f, "YUV4MPEG2 W%d H%d F%d:%d Ip A1:1 C420jpeg XCOLORRANGE=FULL\n", w, h, rate.num,
               rate.den);
  // Both chroma planes in one block: in 4:2:0 each is a quarter of the luma, so 32x32 has 1024
  // luma bytes and 512 here. This needs even sizes. 128 is colourless.
  const std::string chroma(static_cast<size_t>(w * h / 2), static_cast<char>(128));
  const std::string black(static_cast<size_t>(w * h), static_cast<char>(0));
  const std::string white(static_cast<size_t>(w * h), static_cast<char>(255));
  // The list must be ascending without repeats, because only the entry at next is compared. With
  // {30, 10}, frame 10 stays black: it has passed by the time 30 is ticked off.
  size_t next = 0;
  for (int i = 0; i < frames; ++i) {
    const bool flash = next < flashes.size() && flashes[next] == i;
    if (flash) ++next;
    std::fputs("FRAME\n", f);
    std::fwrite(flash ? white.data() : black.data(), 1, black.size(), f);
    std::fwrite(chroma.data(), 1, chroma.size(), f);
  }
  std::fclose(f);
}

// 16-bit PCM of `seconds`: a quiet tone throughout (tone) or silence, and a loud 10 ms burst of
// 1 kHz starting at each of `clicks` (in seconds).
void writeWave(const std::string& path, int sampleRate, int channels, double seconds, bool tone,
               const std::vector<double>& clicks) {
  const auto samples = static_cast<std::uint32_t>(std::lround(seconds * sampleRate));
  std::vector<std::int16_t> pcm(samples, 0);
  // The peak of 1000 stays under the 5000 at which clickTimes() takes sound for a click. Without
  // tone the loop ends at once and the samples stay zero.
  for (std::uint32_t i = 0; i < samples && tone; ++i)
    pcm[i] = static_cast<std::int16_t>(1000 * std::sin(2 * M_PI * 440.0 * i / sampleRate));
  for (double c : clicks) {
    const auto start = static_cast<std::uint32_t>(std::lround(c * sampleRate));
    // 10 ms is 441 samples at 44100 Hz. The second condition cuts short a click near the end,
    // which would otherwise write past pcm. The sine passes 5000 by its third sample there, so a
    // click is found almost at its start.
    for (int s = 0; s < sampleRate / 100 && start + s < samples; ++s)
      pcm[start + s] = static_cast<std::int16_t>(20000 * std::sin(2 * M_PI * 1000.0 * s / sampleRate));
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  const std::uint32_t bytes = samples * 2u * static_cast<std::uint32_t>(channels);
  std::fputs("RIFF", f);
  // The RIFF size counts what follows it: 4 bytes for WAVE, 24 for the format chunk and 8 for the
  // head of the data chunk make 36, then the samples.
  put32(f, 36 + bytes);
  std::fputs("WAVEfmt ", f);
  put32(f, 16);
  put16(f, 1);
  put16(f, channels);
  put32(f, static_cast<std::uint32_t>(sampleRate));
  put32(f, static_cast<std::uint32_t>(sampleRate * 2 * channels));
  put16(f, 2 * channels);
  put16(f, 16);
  std::fputs("data", f);
  put32(f, bytes);
  for (std::int16_t v : pcm)
    for (int c = 0; c < channels; ++c) put16(f, v);
  std::fclose(f);
}

// What ffprobe says of a system stream with its default probe size.
struct Probed {
  std::map<std::string, std::map<std::string, std::string>> streams;  // by codec type
  std::string log;
  // NAN for a missing stream or field makes EXPECT_EQ and EXPECT_NEAR fail, so a stream that did
  // not come out cannot pass for one that starts at 0.
  double number(const char* type, const char* key) const {
    auto s = streams.find(type);
    if (s == streams.end()) return NAN;
    auto v = s->second.find(key);
    return v == s->second.end() ? NAN : std::atof(v->second.c_str());
  }
  std::string text(const char* type, const char* key) const {
    auto s = streams.find(type);
    if (s == streams.end()) return "";
    auto v = s->second.find(key);
    return v == s->second.end() ? "" : v->second;
  }
};

// ffprobe's warnings and the fields arrive in one text, so a caller can search log for complaints.
// countFrames has the video decoded to the end, and nb_read_frames is a number only then.
Probed probe(const std::string& file, bool countFrames = false) {
  Probed p;
  p.log = run(std::string("ffprobe -v warning ") + (countFrames ? "-count_frames " : "") +
              "-show_entries stream=codec_type,r_frame_rate,start_time,duration,sample_rate,"
              "channels,nb_read_frames -of default=nw=1 '" + file + "'", nullptr, "2>&1");
  std::istringstream in(p.log);
  std::string line, type;
  std::map<std::string, std::string> fields;
  // With nw=1 no line marks where a stream begins or ends, so codec_type, which comes before the
  // other fields asked for, closes the stream before it. Fields that precede the first codec_type
  // belong to no type and are dropped.
  auto flush = [&] {
    if (!type.empty()) p.streams[type] = fields;
    fields.clear();
    type.clear();
  };
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "codec_type") {
      flush();
      type = value;
    }
    fields[key] = value;
  }
  // The last stream has no codec_type after it that would store it.
  flush();
  return p;
}

std::string exportClip(const std::string& name, const std::string& y4m, const std::string& wav,
                       const std::string& extra) {
  const std::string out = temp(name + ".mpg");
  int status = 0;
  const std::string log = run(bin("mpeg1host") + " export -y '" + out + "' --y4m '" + y4m +
                                  "' --audio '" + wav + "' --quality 1 --motion 1 " + extra,
                              &status);
  // ASSERT_EQ cannot be used in a function that returns a value, so a failed export is recorded
  // here and the path is returned all the same.
  EXPECT_EQ(status, 0) << log;
  return out;
}

// The times of the flashes as decoded: the first frame of each run of bright frames.
std::vector<double> flashTimes(const std::string& mpg) {
  // The movie source decodes the file inside a filter graph and signalstats measures each frame,
  // so a line holds a frame's time and its mean luma. The double quotes are for the shell, the
  // single ones for the graph.
  const std::string out = run("ffprobe -v error -f lavfi -i \"movie='" + mpg +
                                  "',signalstats\" -show_entries "
                                  "frame=pts_time:frame_tags=lavfi.signalstats.YAVG -of csv=p=0",
                              nullptr, "2>/dev/null");
  std::vector<double> times;
  std::istringstream in(out);
  std::string line;
  bool bright = false;
  while (std::getline(in, line)) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    const double t = std::atof(line.c_str()), y = std::atof(line.c_str() + comma + 1);
    // Only a step from dark to bright counts. At 15 frames a second coded as 30, a flash comes out
    // as two bright pictures but gives one time, that of the first.
    if (y > 128 && !bright) times.push_back(t);
    bright = y > 128;
  }
  return times;
}

// The times of the clicks as decoded: where the sound first gets loud, after the audio stream's
// start time (the decoder's first sample).
std::vector<double> clickTimes(const std::string& mpg, int sampleRate, double audioStart) {
  // Mixed down to one channel and not resampled, so i / sampleRate is in seconds, provided
  // sampleRate is the stream's own.
  const std::string pcm = run("ffmpeg -v error -i '" + mpg + "' -map 0:a -ac 1 -f s16le -",
                              nullptr, "2>/dev/null");
  std::vector<double> times;
  const size_t n = pcm.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    // Without the casts to uint8_t a low byte of 80 hex or more could be sign-extended over the
    // high byte. The outer cast restores the sign: FE FF gives -2.
    const auto v = static_cast<std::int16_t>(static_cast<std::uint8_t>(pcm[2 * i]) |
                                             static_cast<std::uint8_t>(pcm[2 * i + 1]) << 8);
    if (std::abs(v) > 5000) {
      times.push_back(audioStart + static_cast<double>(i) / sampleRate);
      // Jumping 0.2 s ahead, 8820 samples at 44100 Hz, passes the rest of the burst so that it
      // counts once. Clicks must lie further apart than that.
      i += static_cast<size_t>(sampleRate / 5);
    }
  }
  return times;
}

class ExportTiming : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test's body from running, so a machine without the tools reports
  // these tests as skipped, not failed.
  void SetUp() override {
    if (!interop::have("ffmpeg") || !interop::have("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
  }
};

}  // namespace

// The table holds the eight picture rates of MPEG-1 and four it lacks: 15, 12 and 10 must come out
// as 30, 24 and 30 with pictures repeated, and 100 as 50 with pictures dropped. Three sample rates
// each make 36 exports.
TEST_F(ExportTiming, EveryRateAndSampleRateStartsTogetherAndLastsAsLong) {
  struct Case {
    Rate host;
    const char* declared;  // as ffprobe shows the stream's rate
    Rate coded;            // the pictures coded per second
  } cases[] = {
      {{15, 1}, "30/1", {30, 1}},
      {{24000, 1001}, "24000/1001", {24000, 1001}},
      {{24, 1}, "24/1", {24, 1}},
      {{25, 1}, "25/1", {25, 1}},
      {{30000, 1001}, "30000/1001", {30000, 1001}},
      {{30, 1}, "30/1", {30, 1}},
      {{50, 1}, "50/1", {50, 1}},
      {{60000, 1001}, "60000/1001", {60000, 1001}},
      {{60, 1}, "60/1", {60, 1}},
      {{100, 1}, "50/1", {50, 1}},
      {{12, 1}, "24/1", {24, 1}},
      {{10, 1}, "30/1", {30, 1}},
  };
  const int sampleRates[] = {32000, 44100, 48000};
  int n = 0;
  for (const Case& c : cases) {
    // A whole number of frames near two seconds, then the time those frames really last:
    // 24000/1001 gives 48 frames and 2.002 s. The sound is made to that length, so both are equal
    // before the export.
    const int frames = static_cast<int>(std::lround(2.0 * c.host.perSecond()));
    const double seconds = frames / c.host.perSecond();
    const std::string y4m = temp("rate" + std::to_string(n) + ".y4m");
    writeY4m(y4m, 32, 32, c.host, frames, {});
    for (int sampleRate : sampleRates) {
      // n has already moved on when the choices below are made: rate0 runs with n at 1. Multiples
      // of 3 fall on the 48000 Hz clip of each rate, so --fps is tried at every rate, by turns
      // with and without --object.
      const std::string name = "rate" + std::to_string(n++);
      // Half through the export object, half through ops 2 and 7; the rate from the Y4M's F
      // field or from --fps, alike.
      const bool object = n % 2 == 0;
      const std::string extra = std::string(object ? "--object " : "") +
                                (n % 3 == 0 ? "--fps " + c.host.text() : std::string());
      SCOPED_TRACE(name + " at " + c.host.text() + ", " + std::to_string(sampleRate) + " Hz" +
                   (object ? ", object" : ""));
      const std::string wav = temp(name + ".wav");
      writeWave(wav, sampleRate, 2, seconds, true, {});
      const std::string mpg = exportClip(name, y4m, wav, extra);
      const Probed p = probe(mpg, true);
      EXPECT_EQ(p.log.find("Could not find codec parameters"), std::string::npos) << p.log;
      EXPECT_EQ(p.text("video", "r_frame_rate"), c.declared);
      EXPECT_EQ(p.number("audio", "sample_rate"), sampleRate);
      EXPECT_NEAR(p.number("audio", "start_time"), p.number("video", "start_time"), 0.001);
      // The tolerances below: sound is coded in whole frames of 1152 samples, 36 ms at 32000 Hz,
      // so its length can differ from the video's by about one of these.
      const double picture = 1.0 / c.coded.perSecond(), audioFrame = 1152.0 / sampleRate;
      // The pictures coded: the host's frames, repeated or dropped to the declared rate.
      const int pictures = static_cast<int>(std::ceil(frames * c.coded.perSecond() / c.host.perSecond() - 1e-9));
      // 30 frames at 15 give 60 pictures at 30, and 200 at 100 give 100 at 50. Taking off 1e-9
      // before rounding up keeps noise in the division from adding a picture.
      EXPECT_EQ(p.number("video", "nb_read_frames"), pictures);
      // The video lasts as long as the host's frames, and the audio as long as the video.
      EXPECT_NEAR(p.number("video", "duration"), seconds, picture + 1e-3);
      EXPECT_NEAR(p.number("audio", "duration"), p.number("video", "duration"), picture + audioFrame);
      std::remove(wav.c_str());
      std::remove(mpg.c_str());
    }
    std::remove(y4m.c_str());
  }
}

TEST_F(ExportTiming, FlashAndClickComeOutTogether) {
  struct Case {
    Rate rate;
    int sampleRate;
    bool object;
  } cases[] = {
      {{24, 1}, 44100, false}, {{25, 1}, 48000, true},  {{30000, 1001}, 32000, false},
      {{30, 1}, 44100, true},  {{60, 1}, 48000, false}, {{15, 1}, 44100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate.text() + (c.object ? ", object" : ""));
    const int frames = static_cast<int>(std::lround(3.0 * c.rate.perSecond()));
    // One flash near the start, one near the end; each click is at its flash's own time.
    const std::vector<int> flashes = {static_cast<int>(c.rate.perSecond()),
                                      static_cast<int>(2 * c.rate.perSecond())};
    std::vector<double> clicks;
    // The time comes from the frame's index, not from whole seconds: at 30000/1001 the first flash
    // is frame 29, at 0.968 s.
    for (int f : flashes) clicks.push_back(f / c.rate.perSecond());
    const std::string y4m = temp("flash.y4m"), wav = temp("flash.wav");
    writeY4m(y4m, 32, 32, c.rate, frames, flashes);
    writeWave(wav, c.sampleRate, 1, frames / c.rate.perSecond(), false, clicks);
    const std::string mpg = exportClip("flash", y4m, wav, c.object ? "--object" : "");
    const Probed p = probe(mpg);
    const std::vector<double> seen = flashTimes(mpg);
    // The audio's start time puts the clicks on the same clock as the flashes' time stamps, so the
    // probe has to come first.
    const std::vector<double> heard = clickTimes(mpg, c.sampleRate, p.number("audio", "start_time"));
    // The indexing below needs two of each. A lost flash, or a click heard twice, ends the test
    // here.
    ASSERT_EQ(seen.size(), 2u);
    ASSERT_EQ(heard.size(), 2u);
    for (int i = 0; i < 2; ++i) EXPECT_NEAR(heard[i], seen[i], 0.005) << i;
    // And where the host put them, from the first picture.
    EXPECT_NEAR(seen[1] - seen[0], clicks[1] - clicks[0], 0.001);
  }
}

TEST_F(ExportTiming, TenMinutesAtNtscRateKeepTheClickOnItsFlash) {
#ifndef NDEBUG
  GTEST_SKIP() << "a ten-minute export: optimised builds only";
#endif
  const Rate rate{30000, 1001};
  const int frames = 17982;  // ten minutes
  // These fall at 1.001 s and 597.997 s, far enough apart for drift to show: a rate taken as 30
  // would put the second at 597.4 s, 0.6 s out against a tolerance of 5 ms.
  const std::vector<int> flashes = {30, frames - 60};
  std::vector<double> clicks;
  for (int f : flashes) clicks.push_back(f / rate.perSecond());
  const std::string y4m = temp("long.y4m"), wav = temp("long.wav");
  writeY4m(y4m, 32, 32, rate, frames, flashes);
  writeWave(wav, 32000, 1, frames / rate.perSecond(), false, clicks);
  const std::string mpg = exportClip("long", y4m, wav, "");
  // The sources take about 28 and 38 MB, so they go as soon as the export has read them.
  std::remove(y4m.c_str());
  std::remove(wav.c_str());
  const Probed p = probe(mpg);
  EXPECT_EQ(p.log.find("Could not find codec parameters"), std::string::npos) << p.log;
  EXPECT_EQ(p.text("video", "r_frame_rate"), "30000/1001");
  EXPECT_NEAR(p.number("audio", "start_time"), p.number("video", "start_time"), 0.001);
  const std::vector<double> seen = flashTimes(mpg);
  const std::vector<double> heard = clickTimes(mpg, 32000, p.number("audio", "start_time"));
  ASSERT_EQ(seen.size(), 2u);
  ASSERT_EQ(heard.size(), 2u);
  for (int i = 0; i < 2; ++i) EXPECT_NEAR(heard[i], seen[i], 0.005) << i;
  EXPECT_NEAR(seen[1] - seen[0], clicks[1] - clicks[0], 0.001);
  std::remove(mpg.c_str());
}

TEST_F(ExportTiming, FrameRateFromTheY4mOrAsTyped) {
  const std::string y4m = temp("typed.y4m"), wav = temp("typed.wav");
  // The file declares 30000/1001, so the case without --fps shows its own rate, and 30, 23.976 and
  // 25 show that a typed rate wins. 29.97 and 23.976 must become the exact fractions.
  writeY4m(y4m, 32, 32, {30000, 1001}, 30, {});
  writeWave(wav, 44100, 2, 1.0, true, {});
  const struct {
    const char* fps;
    const char* declared;
  } cases[] = {{"", "30000/1001"}, {"--fps 29.97", "30000/1001"}, {"--fps 30000/1001", "30000/1001"},
               {"--fps 30", "30/1"},  {"--fps 23.976", "24000/1001"}, {"--fps 25", "25/1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fps);
    const std::string mpg = exportClip("typed", y4m, wav, c.fps);
    EXPECT_EQ(probe(mpg).text("video", "r_frame_rate"), c.declared);
    std::remove(mpg.c_str());
  }
  // Zero, a word, a zero denominator, too high a rate and a decimal comma. The message must name
  // --fps, so that a failure for some other reason does not pass.
  for (const char* bad : {"0", "abc", "30/0", "2000", "29,97"}) {
    int status = 0;
    const std::string log = run(bin("mpeg1host") + " export -y '" + temp("bad.mpg") + "' --y4m '" +
                                    y4m + "' --audio '" + wav + "' --fps " + bad,
                                &status);
    EXPECT_NE(status, 0) << bad << ": " << log;
    EXPECT_NE(log.find("--fps"), std::string::npos) << log;
  }
  std::remove(y4m.c_str());
  std::remove(wav.c_str());
}
