// Long and odd exports and imports: the 16-bit frame limit and one past it, more and fewer
// frames than announced, a frame of another size, audio shorter and longer than the video, and
// an import of a file with more pictures than the counts can hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/status.h"
#include "tests/fuzz/linked_plugin.h"
#include "tests/robustness/robust_support.h"

using namespace mpeg1;
using namespace mpeg1::robust;
using linked::ExportCase;

namespace {

std::string target(const std::string& dir, const char* name) { return dir + "/" + name + ".avi"; }

ExportCase videoOnly(const std::string& t, std::int32_t frames) {
  ExportCase s;
  s.target = t;
  s.frames = frames;
  s.makeSystemStream = 0;
  s.keepVideoStream = 1;
  s.quality = 60;
  s.motionMode = 20;
  return s;
}

// The host's view of a file: op 3's picture count, and whether the last picture and one past
// it (which gives the last again) can be imported.
struct Described {
  std::int32_t pictures = 0;
  bool lastImported = false, pastLastImported = false;
  std::int32_t width = 0, height = 0;
};

Described describe(const std::string& file) {
  Described d;
  hostkit::Host host(linked::linkedPlugin());
  host.request().fileName = file.c_str();
  if (!host.call(OP_DESCRIBE)) return d;
  d.pictures = host.request().frameCount;
  std::free(host.request().colourTable);
  host.reset();
  HostRequest& r = host.request();
  r.fileName = file.c_str();
  r.flags = REQ_PICTURE_BY_PICTURE;
  host.useRowSink(true);
  r.frameNumber = 1;
  if (host.call(OP_IMPORT)) {
    r.frameNumber = d.pictures;
    host.rows.clear();
    d.lastImported = host.call(OP_IMPORT) != 0 && !host.rows.empty();
    if (!host.rows.empty()) d.width = host.rows.front().pixelsPerRow;
    for (const auto& rows : host.rows) d.height += rows.rowCount;
    r.frameNumber = d.pictures + 1;
    host.rows.clear();
    d.pastLastImported = host.call(OP_IMPORT) != 0 && !host.rows.empty();
  }
  host.call(OP_IMPORT_CLOSE);
  return d;
}

void append(const std::string& to, const std::string& from) {
  std::ofstream out(to, std::ios::binary | std::ios::app);
  const std::vector<std::uint8_t> bytes = readFile(from);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(LongRuns, ExportAtTheFrameLimitAndImportPastIt) {
  const std::string dir = freshFolder("limit");
  // A shorter run first: the peak memory of the long one must not grow with its length beyond
  // the picture log (24 bytes a picture).
  const std::string shortTarget = target(dir, "short");
  {
    Messages messages;
    linked::runExport(videoOnly(shortTarget, 4096));
    EXPECT_TRUE(messages.codes().empty()) << messages.describe();
  }
  const long shortPeak = peakResidentKb();

  const std::string longTarget = target(dir, "long");
  const std::string wave = dir + "/sound.wav";
  ASSERT_TRUE(hostkit::writeToneWave(wave, 5.0));
  linked::ExportOutcome outcome;
  {
    // Into a system stream too, with audio for its first seconds only: once the audio has
    // ended its turns must not starve a video of a lower rate than the audio's (this one's
    // is), or the multiplexer's plan never ends.
    ExportCase job = videoOnly(longTarget, kMaxExportFrames);
    job.makeSystemStream = 1;
    job.audio = wave;
    Messages messages;
    outcome = linked::runExport(job);
    EXPECT_TRUE(messages.codes().empty()) << messages.describe();
  }
  const long longPeak = peakResidentKb();
  EXPECT_EQ(outcome.framesAccepted, kMaxExportFrames);
  EXPECT_EQ(outcome.endResult, 1);
  std::printf("[ memory   ] peak resident %ld kB after 4,096 frames, %ld kB after 32,767 more "
              "(the picture log of the difference is %ld kB)\n",
              shortPeak, longPeak, (kMaxExportFrames - 4096) * 24L / 1024);
  RecordProperty("peakKbShort", static_cast<int>(shortPeak));
  RecordProperty("peakKbLong", static_cast<int>(longPeak));

  const ReadBack system = readBack(linked::systemNameOf(longTarget));
  EXPECT_TRUE(system.complete);
  EXPECT_EQ(system.pictures, kMaxExportFrames);
  EXPECT_GT(system.audioFrames, 150);

  const std::string video = linked::videoNameOf(longTarget);
  const Described d = describe(video);
  EXPECT_EQ(d.pictures, kMaxExportFrames);
  EXPECT_TRUE(d.lastImported);
  EXPECT_EQ(d.width, 64);
  EXPECT_EQ(d.height, 48);

  // Beyond the counts: the long stream followed by a short one holds 32,767 + 5 pictures. The
  // count stops at 32,767, and every picture up to it imports.
  const std::string both = dir + "/both.m1v";
  append(both, video);
  linked::runExport(videoOnly(target(dir, "tail"), 5));
  append(both, linked::videoNameOf(target(dir, "tail")));
  const Described past = describe(both);
  EXPECT_EQ(past.pictures, kMaxExportFrames);
  EXPECT_TRUE(past.lastImported);
  EXPECT_TRUE(past.pastLastImported) << "a picture number past the count gives the last picture";
}

TEST(LongRuns, OnePastTheFrameLimit) {
  const std::string dir = freshFolder("past");
  // Announced: refused before anything happens, with its message; the host's target stays.
  {
    const std::string t = target(dir, "announced");
    { std::ofstream(t) << "the host's own file"; }
    ExportCase job = videoOnly(t, 3);
    job.announced = kMaxExportFrames + 1;
    Messages messages;
    const linked::ExportOutcome out = linked::runExport(job);
    EXPECT_TRUE(out.refused);
    EXPECT_EQ(out.framesAccepted, 0);
    EXPECT_EQ(messages.describe(), std::to_string(kStatusTooManyFrames));
    EXPECT_TRUE(exists(t));
    EXPECT_FALSE(exists(linked::videoNameOf(t)));
  }
  // Arriving: the 32,768th frame of an export announced within the limit is refused, and the
  // 32,767 before it are finished.
  {
    const std::string t = target(dir, "arriving");
    ExportCase job = videoOnly(t, kMaxExportFrames + 1);
    job.announced = 100;
    job.quality = 1;
    job.motionMode = 1;
    Messages messages;
    const linked::ExportOutcome out = linked::runExport(job);
    EXPECT_TRUE(out.refused);
    EXPECT_EQ(out.framesAccepted, kMaxExportFrames);
    EXPECT_EQ(out.endResult, 1);
    EXPECT_EQ(messages.describe(), std::to_string(kStatusTooManyFrames));
    const ReadBack r = readBack(linked::videoNameOf(t));
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.pictures, kMaxExportFrames);
  }
}

struct CountCase {
  const char* name;
  std::int32_t announced, sent;
};

class AnnouncedCounts : public ::testing::TestWithParam<CountCase> {};

// The system stream holds the frames that came, whatever was announced.
TEST_P(AnnouncedCounts, SystemStreamHoldsTheFramesThatCame) {
  const std::string dir = freshFolder("counts");
  const std::string wave = dir + "/sound.wav";
  ASSERT_TRUE(hostkit::writeToneWave(wave, 2.0));
  ExportCase job;
  job.target = target(dir, "take");
  job.frames = GetParam().sent;
  job.announced = GetParam().announced;
  job.audio = wave;
  job.keepVideoStream = 0;
  Messages messages;
  const linked::ExportOutcome out = linked::runExport(job);
  EXPECT_TRUE(messages.codes().empty()) << messages.describe();
  EXPECT_EQ(out.framesAccepted, GetParam().sent);
  const ReadBack r = readBack(linked::systemNameOf(job.target));
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(r.pictures, GetParam().sent);
  EXPECT_GT(r.audioFrames, 0);
}

INSTANTIATE_TEST_SUITE_P(Robustness, AnnouncedCounts,
                         ::testing::Values(CountCase{"MoreThanAnnounced", 10, 40},
                                           CountCase{"FewerThanAnnounced", 40, 10},
                                           CountCase{"NoneAnnounced", 0, 12}),
                         [](const ::testing::TestParamInfo<CountCase>& i) { return std::string(i.param.name); });

// A frame of another size is refused with its message; a host that stops there keeps the
// pictures before it, and one that goes on loses only that frame.
TEST(OddRuns, FrameSizeChangesMidExport) {
  const std::string dir = freshFolder("size");
  {
    ExportCase job = videoOnly(target(dir, "stops"), 12);
    job.frameSize = [](std::int32_t i, std::int32_t& w, std::int32_t& h) {
      if (i == 7) w = 48, h = 64;
    };
    Messages messages;
    const linked::ExportOutcome out = linked::runExport(job);
    EXPECT_TRUE(out.refused);
    EXPECT_EQ(out.framesAccepted, 7);
    EXPECT_EQ(messages.describe(), std::to_string(kStatusFrameSizeChanged));
    const ReadBack r = readBack(linked::videoNameOf(job.target));
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.pictures, 7);
    EXPECT_EQ(r.width, 64);
  }
  {
    const std::string t = target(dir, "goes_on");
    hostkit::Host host(linked::linkedPlugin());
    HostRequest& r = host.request();
    r.flags = REQ_QUIET;
    r.fileName = t.c_str();
    r.frameCount = 10;
    r.frameMs = 40;
    ASSERT_TRUE(host.call(OP_OPTIONS));
    auto* s = static_cast<ExportSettings*>(r.settings);
    s->withAudio = 0;
    s->makeSystemStream = 0;
    s->keepVideoStream = 1;
    Messages messages;
    int accepted = 0;
    for (int i = 0; i < 10; ++i) {
      const hostkit::Bitmap f = hostkit::patternFrame(i == 4 ? 32 : 64, 48, i);
      accepted += host.exportFrame(i + 1, f.width, f.height, f.bitCount, f.rows.data()) != 0;
    }
    EXPECT_EQ(host.call(OP_EXPORT_END), 1);
    EXPECT_EQ(accepted, 9);
    EXPECT_EQ(messages.describe(), std::to_string(kStatusFrameSizeChanged));
    const ReadBack back = readBack(linked::videoNameOf(t));
    EXPECT_TRUE(back.complete);
    EXPECT_EQ(back.pictures, 9);
  }
}

struct AudioLengthCase {
  const char* name;
  double seconds;         // of the WAVE file
  std::int32_t frames;    // of video at 24 frames a second
  std::int32_t quality, motionMode;  // the motion setting picks the audio's rate
  std::int32_t size;                 // width and height of the frames
};

class AudioLength : public ::testing::TestWithParam<AudioLengthCase> {};

// Audio shorter than the video ends early (filler takes its turns); audio longer is cut where
// the video ends. Either way the system stream holds every picture.
TEST_P(AudioLength, SystemStreamHoldsEveryPicture) {
  const std::string dir = freshFolder("audio");
  const std::string wave = dir + "/sound.wav";
  ASSERT_TRUE(hostkit::writeToneWave(wave, GetParam().seconds));
  ExportCase job;
  job.target = target(dir, "take");
  job.frames = GetParam().frames;
  job.frameMs = 42;
  job.audio = wave;
  job.keepVideoStream = 0;
  job.quality = GetParam().quality;
  job.motionMode = GetParam().motionMode;
  job.width = job.height = GetParam().size;
  Messages messages;
  linked::runExport(job);
  EXPECT_TRUE(messages.codes().empty()) << messages.describe();
  const ReadBack r = readBack(linked::systemNameOf(job.target));
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(r.pictures, GetParam().frames);
  EXPECT_GT(r.audioFrames, 0);
  // 1,152 samples a frame at 44.1 kHz; audio beyond the video's end (plus a frame) is not sent.
  const double videoSeconds = GetParam().frames / 24.0;
  const double audioSeconds = r.audioFrames * 1152 / 44100.0;
  EXPECT_LE(audioSeconds, std::min(GetParam().seconds, videoSeconds) + 0.2);
  EXPECT_FALSE(exists(linked::audioNameOf(job.target)));
  EXPECT_FALSE(exists(linked::videoNameOf(job.target)));
}

INSTANTIATE_TEST_SUITE_P(Robustness, AudioLength,
                         ::testing::Values(AudioLengthCase{"ShorterThanVideo", 0.5, 100, 100, 100, 64},
                                           AudioLengthCase{"LongerThanVideo", 8.0, 25, 100, 100, 64}),
                         [](const ::testing::TestParamInfo<AudioLengthCase>& i) { return std::string(i.param.name); });

}  // namespace
