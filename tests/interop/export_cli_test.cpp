// mpeg1host export through the plug-in, checked by a peer decoder.
#include <gtest/gtest.h>

#include <string>

#include "tests/interop/tool_support.h"

using interop::bin;
using interop::run;
using interop::temp;

namespace {

int framesOf(const std::string& file) {
  std::string out = run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                        "stream=nb_read_frames -of csv=p=0 '" + file + "'", nullptr, "2>/dev/null");
  return std::atoi(out.c_str());
}

std::string sizeOf(const std::string& file) {
  return run("ffprobe -v error -select_streams v:0 -show_entries stream=width,height,r_frame_rate "
             "-of csv=p=0 '" + file + "'", nullptr, "2>/dev/null");
}

class ExportCli : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!interop::have("ffmpeg") || !interop::have("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
  }
};

}  // namespace

TEST_F(ExportCli, PatternOfTwoHundredFortyFrames) {
  std::string out = temp("pattern.mpg");
  int status = 0;
  std::string log = run(bin("mpeg1host") + " export -y '" + out + "' --pattern 352x240:240 --keep-video --video-only", &status);
  ASSERT_EQ(status, 0) << log;
  std::string m1v = temp("pattern.m1v");
  EXPECT_EQ(run("ffmpeg -v error -i '" + m1v + "' -f null -"), "");
  EXPECT_EQ(framesOf(m1v), 240);
  EXPECT_EQ(sizeOf(m1v), "352,240,24/1\n");
}

TEST_F(ExportCli, OddSizeDeclaresItsOwnSizeAndTheHostsRate) {
  std::string out = temp("odd.mpg");
  int status = 0;
  std::string log = run(bin("mpeg1host") + " export -y '" + out + "' --pattern 350x238:30 --fps 25 --video-only", &status);
  ASSERT_EQ(status, 0) << log;
  std::string m1v = temp("odd.m1v");
  EXPECT_EQ(framesOf(m1v), 30);
  EXPECT_EQ(sizeOf(m1v), "350,238,25/1\n");
}

TEST_F(ExportCli, Y4mAndEightBitBitmaps) {
  std::string y4m = temp("src.y4m");
  ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=30 -frames 36 -pix_fmt yuv420p '" + y4m + "'"), "");
  int status = 0;
  std::string log = run(bin("mpeg1host") + " export -y '" + temp("fromy4m.mpg") + "' --y4m '" + y4m + "' --fps 30 --video-only", &status);
  ASSERT_EQ(status, 0) << log;
  EXPECT_EQ(framesOf(temp("fromy4m.m1v")), 36);
  EXPECT_EQ(sizeOf(temp("fromy4m.m1v")), "176,144,30/1\n");

  std::string dir = temp("bmps");
  run("rm -rf '" + dir + "' && mkdir -p '" + dir + "'");
  ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=24 -frames 12 -pix_fmt pal8 '" + dir + "/f%03d.bmp'"), "");
  log = run(bin("mpeg1host") + " export -y '" + temp("frombmp.mpg") + "' --bmp '" + dir + "' --video-only", &status);
  ASSERT_EQ(status, 0) << log;
  EXPECT_EQ(framesOf(temp("frombmp.m1v")), 12);
}

TEST_F(ExportCli, BadInputsFailWithOneClearLine) {
  const struct {
    const char* what;
    std::string prepare;
    std::string args;
  } cases[] = {
      {"4:2:2 Y4M", "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48 -frames 2 -pix_fmt yuv422p '" + temp("422.y4m") + "'",
       "--y4m '" + temp("422.y4m") + "'"},
      {"missing Y4M", "true", "--y4m '" + temp("none.y4m") + "'"},
      {"bad pattern", "true", "--pattern 0x0:1"},
      {"two inputs", "true", "--pattern 64x48:2 --y4m x.y4m"},
  };
  for (const auto& c : cases) {
    run(c.prepare);
    int status = 0;
    std::string log = run(bin("mpeg1host") + " export -y '" + temp("bad.mpg") + "' " + c.args + " --video-only", &status);
    EXPECT_NE(status, 0) << c.what;
    EXPECT_NE(log.find("mpeg1host"), std::string::npos) << c.what << ": " << log;
  }
}

// A Y4M that ends inside a frame, or whose frame header is damaged, keeps the frames before it
// and says which frame is wrong, whether the frames are read ahead on other threads (the
// default on more than one processor) or one at a time as they are asked for: the same streams.
// Read ahead, the frames come from their places in the file while each header is a bare one; a
// header with parameters is no fault, and the frames after it (at other places) are all read.
TEST_F(ExportCli, BadY4mFrameKeepsWhatWasEncoded) {
  const std::string y4m = temp("bad.y4m");
  const struct {
    const char* what;
    std::string damage;  // a shell command on the Y4M file
    const char* said;    // none: the export succeeds
    int frames;
  } cases[] = {
      {"frame parameters", "perl -0777 -pi -e 's/FRAME\\n/++$n == 4 ? \"FRAME Ip XA\\n\" : $&/ge' '" + y4m + "'",
       nullptr, 10},
      {"cut short", "truncate -s -1000 '" + y4m + "'", "frame 10: the frame is cut short", 9},
      {"bad header",
       "printf XRAME | dd conv=notrunc status=none bs=1 of='" + y4m + "' seek=$(grep -obUa FRAME '" +
           y4m + "' | sed -n 6p | cut -d: -f1)",
       "frame 6: the frame header", 5},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=24 -frames 10 -pix_fmt yuv420p '" + y4m + "'"), "");
    run(c.damage);
    std::string streams[2];
    for (int t = 0; t < 2; ++t) {
      int status = 0;
      const std::string threads = t ? " --threads 0" : " --threads 1";
      std::string log = run(bin("mpeg1host") + " export -y '" + temp("bad.mpg") + "' --y4m '" + y4m + "' --video-only" + threads, &status);
      if (c.said) {
        EXPECT_NE(status, 0) << c.what << threads;
        EXPECT_NE(log.find(c.said), std::string::npos) << c.what << threads << ": " << log;
      } else {
        EXPECT_EQ(status, 0) << c.what << threads << ": " << log;
      }
      std::string m1v = temp("bad.m1v");
      EXPECT_EQ(run("ffmpeg -v error -i '" + m1v + "' -f null -"), "") << c.what << threads;
      EXPECT_EQ(framesOf(m1v), c.frames) << c.what << threads;
      streams[t] = run("md5sum < '" + m1v + "'");
    }
    EXPECT_EQ(streams[0], streams[1]) << c.what;
  }
}

// The prediction choice goes through the profile to the encoder; source is the default, the two
// streams differ and both play, and a word the option does not know is refused.
TEST_F(ExportCli, PredictionChoiceReachesTheEncoder) {
  std::string streams[3];
  const char* choices[] = {"", " --prediction source", " --prediction reconstructed"};
  for (int i = 0; i < 3; ++i) {
    int status = 0;
    const std::string m1v = temp("prediction" + std::to_string(i) + ".m1v");
    std::string log = run(bin("mpeg1host") + " export -y '" + m1v + "' --pattern 96x64:13 --video-only" +
                              choices[i], &status);
    ASSERT_EQ(status, 0) << log;
    EXPECT_EQ(run("ffmpeg -v error -i '" + m1v + "' -f null -"), "");
    EXPECT_EQ(framesOf(m1v), 13);
    streams[i] = run("cat '" + m1v + "'", nullptr);
  }
  EXPECT_EQ(streams[0], streams[1]) << "source is the default";
  EXPECT_NE(streams[1], streams[2]);
  for (const std::string& command :
       {bin("mpeg1host") + " export -y '" + temp("bad.m1v") + "' --pattern 96x64:13 --video-only --prediction decoded",
        bin("m1codec") + " encode-video '" + temp("none.y4m") + "' '" + temp("bad.m1v") + "' --prediction decoded"}) {
    int status = 0;
    run(command, &status);
    EXPECT_NE(status, 0) << command;
  }
}

// The export's threads: through ops 2/7 and the export object, and through m1codec, the stream is
// the same to the byte for every count of threads, at both predictions and at several motion
// settings (searches of whole and half pixels, all three ways of choosing B vectors).
TEST_F(ExportCli, ThreadsGiveTheSameStreamEverywhere) {
  const std::string y4m = temp("threads.y4m");
  ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc2=size=112x80:rate=24 -frames 17 -pix_fmt yuv420p '" +
                y4m + "'"), "");
  struct Path {
    const char* name;
    std::string command;  // ends where the output, the threads and the settings follow
  };
  const Path paths[] = {
      {"ops 2/7", bin("mpeg1host") + " export -y --y4m '" + y4m + "' --video-only"},
      {"export object", bin("mpeg1host") + " export -y --y4m '" + y4m + "' --video-only --object"},
      {"m1codec", bin("m1codec") + " encode-video '" + y4m + "'"},
  };
  const char* predictions[] = {"source", "reconstructed"};
  const int motions[] = {1, 45, 75, 100};
  for (const Path& path : paths) {
    for (const char* prediction : predictions) {
      for (const int motion : motions) {
        SCOPED_TRACE(std::string(path.name) + " " + prediction + " motion " + std::to_string(motion));
        std::string first;
        for (const int threads : {1, 2, 3, 8}) {
          const std::string out = temp("threads" + std::to_string(threads) + ".m1v");
          std::string command = path.command;
          if (std::string(path.name) == "m1codec")
            command += " '" + out + "'";
          else
            command.insert(command.find(" export -y ") + 11, "'" + out + "' ");
          command += " --threads " + std::to_string(threads) + " --prediction " + prediction +
                     " --motion " + std::to_string(motion) + " --quality 70";
          int status = 0;
          const std::string log = run(command, &status);
          ASSERT_EQ(status, 0) << command << "\n" << log;
          const std::string stream = run("cat '" + out + "'", nullptr);
          ASSERT_GT(stream.size(), 1000u);
          if (threads == 1) first = stream;
          else EXPECT_TRUE(stream == first) << threads << " threads: " << stream.size() << " bytes, "
                                            << first.size() << " with one";
        }
      }
    }
  }
}
