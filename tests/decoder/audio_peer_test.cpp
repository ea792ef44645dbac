// The Layer II decoder against peer tools: streams that ffmpeg and twolame make are decoded by
// us and by ffmpeg, and the two PCM streams must agree to at least 60 dB SNR. Skipped when the
// tools are missing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decoder/audio_decoder.h"
#include "platform/platform.h"

namespace mpeg1::decoder {
namespace {

bool haveTool(const char* name) {
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

std::string tempPath(const std::string& name) {
  return testing::TempDir() + "audio_peer_" + name;
}

std::vector<std::int16_t> readRaw(const std::string& path) {
  std::vector<std::int16_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  std::int16_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 2, 4096, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

// Decodes a whole stream with our decoder; `frames` receives the count decoded, `last` the
// status that ended the decoding.
std::vector<std::int16_t> decodeOurs(const std::string& path, int* channels, int* frames,
                                     Status* last, bool standard = false,
                                     const AudioKernels* kernels = nullptr) {
  std::vector<std::int16_t> out;
  *frames = 0;
  platform::FileHandle file = platform::fileOpenRead(path.c_str());
  if (file == platform::kNoFile) return out;
  AudioDecoder* d = nullptr;
  *last = createAudioDecoder(kInputBufferBytes, file, 16, &d);
  if (*last == 0) {
    d->standard = standard;
    if (kernels) d->kernels = kernels;
    *channels = audioChannels(d);
    std::vector<std::uint8_t> pcm(kAudioFrameBytes);
    while ((*last = decodeFrame(d, pcm.data(), *frames > 0)) == 0) {
      ++*frames;
      const int values = kSamplesPerFrame * *channels;
      for (int i = 0; i < values; ++i)
        out.push_back(static_cast<std::int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8)));
    }
    destroyAudioDecoder(d);
  }
  platform::fileClose(file);
  return out;
}

double snr(const std::vector<std::int16_t>& ref, const std::vector<std::int16_t>& ours) {
  const size_t n = std::min(ref.size(), ours.size());
  double signal = 0, noise = 0;
  for (size_t i = 0; i < n; ++i) {
    const double r = ref[i], e = r - ours[i];
    signal += r * r;
    noise += e * e;
  }
  if (noise == 0) return 200;
  return 10 * std::log10(signal / noise);
}

struct PeerCase {
  const char* name;
  const char* make;  // shell command; IN is a WAVE source, OUT the stream to write
  int channels;
  int rate;
  bool systemStream;  // wrap into an MPEG-1 system stream (streams with CRC need it)
};

// A tone mixture with some noise, at about -6 dB: every subband sees signal.
std::string sourceCommand(int channels, int rate, const std::string& out) {
  const char* left = "0.25*sin(2*PI*440*t)+0.15*sin(2*PI*3150*t)+0.05*sin(2*PI*9000*t)+0.03*(random(0)-0.5)";
  const char* right = "0.3*sin(2*PI*660*t+1)+0.1*sin(2*PI*5100*t)+0.04*(random(1)-0.5)";
  std::string expr = channels == 1 ? std::string(left) : std::string(left) + "|" + right;
  return "ffmpeg -y -f lavfi -i \"aevalsrc=" + expr + ":s=" + std::to_string(rate) +
         ":d=3\" -c:a pcm_s16le " + out;
}

// A case's files, removed when the case is done: the WAVE source, the stream a tool made of it,
// the stream wrapped in a system stream, and a peer's raw decode.
struct CaseFiles {
  explicit CaseFiles(const std::string& name)
      : wav(tempPath(name + ".wav")), stream(tempPath(name + ".mp2")),
        wrapped(tempPath(name + ".mpg")), raw(tempPath(name + ".raw")) {}
  ~CaseFiles() {
    for (const std::string* f : {&wav, &stream, &wrapped, &raw}) std::remove(f->c_str());
  }
  std::string wav, stream, wrapped, raw;
};

// Writes the tone mixture and runs `make` (IN the source, OUT the stream) on it.
::testing::AssertionResult makeStream(const char* make, int channels, int rate,
                                      const CaseFiles& f) {
  if (!run(sourceCommand(channels, rate, f.wav))) return ::testing::AssertionFailure() << "source";
  std::string command = make;
  command.replace(command.find("IN"), 2, f.wav);
  command.replace(command.find("OUT"), 3, f.stream);
  if (!run(command)) return ::testing::AssertionFailure() << command;
  return ::testing::AssertionSuccess();
}

void checkAgainstFfmpeg(const PeerCase& c) {
  SCOPED_TRACE(c.name);
  const CaseFiles files(c.name);
  const std::string &stream = files.stream, &wrapped = files.wrapped, &raw = files.raw;
  ASSERT_TRUE(makeStream(c.make, c.channels, c.rate, files));
  std::string input = stream;
  if (c.systemStream) {
    ASSERT_TRUE(run("ffmpeg -y -i " + stream + " -c:a copy -f mpeg " + wrapped));
    input = wrapped;
  }
  ASSERT_TRUE(run("ffmpeg -y -i " + stream + " -f s16le -c:a pcm_s16le " + raw));
  const std::vector<std::int16_t> ref = readRaw(raw);
  int channels = 0, frames = 0;
  Status last = 0;
  const std::vector<std::int16_t> ours = decodeOurs(input, &channels, &frames, &last);
  EXPECT_EQ(last, 8010) << "decoding should end at the end of the data";
  EXPECT_EQ(channels, c.channels);
  ASSERT_GT(frames, 50);
  // ffmpeg may take a stream's first frame for junk and skip it; we decode it. Compare from the
  // frame where ffmpeg's output starts.
  const size_t frameValues = static_cast<size_t>(kSamplesPerFrame * c.channels);
  size_t skip = 0;
  if (ours.size() > ref.size() && (ours.size() - ref.size()) % frameValues == 0)
    skip = ours.size() - ref.size();
  EXPECT_LE(skip, frameValues) << "more than one frame more than ffmpeg";
  std::vector<std::int16_t> aligned(ours.begin() + static_cast<std::ptrdiff_t>(skip), ours.end());
  std::vector<std::int16_t> expected = ref;
  if (c.systemStream && aligned.size() + frameValues == expected.size()) {
    // The demultiplexer drops the one to three bytes of a system stream's audio behind its
    // last whole word, which can cut the last frame short; it ends the stream with 8010.
    expected.resize(aligned.size());
  }
  EXPECT_EQ(aligned.size(), expected.size());
  if (skip) {
    // ffmpeg's synthesis starts from silence at its first frame, ours carries the frame before:
    // the two agree from the next frame on.
    aligned.erase(aligned.begin(), aligned.begin() + static_cast<std::ptrdiff_t>(frameValues));
    expected.erase(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(frameValues));
  }
  const double db = snr(expected, aligned);
  std::printf("[ peer     ] %-30s %4d frames%s  SNR %.1f dB\n", c.name, frames,
              skip ? " (ffmpeg skips the first)" : "", db);
  EXPECT_GE(db, 60.0);
}

TEST(AudioPeer, FfmpegStreamsDecodeLikeFfmpeg) {
  if (!haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  const PeerCase cases[] = {
      {"mono_32k_64k", "ffmpeg -y -i IN -c:a mp2 -b:a 64k OUT", 1, 32000, false},
      {"mono_44k_96k", "ffmpeg -y -i IN -c:a mp2 -b:a 96k OUT", 1, 44100, false},
      {"mono_48k_192k", "ffmpeg -y -i IN -c:a mp2 -b:a 192k OUT", 1, 48000, false},
      {"stereo_44k_128k", "ffmpeg -y -i IN -c:a mp2 -b:a 128k OUT", 2, 44100, false},
      {"stereo_48k_256k", "ffmpeg -y -i IN -c:a mp2 -b:a 256k OUT", 2, 48000, false},
      {"stereo_32k_384k", "ffmpeg -y -i IN -c:a mp2 -b:a 384k OUT", 2, 32000, false},
      {"stereo_44k_384k_system", "ffmpeg -y -i IN -c:a mp2 -b:a 384k OUT", 2, 44100, true},
      // Bit rates the standard does not list for the mode, which ffmpeg writes (its default for
      // one channel is 384 kbit/s).
      {"mono_44k_384k_unlisted", "ffmpeg -y -i IN -c:a mp2 -ac 1 OUT", 1, 44100, false},
      {"mono_48k_256k_unlisted", "ffmpeg -y -i IN -c:a mp2 -b:a 256k OUT", 1, 48000, false},
      {"stereo_44k_80k_unlisted", "ffmpeg -y -i IN -c:a mp2 -b:a 80k OUT", 2, 44100, false},
      {"stereo_32k_56k_unlisted", "ffmpeg -y -i IN -c:a mp2 -b:a 56k OUT", 2, 32000, false},
  };
  for (const PeerCase& c : cases) checkAgainstFfmpeg(c);
}

TEST(AudioPeer, TwolameStreamsDecodeLikeFfmpeg) {
  if (!haveTool("ffmpeg") || !haveTool("twolame")) GTEST_SKIP() << "ffmpeg or twolame missing";
  const PeerCase cases[] = {
      {"twolame_joint_44k_192k", "twolame --quiet -m j -b 192 IN OUT", 2, 44100, false},
      {"twolame_joint_48k_128k", "twolame --quiet -m j -b 128 IN OUT", 2, 48000, false},
      {"twolame_dual_48k_256k", "twolame --quiet -m d -b 256 IN OUT", 2, 48000, false},
      {"twolame_mono_32k_80k", "twolame --quiet -m m -b 80 IN OUT", 1, 32000, false},
      {"twolame_crc_stereo_44k_224k", "twolame --quiet -p -m s -b 224 IN OUT", 2, 44100, true},
  };
  for (const PeerCase& c : cases) checkAgainstFfmpeg(c);
}

// The standard reconstruction's synthesis against mpg123's: within one 16-bit step RMS and
// without a bias. The fast synthesis's figures are printed beside it for comparison.
TEST(AudioPeer, StandardSynthesisMatchesMpg123) {
  if (!haveTool("ffmpeg") || !haveTool("twolame") || !haveTool("mpg123"))
    GTEST_SKIP() << "ffmpeg, twolame or mpg123 missing";
  struct Case {
    const char* name;
    const char* make;
    int channels, rate;
  };
  const Case cases[] = {
      {"ffmpeg_stereo_44k_192k", "ffmpeg -y -i IN -c:a mp2 -b:a 192k OUT", 2, 44100},
      {"ffmpeg_mono_48k_96k", "ffmpeg -y -i IN -c:a mp2 -b:a 96k OUT", 1, 48000},
      {"twolame_joint_44k_128k", "twolame --quiet -m j -b 128 IN OUT", 2, 44100},
      {"twolame_stereo_32k_256k", "twolame --quiet -m s -b 256 IN OUT", 2, 32000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CaseFiles files(c.name);
    const std::string &stream = files.stream, &raw = files.raw;
    ASSERT_TRUE(makeStream(c.make, c.channels, c.rate, files));
    // Raw 16-bit output in the machine's byte order, which is little-endian here.
    ASSERT_TRUE(run("mpg123 -q -e s16 -O " + raw + " " + stream));
    const std::vector<std::int16_t> ref = readRaw(raw);
    for (bool standard : {false, true}) {
      int channels = 0, frames = 0;
      Status last = 0;
      const std::vector<std::int16_t> ours = decodeOurs(stream, &channels, &frames, &last, standard);
      ASSERT_EQ(ours.size(), ref.size());
      double sum = 0, squares = 0;
      for (std::size_t i = 0; i < ref.size(); ++i) {
        const double e = double(ours[i]) - ref[i];
        sum += e;
        squares += e * e;
      }
      const double rms = std::sqrt(squares / ref.size()), mean = sum / ref.size();
      std::printf("[ mpg123   ] %-26s %-8s %4d frames  difference RMS %.3f, mean %+.3f\n", c.name,
                  standard ? "standard" : "fast", frames, rms, mean);
      if (standard) {
        EXPECT_LE(rms, 1.0);
        EXPECT_LE(std::fabs(mean), 0.05);
      }
    }
  }
}

// A 64-bit FNV-1a hash of the samples, printed so that runs at different kernel levels (and
// builds) can be compared by eye.
std::uint64_t hashOf(const std::vector<std::int16_t>& pcm) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::int16_t v : pcm) {
    for (int b = 0; b < 2; ++b) {
      h ^= static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> (8 * b));
      h *= 1099511628211ull;
    }
  }
  return h;
}

// Real streams through every version of the synthesis kernels, both reconstructions: the same
// PCM as the plain version's, sample for sample.
TEST(AudioPeer, EveryKernelVersionDecodesStreamsToTheSamePcm) {
  if (!haveTool("ffmpeg") || !haveTool("twolame")) GTEST_SKIP() << "ffmpeg or twolame missing";
  struct Case {
    const char* name;
    const char* make;
    int channels, rate;
  };
  const Case cases[] = {
      {"kernels_twolame_joint_44k_192k", "twolame --quiet -m j -b 192 IN OUT", 2, 44100},
      {"kernels_twolame_stereo_48k_384k", "twolame --quiet -m s -b 384 IN OUT", 2, 48000},
      {"kernels_ffmpeg_mono_44k_96k", "ffmpeg -y -i IN -c:a mp2 -b:a 96k OUT", 1, 44100},
  };
  std::vector<const AudioKernels*> versions = {&referenceAudioKernels()};
  if (sse2AudioKernels()) versions.push_back(sse2AudioKernels());
  if (avx2AudioKernels()) versions.push_back(avx2AudioKernels());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CaseFiles files(c.name);
    ASSERT_TRUE(makeStream(c.make, c.channels, c.rate, files));
    for (bool standard : {false, true}) {
      std::vector<std::int16_t> first;
      for (const AudioKernels* k : versions) {
        int channels = 0, frames = 0;
        Status last = 0;
        const std::vector<std::int16_t> pcm =
            decodeOurs(files.stream, &channels, &frames, &last, standard, k);
        ASSERT_GT(frames, 50);
        if (k == versions.front()) {
          first = pcm;
          std::printf("[ kernels  ] %-32s %-8s %4d frames  PCM hash %016llx\n", c.name,
                      standard ? "standard" : "fast", frames,
                      static_cast<unsigned long long>(hashOf(pcm)));
        } else {
          ASSERT_EQ(pcm.size(), first.size());
          for (std::size_t i = 0; i < pcm.size(); ++i)
            ASSERT_EQ(pcm[i], first[i]) << "version " << (k == sse2AudioKernels() ? "sse2" : "avx2")
                                        << ", sample " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace mpeg1::decoder
