// Our own exports imported back through the plug-in, as a host and as the command line do it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/interop/tool_support.h"
#include "tests/interop/plugin_support.h"
#include "tools/hostkit/hostkit.h"

using interop::bin;
using interop::run;
using interop::plugin;
using interop::temp;

namespace {

// One system stream with video and audio, made once through mpeg1host.
const std::string& exported() {
  // Made by whichever test asks first and kept for the rest of the process. The name is set before
  // the export runs, so a failed export is not tried again: the first test records the failure and
  // later ones get the same path.
  static std::string file;
  if (file.empty()) {
    file = temp("roundtrip.mpg");
    int status = 0;
    std::string log = run(bin("mpeg1host") + " export -y '" + file + "' --pattern 96x64:250 --tone 10.5 --motion 50", &status);
    EXPECT_EQ(status, 0) << log;
  }
  return file;
}

}  // namespace

TEST(ImportBack, InfoCountsThePictures) {
  int status = 0;
  std::string out = run(bin("mpeg1host") + " info '" + exported() + "' --json", &status, "2>/dev/null");
  ASSERT_EQ(status, 0);
  EXPECT_NE(out.find("\"pictures\": 250"), std::string::npos) << out;
  EXPECT_NE(out.find("\"audio\": true"), std::string::npos) << out;
}

TEST(ImportBack, WholeFileImportDeliversPicturesThenAudio) {
  hostkit::Host host(plugin());
  std::string wav = temp("roundtrip.wav");
  host.audioOutputName = wav;
  HostRequest& r = host.request();
  // exported() returns a reference to a string that lives until the program ends, so this pointer
  // stays valid through call().
  r.fileName = exported().c_str();
  r.callTable = host.callbacks();
  r.flags = REQ_IMPORT_AUDIO;
  host.useRowSink(true);
  ASSERT_EQ(host.call(OP_IMPORT), 1);
  EXPECT_EQ(host.rows.size(), 250u);

  // After the pictures: the audio's stream record (entry 5), its summary (14), its end (6).
  std::vector<std::string> tail;
  for (const hostkit::HostCall& c : host.calls)
    if (c.name == "stream" || c.name == "audioSummary" || c.name == "unitEnd" || c.name == "fileEnd" ||
        c.name == "end")
      tail.push_back(c.name);
  // Only the last five names are compared, so records of the same names from the pictures' part do
  // not matter. The size is checked first because end() - 5 needs five entries.
  ASSERT_GE(tail.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(tail.end() - 5, tail.end()),
            (std::vector<std::string>{"stream", "audioSummary", "unitEnd", "fileEnd", "end"}));
  const hostkit::HostCall* summary = host.lastCall("audioSummary");
  ASSERT_NE(summary, nullptr);
  // Entries up to record[4] are read below.
  ASSERT_GE(summary->record.size(), 5u);
  EXPECT_EQ(summary->record[1], 44100);
  EXPECT_EQ(summary->record[2], 2);

  // The samples of every audio frame the stream carries, behind the silence that keeps the
  // audio's start where the time stamps put it after the first picture.
  if (!interop::have("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
  // The checks so far need no outside tool, so they have run even where the test ends as skipped.
  // This count times 1152 is the number of samples per channel that the stream carries.
  std::string frames = run("ffprobe -v error -count_frames -select_streams a:0 -show_entries "
                           "stream=nb_read_frames -of csv=p=0 '" + exported() + "'", nullptr, "2>/dev/null");
  auto start = [&](const char* stream) {
    return std::atof(run(std::string("ffprobe -v error -select_streams ") + stream +
                             " -show_entries stream=start_time -of csv=p=0 '" + exported() + "'",
                         nullptr, "2>/dev/null").c_str());
  };
  // The lead in samples: audio that starts 0.01 s after the first picture has 441 samples of
  // silence before it. The tolerance of one sample takes up the rounding of the printed times.
  const double lead = (start("a:0") - start("v:0")) * 44100;
  EXPECT_NEAR(summary->record[4], std::atoi(frames.c_str()) * 1152 + lead, 1.0);
  std::string probed = run("ffprobe -v error -show_entries stream=sample_rate,channels,bits_per_sample "
                           "-of csv=p=0 '" + wav + "'", nullptr, "2>/dev/null");
  EXPECT_EQ(probed, "44100,2,16\n");
}

TEST(ImportBack, PicturesAsY4mAndOnePictureAsBmp) {
  int status = 0;
  std::string y4m = temp("roundtrip.y4m");
  std::string log = run(bin("mpeg1host") + " import -y '" + exported() + "' --y4m '" + y4m + "'", &status);
  ASSERT_EQ(status, 0) << log;
  if (interop::have("ffprobe")) {
    std::string frames = run("ffprobe -v error -count_frames -show_entries stream=nb_read_frames,width,height "
                             "-of csv=p=0 '" + y4m + "'", nullptr, "2>/dev/null");
    // ffprobe prints the fields in its own order, not the one asked for, so the count comes last.
    EXPECT_EQ(frames, "96,64,250\n");
  }
  std::string dir = temp("stills");
  // Cleared first, so that a picture left by an earlier run cannot satisfy the check below.
  run("rm -rf '" + dir + "'");
  log = run(bin("mpeg1host") + " import -y '" + exported() + "' --picture 7 --bmp '" + dir + "'", &status);
  ASSERT_EQ(status, 0) << log;
  hostkit::Bitmap picture;
  std::string error;
  ASSERT_TRUE(hostkit::readBmp(dir + "/picture_00007.bmp", picture, error)) << error;
  EXPECT_EQ(picture.width, 96);
  EXPECT_EQ(picture.height, 64);
}

// The reconstruction setting reaches the decoder through the request's profile: a stream with
// half-pel vectors and B pictures comes back differently with each, and a wrong value is refused.
TEST(ImportBack, ReconstructionChoiceReachesTheDecoder) {
  const std::string stream = std::string(M1_SOURCE_DIR) + "/tests/decoder/fixtures/half_pel_ibbp.mpg";
  std::string out[3];
  const char* modes[] = {"", " --reconstruction fast", " --reconstruction standard"};
  for (int i = 0; i < 3; ++i) {
    int status = 0;
    const std::string y4m = temp("reconstruction" + std::to_string(i) + ".y4m");
    std::string log = run(bin("mpeg1host") + " import -y '" + stream + "' --y4m '" + y4m + "'" + modes[i], &status);
    ASSERT_EQ(status, 0) << log;
    out[i] = run("cat '" + y4m + "'", nullptr);
  }
  EXPECT_EQ(out[0], out[1]) << "fast is the default";
  EXPECT_NE(out[1], out[2]);
  // An empty result would also differ from out[1], so the inequality alone is not enough.
  EXPECT_FALSE(out[2].empty());
  for (const std::string& command :
       {bin("mpeg1host") + " import '" + stream + "' --y4m '" + temp("bad.y4m") + "' --reconstruction exact",
        bin("m1codec") + " decode '" + stream + "' --reconstruction exact"}) {
    int status = 0;
    run(command, &status);
    EXPECT_NE(status, 0) << command;
  }
  // m1codec accepts the option with a known word, which shows that the refusal above is of the
  // value and not of the option itself.
  int status = 0;
  std::string log = run(bin("m1codec") + " decode '" + stream + "' --reconstruction standard", &status);
  EXPECT_EQ(status, 0) << log;
}

// m1codec writes the WAVE as it decodes and fills in the sizes at the end: the header must
// agree with the file, and the samples with what the plug-in hands the host.
TEST(ImportBack, CodecToolWaveMatchesTheHostsSamples) {
  int status = 0;
  const std::string ours = temp("m1codec_decode.wav"), host = temp("host_import.wav");
  std::string log = run(bin("m1codec") + " decode '" + exported() + "' --wav '" + ours + "'", &status);
  ASSERT_EQ(status, 0) << log;
  log = run(bin("mpeg1host") + " import -y '" + exported() + "' --audio '" + host + "'", &status);
  ASSERT_EQ(status, 0) << log;
  const std::string a = run("cat '" + ours + "'", nullptr), b = run("cat '" + host + "'", nullptr);
  // Reads from the highest byte down, so 10 27 00 00 gives 10000. It needs four bytes from at on;
  // the size check below comes before its first use.
  auto le32 = [](const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(s[at + i]);
    return v;
  };
  // Searches for the chunk instead of using a fixed place, so the two files' headers may differ in
  // length. The 8 bytes skipped are the chunk's name and size; without a data chunk the result is
  // empty.
  auto dataOf = [&](const std::string& s) {
    const std::size_t at = s.find("data");
    return at == std::string::npos || at + 8 > s.size() ? std::string() : s.substr(at + 8);
  };
  // The header takes 46 bytes: 12 for RIFF and WAVE, 26 up to the data chunk and 8 for that
  // chunk's head. Its size therefore stands at 42, and the RIFF size leaves out the first 8 bytes.
  ASSERT_GT(a.size(), 46u);
  EXPECT_EQ(a.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(a, 4), a.size() - 8);
  EXPECT_EQ(a.substr(38, 4), "data");
  EXPECT_EQ(le32(a, 42), a.size() - 46);
  // 1152 samples of two channels at 2 bytes are 4608. The division drops a remainder, so 9216
  // bytes pass, while 9300 would be compared with 9216 and fail.
  EXPECT_EQ(dataOf(a).size(), 4608u * ((a.size() - 46) / 4608)) << "whole stereo frames";
  EXPECT_EQ(dataOf(a), dataOf(b));
  EXPECT_EQ(run("ffmpeg -v error -i '" + ours + "' -f null -"), "");
}

TEST(Demo, RunsAndItsStreamPlaysInAPeer) {
  const std::string dir = temp("demo");
  // An empty start means that the files checked below come from this run.
  run("rm -rf '" + dir + "'");
  int status = 0;
  const std::string out = run(bin("mpeg1host") + " demo '" + dir + "'", &status, "2>/dev/null");
  ASSERT_EQ(status, 0) << out;
  // Each phrase must appear somewhere in the report; their order is not checked.
  for (const char* line : {"system stream", "export ", "import ", "luma PSNR", "audio SNR", "contact sheet"})
    EXPECT_NE(out.find(line), std::string::npos) << line << " missing from:\n" << out;
  hostkit::Bitmap sheet;
  std::string error;
  EXPECT_TRUE(hostkit::readBmp(dir + "/contact-sheet.bmp", sheet, error)) << error;
  if (!interop::have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  // At this log level ffmpeg prints only errors, so empty output means it decoded the stream
  // without complaint.
  EXPECT_EQ(run("ffmpeg -v error -i '" + dir + "/demo.mpg' -f null -"), "");
}
