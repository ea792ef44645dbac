// System streams made from streams of a peer encoder, read back by peer tools.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mux/system_stream.h"
#include "tests/mux/stream_fixtures.h"

using namespace mpeg1;
using namespace muxtest;

namespace {

bool havePeers() { return haveTool("ffmpeg") && haveTool("ffprobe"); }

std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  const int rc = runCommand(command, &out);
  if (status) *status = rc;
  return out;
}

struct Made {
  std::string video, audio, system;
  Bytes videoBytes, audioBytes;
  std::vector<PictureLogEntry> log;
  AudioStreamInfo info{};
  Status status = -1;
};

// A peer-encoded video with a fixed group and two B pictures between anchors, and a tone, then
// the system stream of both.
Made make(const std::string& name, int fps, int pictures, int sampleRate, int kbps,
          double toneSeconds) {
  Made m;
  m.video = tempPath(name + ".m1v");
  m.audio = tempPath(name + ".mp2");
  m.system = tempPath(name + ".mpg");
  std::ostringstream v, a;
  v << "ffmpeg -v error -y -f lavfi -i testsrc=size=352x240:rate=" << fps << " -frames:v "
    << pictures << " -c:v mpeg1video -g 12 -bf 2 -b:v 1150k -f mpeg1video " << m.video;
  a << "ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=" << sampleRate
    << ":duration=" << toneSeconds << " -ac 2 -c:a mp2 -b:a " << kbps << "k -f mp2 " << m.audio;
  int rc = 0;
  std::string out = run(v.str(), &rc);
  EXPECT_EQ(rc, 0) << out;
  out = run(a.str(), &rc);
  EXPECT_EQ(rc, 0) << out;
  m.videoBytes = readBytes(m.video);
  m.audioBytes = readBytes(m.audio);
  m.log = pictureLog(videoUnits(m.videoBytes));
  m.info = audioFrames(m.audioBytes).info;
  EXPECT_EQ(static_cast<int>(m.log.size()), pictures);
  m.status = mux::multiplexStreams(m.log.data(), static_cast<std::int16_t>(m.log.size()),
                                   static_cast<std::int16_t>(fps), m.info, m.audio.c_str(),
                                   m.video.c_str(), m.system.c_str());
  return m;
}

// ffprobe's view of the streams: codec name and duration per stream.
struct Probe {
  std::string format;
  std::vector<std::string> codecs;
  std::map<std::string, double> duration;
};

Probe probe(const std::string& file) {
  Probe p;
  std::istringstream lines(run("ffprobe -v error -show_entries format=format_name:stream=codec_name,duration "
                               "-of default=noprint_wrappers=1 " + file));
  std::string line, codec;
  while (std::getline(lines, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "format_name") p.format = value;
    if (key == "codec_name") {
      codec = value;
      p.codecs.push_back(value);
    }
    if (key == "duration" && !codec.empty() && value != "N/A") p.duration[codec] = std::atof(value.c_str());
  }
  return p;
}

void expectDtsNotAfterPts(const std::string& file) {
  std::istringstream lines(run("ffprobe -v error -show_entries packet=stream_index,pts,dts -of csv=p=0 " + file));
  std::string line;
  int packets = 0;
  while (std::getline(lines, line)) {
    long long idx = 0, pts = 0, dts = 0;
    char a[32] = {}, b[32] = {};
    if (std::sscanf(line.c_str(), "%lld,%31[^,],%31s", &idx, a, b) != 3) continue;
    if (std::string(a) == "N/A" || std::string(b) == "N/A") continue;
    pts = std::atoll(a);
    dts = std::atoll(b);
    EXPECT_LE(dts, pts) << line;
    ++packets;
  }
  EXPECT_GT(packets, 10);
}

}  // namespace

TEST(PeerRoundTrip, ProbedDecodedAndDemuxedExactly) {
  if (!havePeers()) GTEST_SKIP() << "ffmpeg or ffprobe missing";
  struct Case {
    int fps, sampleRate, kbps;
  } cases[] = {
      {24, 44100, 192}, {24, 48000, 384}, {25, 44100, 384},
      {25, 48000, 192}, {30, 44100, 64},  {30, 48000, 192},
  };
  for (const Case& c : cases) {
    const std::string name = "peer" + std::to_string(c.fps) + "_" + std::to_string(c.sampleRate);
    SCOPED_TRACE(name);
    const int pictures = 3 * c.fps;  // 3 s, and a tone as long
    Made m = make(name, c.fps, pictures, c.sampleRate, c.kbps, 3.0);
    ASSERT_EQ(m.status, kOk);

    const Probe p = probe(m.system);
    EXPECT_NE(p.format.find("mpeg"), std::string::npos) << p.format;
    EXPECT_EQ(p.codecs, (std::vector<std::string>{"mpeg1video", "mp2"}));

    EXPECT_EQ(run("ffmpeg -v error -i " + m.system + " -f null -"), "");

    const std::string v = tempPath(name + "_demuxed.m1v"), a = tempPath(name + "_demuxed.mp2");
    run("ffmpeg -v error -y -i " + m.system + " -map 0:v -c copy -f mpeg1video " + v);
    run("ffmpeg -v error -y -i " + m.system + " -map 0:a -c copy -f mp2 " + a);
    EXPECT_TRUE(readBytes(v) == m.videoBytes);
    EXPECT_TRUE(readBytes(a) == m.audioBytes);

    expectDtsNotAfterPts(m.system);
    const Bytes mpg = readBytes(m.system);
    const SystemStream s = readSystemStream(mpg);
    ASSERT_TRUE(s.ok) << s.error;
    for (std::size_t i = 1; i < s.scrs.size(); ++i) ASSERT_GE(s.scrs[i], s.scrs[i - 1]);
    EXPECT_EQ(checkDecoderBuffers(mpg, c.fps), "");

    ASSERT_EQ(p.duration.count("mpeg1video"), 1u);
    ASSERT_EQ(p.duration.count("mp2"), 1u);
    EXPECT_NEAR(p.duration.at("mp2"), p.duration.at("mpeg1video"), 1152.0 / c.sampleRate + 1.0 / c.fps);
    for (const std::string& f : {m.video, m.audio, m.system, v, a}) std::remove(f.c_str());
  }
}

TEST(PeerRoundTrip, ShortAudioLeavesTheWholeVideoDecodable) {
  if (!havePeers()) GTEST_SKIP() << "ffmpeg or ffprobe missing";
  Made m = make("peershort", 24, 96, 44100, 192, 1.0);  // 4 s of pictures, 1 s of tone
  ASSERT_EQ(m.status, kOk);
  const Bytes mpg = readBytes(m.system);
  const SystemStream s = readSystemStream(mpg);
  ASSERT_TRUE(s.ok) << s.error;
  int fillers = 0;
  for (const Packet& k : s.packets) fillers += k.streamId == 0xBF;
  EXPECT_GT(fillers, 5);
  const Probe p = probe(m.system);
  EXPECT_EQ(p.codecs, (std::vector<std::string>{"mpeg1video", "mp2"}));
  EXPECT_EQ(run("ffmpeg -v error -i " + m.system + " -f null -"), "");
  const std::string frames = run("ffprobe -v error -count_frames -select_streams v "
                                 "-show_entries stream=nb_read_frames -of csv=p=0 " + m.system);
  EXPECT_EQ(std::atoi(frames.c_str()), 96) << frames;
  const std::string v = tempPath("peershort_demuxed.m1v");
  run("ffmpeg -v error -y -i " + m.system + " -map 0:v -c copy -f mpeg1video " + v);
  EXPECT_TRUE(readBytes(v) == m.videoBytes);
  for (const std::string& f : {m.video, m.audio, m.system, v}) std::remove(f.c_str());
}
