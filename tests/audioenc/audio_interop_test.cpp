// Round trips through peer decoders: our Layer II streams must decode without a complaint, with
// the frame count we wrote, and sound like what went in. Each test skips itself when its tool is
// not installed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "audioenc/audio_encoder.h"
#include "wave_fixture.h"

namespace mpeg1::audioenc {
namespace {

using m1test::Bytes;

bool haveTool(const char* probe) {
#if defined(_WIN32)
  (void)probe;
  return false;
#else
  return std::system((std::string(probe) + " >/dev/null 2>&1").c_str()) == 0;
#endif
}

bool haveFfmpeg() {
  static const bool yes = haveTool("ffmpeg -version") && haveTool("ffprobe -version");
  return yes;
}
bool haveMpg123() {
  static const bool yes = haveTool("mpg123 --version");
  return yes;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

struct Decoded {
  bool ran = false;
  std::string errors;             // what the decoder said on its error stream
  std::vector<std::int16_t> pcm;  // interleaved
};

Decoded decode(const std::string& stream, bool withFfmpeg) {
  const std::string raw = stream + (withFfmpeg ? ".ff.raw" : ".mpg123.raw");
  const std::string err = stream + ".err";
  const std::string command =
      withFfmpeg ? "ffmpeg -nostdin -v error -y -i " + quoted(stream) +
                       " -f s16le -acodec pcm_s16le " + quoted(raw) + " 2>" + quoted(err)
                 : "mpg123 -q -s " + quoted(stream) + " >" + quoted(raw) + " 2>" + quoted(err);
  Decoded d;
  d.ran = std::system(command.c_str()) == 0;
  const Bytes e = m1test::readFile(err);
  d.errors.assign(e.begin(), e.end());
  const Bytes b = m1test::readFile(raw);
  d.pcm.resize(b.size() / 2);
  for (std::size_t i = 0; i < d.pcm.size(); ++i)
    d.pcm[i] = static_cast<std::int16_t>(b[2 * i] | b[2 * i + 1] << 8);
  return d;
}

int ffprobeFrames(const std::string& stream) {
  const std::string out = stream + ".frames";
  const std::string command =
      "ffprobe -v error -count_frames -select_streams a:0 -show_entries "
      "stream=nb_read_frames -of csv=p=0 " +
      quoted(stream) + " >" + quoted(out) + " 2>&1";
  if (std::system(command.c_str()) != 0) return -1;
  const Bytes b = m1test::readFile(out);
  return std::atoi(std::string(b.begin(), b.end()).c_str());
}

// The samples of one channel as the encoder saw them (8-bit input brought to 16 bits).
std::vector<double> channelOf(const Bytes& pcm, unsigned channels, unsigned bits, unsigned c) {
  std::vector<double> out;
  const unsigned step = channels * bits / 8;
  for (std::size_t i = 0; i + step <= pcm.size(); i += step) {
    const std::size_t p = i + c * bits / 8;
    out.push_back(bits == 16 ? static_cast<std::int16_t>(pcm[p] | pcm[p + 1] << 8)
                             : (pcm[p] - 128) * 256.0);
  }
  return out;
}
std::vector<double> channelOf(const std::vector<std::int16_t>& pcm, unsigned channels, unsigned c) {
  std::vector<double> out;
  for (std::size_t i = c; i < pcm.size(); i += channels) out.push_back(pcm[i]);
  return out;
}

double power(const std::vector<double>& x, std::size_t from, std::size_t to) {
  double p = 0;
  for (std::size_t i = from; i < to; ++i) p += x[i] * x[i];
  return p / static_cast<double>(to - from);
}

// The delay of `out` against `in` that matches best over a stretch of the signal.
std::size_t codecDelay(const std::vector<double>& in, const std::vector<double>& out) {
  std::size_t best = 0;
  double bestError = -1;
  for (std::size_t d = 0; d < 1600; ++d) {
    double e = 0;
    for (std::size_t i = 4000; i < 8000; ++i) {
      const double diff = in[i] - out[i + d];
      e += diff * diff;
    }
    if (bestError < 0 || e < bestError) bestError = e, best = d;
  }
  return best;
}

double snrDb(const std::vector<double>& in, const std::vector<double>& out, std::size_t delay,
             std::size_t from, std::size_t to) {
  double signal = 0, noise = 0;
  for (std::size_t i = from; i < to; ++i) {
    signal += in[i] * in[i];
    noise += (in[i] - out[i + delay]) * (in[i] - out[i + delay]);
  }
  return 10 * std::log10(signal / noise);
}

struct Config {
  unsigned channels;
  unsigned bits;
  std::uint32_t rate;
  int level;
};

std::string nameOf(const Config& c) {
  return std::to_string(c.channels) + "ch-" + std::to_string(c.bits) + "bit-" +
         std::to_string(c.rate) + "-L" + std::to_string(c.level);
}

TEST(PeerDecoders, DecodeEveryConfiguration) {
  if (!haveFfmpeg() && !haveMpg123()) GTEST_SKIP() << "neither ffmpeg nor mpg123 is installed";
  for (unsigned channels : {1u, 2u})
    for (unsigned bits : {8u, 16u})
      for (std::uint32_t rate : {32000u, 44100u, 48000u})
        for (int level : {1, 4, 7}) {
          const Config c{channels, bits, rate, level};
          const std::string name = nameOf(c);
          SCOPED_TRACE(name);
          // A 440 Hz sine at -6 dBFS.
          const Bytes pcm = m1test::sineSamples(channels, rate, bits, 1.5, 440.0, 0.5);
          m1test::WaveShape shape;
          shape.channels = channels;
          shape.bits = bits;
          shape.sampleRate = rate;
          const std::string wav = m1test::tempName(name + ".wav");
          const std::string mp2 = m1test::tempName(name + ".mp2");
          m1test::writeFile(wav, m1test::makeWave(shape, pcm));
          AudioStreamInfo info{};
          info.level = static_cast<std::int16_t>(level);
          ASSERT_EQ(encodeAudioFile(wav.c_str(), mp2.c_str(), &info), kOk);
          const int frames = info.frameCount;
          ASSERT_EQ(frames, static_cast<int>((pcm.size() / (channels * bits / 8) + 1151) / 1152));

          for (bool ff : {true, false}) {
            if (ff ? !haveFfmpeg() : !haveMpg123()) continue;
            SCOPED_TRACE(ff ? "ffmpeg" : "mpg123");
            const Decoded d = decode(mp2, ff);
            EXPECT_TRUE(d.ran);
            EXPECT_EQ(d.errors, "");
            EXPECT_EQ(d.pcm.size(), static_cast<std::size_t>(frames) * 1152 * channels);
            if (ff) {
              EXPECT_EQ(ffprobeFrames(mp2), frames);
            }
            for (unsigned ch = 0; ch < channels; ++ch) {
              const std::vector<double> in = channelOf(pcm, channels, bits, ch);
              const std::vector<double> out = channelOf(d.pcm, channels, ch);
              ASSERT_GE(out.size(), in.size());
              const std::size_t delay = codecDelay(in, out);
              const std::size_t from = 2000, to = in.size() - 2000;
              const double levelDb =
                  10 * std::log10(power(out, from + delay, to + delay) / power(in, from, to));
              EXPECT_NEAR(levelDb, 0.0, 0.5) << "channel " << ch;
              if (level == 1) {
                EXPECT_GE(snrDb(in, out, delay, from, to), 40.0) << "channel " << ch;
              }
            }
          }
        }
}

TEST(PeerDecoders, ALevelStepInsideAFrameComesBackAtBothLevels) {
  // The amplitude drops by 12 dB 500 samples into a frame and rises again later: each part of
  // a frame must be decoded at its own level, whichever scale factors the frame shares.
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::uint32_t rate = 44100;
  const std::size_t period = 1152 * 8;
  const auto amplitude = [&](std::size_t i) {
    return ((i + 1152 - 500) / (period / 2)) % 2 ? 0.125 : 0.5;  // -6 and -18 dBFS
  };
  for (int level : {1, 4, 7}) {
    SCOPED_TRACE("level " + std::to_string(level));
    const Bytes pcm = m1test::sineSamples(1, rate, 16, 2.0, 440.0, amplitude);
    m1test::WaveShape shape;
    shape.channels = 1;
    const std::string wav = m1test::tempName("step.wav");
    const std::string mp2 = m1test::tempName("step.mp2");
    m1test::writeFile(wav, m1test::makeWave(shape, pcm));
    AudioStreamInfo info{};
    info.level = static_cast<std::int16_t>(level);
    ASSERT_EQ(encodeAudioFile(wav.c_str(), mp2.c_str(), &info), kOk);
    const Decoded d = decode(mp2, true);
    ASSERT_EQ(d.errors, "");
    const std::vector<double> in = channelOf(pcm, 1, 16, 0);
    const std::vector<double> out = channelOf(d.pcm, 1, 0);
    const std::size_t delay = codecDelay(in, out);
    // Each steady stretch, leaving out 600 samples around every step for the filters' spread.
    int stretches = 0;
    for (std::size_t start = period / 2 - (1152 - 500); start + period / 2 < in.size();
         start += period / 2) {
      const std::size_t from = start + 600, to = start + period / 2 - 600;
      const double db = 10 * std::log10(power(out, from + delay, to + delay) / power(in, from, to));
      EXPECT_NEAR(db, 0.0, 0.5) << "stretch from " << from << " at amplitude " << amplitude(from);
      ++stretches;
    }
    EXPECT_GE(stretches, 10);
  }
}

TEST(PeerDecoders, DecodeFramesThatHadToShareScaleFactors) {
  // 48 kHz at 32 kbit/s per channel with bursts in every part: frames that fit only by sharing
  // their scale factors still decode cleanly.
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  for (unsigned channels : {1u, 2u}) {
    Bytes pcm;
    for (std::size_t i = 0; i < 48000 * 2; ++i) {
      const double gain = ((i / 384) % 2) ? 0.9 : 0.004;
      const double v = gain * std::sin(i * 0.37) * std::sin(i * 0.011 + 1.0);
      for (unsigned c = 0; c < channels; ++c)
        m1test::put16(pcm, static_cast<std::uint16_t>(static_cast<std::int16_t>(v * 32767)));
    }
    m1test::WaveShape shape;
    shape.channels = channels;
    shape.sampleRate = 48000;
    const std::string wav = m1test::tempName("share.wav");
    const std::string mp2 = m1test::tempName("share.mp2");
    m1test::writeFile(wav, m1test::makeWave(shape, pcm));
    AudioStreamInfo info{};
    info.level = 7;
    ASSERT_EQ(encodeAudioFile(wav.c_str(), mp2.c_str(), &info), kOk);
    const Decoded d = decode(mp2, true);
    EXPECT_EQ(d.errors, "");
    EXPECT_EQ(ffprobeFrames(mp2), info.frameCount);
    EXPECT_EQ(d.pcm.size(), static_cast<std::size_t>(info.frameCount) * 1152 * channels);
  }
}

}  // namespace
}  // namespace mpeg1::audioenc
