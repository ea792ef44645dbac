// Coding on worker threads: the same stream, log and anchors for every count of threads, at both
// predictions; failures on the workers reported like those on the caller's thread.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/memory.h"
#include "platform/fault_hook.h"
#include "videoenc/source_picture.h"
#include "video_test_support.h"
#include "videoenc/video_encoder.h"

namespace mpeg1::videoenc {
namespace {

using testing::EncodeResult;

// A textured scene with motion in two directions and a block that changes brightness: integer
// arithmetic, every picture type and decision reached.
void scene(int w, int h, int f, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr) {
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      int v = r < h / 2 ? (((c - 3 * f) * 9) ^ (r * 5)) & 0x7F : ((c + 2 * f) * 3 + (r - f) * 2) & 0xFF;
      if (c >= 8 + 2 * f % (w - 24) && c < 24 + 2 * f % (w - 24) && r >= 16 && r < 32) v = 200 - 4 * f;
      y[r * w + c] = static_cast<std::uint8_t>(v);
    }
  for (int i = 0; i < w * h / 4; ++i) {
    cb[i] = static_cast<std::uint8_t>(100 + (i / 3 + f) % 50);
    cr[i] = static_cast<std::uint8_t>(150 - (i / 5 + 2 * f) % 40);
  }
}

struct Anchor {
  std::int16_t frame;
  std::uint64_t hash;
};

void observe(void* context, std::int16_t frame, const std::uint8_t* y, const std::uint8_t*,
             const std::uint8_t*, std::int16_t w, std::int16_t h) {
  std::vector<std::uint8_t> plane(y, y + static_cast<std::size_t>(w) * h);
  static_cast<std::vector<Anchor>*>(context)->push_back({frame, testing::fnv1a(plane)});
}

struct Coded {
  EncodeResult r;
  Status threadStatus = 0;
  std::vector<Anchor> anchors;
  int planesGiven = 0;  // frames the encoder handed out planes for
};

// How the frames reach the encoder: copied from the caller's planes (ahead 0), or written in
// place where the encoder hands out planes, each asked for `ahead` frames before it is coded (as
// m1codec's reader does; beyond kFramesInPlace some get none); with `elsewhere`, every third
// frame that has planes is written into the caller's own all the same (the encoder copies it).
struct Delivery {
  int ahead = 0;
  bool elsewhere = false;
};

Coded encode(int threads, std::int16_t prediction, int level, int mode, int frames, int announced,
           int w = 64, int h = 48, Delivery delivery = {}) {
  Coded run;
  const std::string path = testing::tempPath("threads");
  const platform::FileHandle file = platform::fileCreate(path.c_str());
  VideoEncoder* e = nullptr;
  run.r.openStatus = openVideoEncoderAtLevel(file, static_cast<std::int16_t>(w),
                                             static_cast<std::int16_t>(h), announced,
                                             static_cast<std::int16_t>(level),
                                             static_cast<std::int16_t>(mode), 24, &e);
  if (run.r.openStatus == kOk) {
    setVideoPrediction(e, prediction);
    setAnchorObserver(e, observe, &run.anchors);
    run.threadStatus = setVideoThreads(e, threads);
    std::vector<std::uint8_t> y(static_cast<std::size_t>(w) * h), cb(y.size() / 4), cr(y.size() / 4);
    struct Planes {
      std::uint8_t *y = nullptr, *cb = nullptr, *cr = nullptr;
    };
    std::vector<Planes> given(static_cast<std::size_t>(frames));
    int asked = 0;
    for (int f = 0; f < frames && run.r.frameStatus == kOk; ++f) {
      for (; asked < frames && asked < f + delivery.ahead && run.r.frameStatus == kOk; ++asked) {
        Planes& p = given[static_cast<std::size_t>(asked)];
        run.r.frameStatus = videoFramePlanes(e, static_cast<std::int16_t>(asked), &p.y, &p.cb, &p.cr);
        run.planesGiven += p.y ? 1 : 0;
      }
      if (run.r.frameStatus != kOk) break;
      Planes p = given[static_cast<std::size_t>(f)];
      if (!p.y || (delivery.elsewhere && f % 3 == 1)) p = {y.data(), cb.data(), cr.data()};
      scene(w, h, f, p.y, p.cb, p.cr);
      run.r.frameStatus = encodeVideoFrame(e, static_cast<std::int16_t>(f), p.y, p.cb, p.cr);
    }
    PictureLogEntry* log = nullptr;
    std::int32_t entries = 0;
    const Status logStatus = takePictureLog(e, &log, &entries);
    if (run.r.frameStatus == kOk) run.r.frameStatus = logStatus;
    if (log) run.r.log.assign(log, log + entries);
    memFree(log);
    run.r.closeStatus = closeVideoEncoder(e);
  }
  platform::fileClose(file);
  run.r.stream = testing::readAll(path);
  std::remove(path.c_str());
  return run;
}

std::string logText(const std::vector<PictureLogEntry>& log) {
  std::string s;
  for (const auto& e : log)
    s += std::to_string(e.displayNumber) + static_cast<char>(e.pictureType) + std::to_string(e.codedBytes) + " ";
  return s;
}

TEST(Threads, StreamsLogsAndAnchorsAreTheSameForEveryCountOfThreads) {
  struct Case {
    int level, mode, frames, announced, width = 64, height = 48;
  };
  // Half-pel and whole-pel searches, all three B methods, both patterns; runs that end on B
  // frames (coded as I at the end) and ones with more frames than announced; pictures of many
  // rows, whose rows are decided ahead on the workers from guessed start vectors.
  const Case cases[] = {{2, 1, 23, 23},          {3, 3, 20, 20},         {1, 4, 14, 14},
                        {4, 5, 21, 17},          {2, 6, 19, 19},         {2, 3, 7, 7, 176, 144},
                        {3, 6, 7, 7, 176, 144},  {2, 5, 8, 8, 176, 144}};
  for (const std::int16_t prediction : {kPredictFromSource, kPredictFromReconstruction}) {
    for (const Case& c : cases) {
      SCOPED_TRACE("prediction " + std::to_string(prediction) + " level " + std::to_string(c.level) +
                   " mode " + std::to_string(c.mode) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
      const Coded one = encode(1, prediction, c.level, c.mode, c.frames, c.announced, c.width, c.height);
      ASSERT_EQ(one.r.frameStatus, kOk);
      ASSERT_EQ(one.r.closeStatus, kOk);
      ASSERT_GT(one.r.stream.size(), 100u);
      // Frames copied in, frames written in place (some elsewhere after all, some asked for
      // beyond what the encoder hands out).
      struct Run {
        int threads;
        Delivery delivery;
      };
      const Run runs[] = {{2, {}}, {3, {}}, {8, {}}, {16, {}}, {2, {kFramesInPlace, false}},
                          {8, {kFramesInPlace + 2, true}}, {1, {kFramesInPlace, false}}};
      for (const Run& run : runs) {
        const int threads = run.threads;
        SCOPED_TRACE("threads " + std::to_string(threads) + " ahead " + std::to_string(run.delivery.ahead));
        const Coded many = encode(threads, prediction, c.level, c.mode, c.frames, c.announced,
                                  c.width, c.height, run.delivery);
        // One thread keeps copies of its own and hands out none; with workers every frame asked
        // for in order within the count gets planes.
        if (threads == 1 || run.delivery.ahead == 0)
          EXPECT_EQ(many.planesGiven, 0);
        else if (run.delivery.ahead <= kFramesInPlace)
          EXPECT_EQ(many.planesGiven, c.frames);
        else
          EXPECT_LT(many.planesGiven, c.frames);
        EXPECT_EQ(many.threadStatus, kOk);
        EXPECT_EQ(many.r.frameStatus, kOk);
        EXPECT_EQ(many.r.closeStatus, kOk);
        EXPECT_EQ(testing::fnv1a(many.r.stream), testing::fnv1a(one.r.stream))
            << many.r.stream.size() << " bytes against " << one.r.stream.size();
        EXPECT_EQ(logText(many.r.log), logText(one.r.log));
        ASSERT_EQ(many.anchors.size(), one.anchors.size());
        for (std::size_t i = 0; i < one.anchors.size(); ++i) {
          EXPECT_EQ(many.anchors[i].frame, one.anchors[i].frame) << i;
          EXPECT_EQ(many.anchors[i].hash, one.anchors[i].hash) << i;
        }
      }
    }
  }
}

TEST(Threads, ThreadsAreChosenBeforeTheFirstFrameOnly) {
  const std::string path = testing::tempPath("threads_late");
  const platform::FileHandle file = platform::fileCreate(path.c_str());
  VideoEncoder* e = nullptr;
  ASSERT_EQ(openVideoEncoderAtLevel(file, 32, 32, 4, 2, 3, 24, &e), kOk);
  std::vector<std::uint8_t> y(32 * 32), cb(256), cr(256);
  scene(32, 32, 0, y.data(), cb.data(), cr.data());
  ASSERT_EQ(encodeVideoFrame(e, 0, y.data(), cb.data(), cr.data()), kOk);
  EXPECT_EQ(setVideoThreads(e, 4), kStatusStageOrder);
  EXPECT_EQ(closeVideoEncoder(e), kOk);
  platform::fileClose(file);
  std::remove(path.c_str());
}

TEST(Threads, ThreadsThatCannotBeHadAre5000AndTheEncoderStaysUsable) {
  for (const bool noMemory : {true, false}) {
    SCOPED_TRACE(noMemory ? "no memory" : "thread refused");
    const std::string path = testing::tempPath("threads_refused");
    const platform::FileHandle file = platform::fileCreate(path.c_str());
    VideoEncoder* e = nullptr;
    ASSERT_EQ(openVideoEncoderAtLevel(file, 32, 32, 4, 2, 3, 24, &e), kOk);
    if (noMemory) memFailAllocation(1);
    else platform::threadFailStart(2);
    EXPECT_EQ(setVideoThreads(e, 4), kStatusNoMemory);
    memFailAllocation(0);
    platform::threadFailStart(0);
    std::vector<std::uint8_t> y(32 * 32), cb(256), cr(256);
    scene(32, 32, 0, y.data(), cb.data(), cr.data());
    EXPECT_EQ(encodeVideoFrame(e, 0, y.data(), cb.data(), cr.data()), kOk);
    EXPECT_EQ(closeVideoEncoder(e), kOk);
    platform::fileClose(file);
    std::remove(path.c_str());
  }
}

// Every allocation of a threaded run, on the caller's thread and on the workers, made to fail in
// turn at both predictions: 5000 comes back from a frame, the log or the close, nothing crashes,
// and every thread and block is gone after the close (the sanitizer builds check the latter).
TEST(Threads, EveryAllocationFailureOnTheWorkersIsReported) {
  using Hook = void (*)(long, bool);
  using Count = long (*)();
  struct Side {
    const char* name;
    Hook fail;
    Count count;
  };
  const Side sides[] = {{"caller", memFailAllocation, memAllocationCount},
                        {"workers", memFailWorkerAllocation, memWorkerAllocationCount}};
  for (const std::int16_t prediction : {kPredictFromSource, kPredictFromReconstruction}) {
    for (const Side& side : sides) {
     for (const int ahead : {0, kFramesInPlace}) {
      SCOPED_TRACE(std::string(side.name) + " prediction " + std::to_string(prediction) +
                   " ahead " + std::to_string(ahead));
      const Delivery delivery{ahead, false};
      const long before = side.count();
      encode(3, prediction, 2, 3, 8, 8, 32, 32, delivery);
      const long allocations = side.count() - before;
      ASSERT_GT(allocations, 5);
      int failures = 0;
      for (long n = 1; n <= allocations; ++n) {
        side.fail(n, false);
        const Coded run = encode(3, prediction, 2, 3, 8, 8, 32, 32, delivery);
        side.fail(0, false);
        const Status statuses[] = {run.r.openStatus, run.threadStatus, run.r.frameStatus,
                                   run.r.closeStatus};
        bool failed = false;
        for (const Status st : statuses) {
          if (st == kOk) continue;
          failed = true;
          EXPECT_EQ(st, kStatusNoMemory) << n;
        }
        if (failed) ++failures;
        // A failure found on a worker is sticky: the close reports it too.
        if (run.r.frameStatus != kOk) { EXPECT_EQ(run.r.closeStatus, run.r.frameStatus) << n; }
      }
      EXPECT_GT(failures, 3);
     }
    }
  }
}


// A host's frame converted in bands of rows on the encoder's workers, while they code pictures,
// gives the planes the caller's thread alone gives: bitmaps that fill the picture (bottom-up and
// top-down), shorter than it (black rows in the last band), narrower (through the scratch rows,
// on the caller's thread) and a palette bitmap.
TEST(Threads, FrameRowsConvertedOnTheWorkersAreThoseOfOneThread) {
  struct Case {
    int bitCount, width, height;  // a negative height: rows top-down
  };
  const Case cases[] = {{24, 352, 240}, {24, 352, -240}, {24, 352, 203}, {24, 341, 240}, {8, 352, 240}};
  const std::int16_t w = 352, h = 240;
  const std::string path = testing::tempPath("threads_rows");
  const platform::FileHandle file = platform::fileCreate(path.c_str());
  VideoEncoder* e = nullptr;
  ASSERT_EQ(openVideoEncoderAtLevel(file, w, h, 40, 2, 3, 24, &e), kOk);
  ASSERT_EQ(setVideoThreads(e, 4), kOk);
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(w) * h * 3 / 2, 0);
  std::mt19937 rng(11);
  int coded = 0;
  for (const Case& c : cases) {
    const int rows = c.height < 0 ? -c.height : c.height;
    const int stride = (c.width * c.bitCount + 31) / 32 * 4;
    std::vector<std::uint8_t> header(40, 0);
    const auto put32 = [&](int at, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) header[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put32(0, 40);
    put32(4, static_cast<std::uint32_t>(c.width));
    put32(8, static_cast<std::uint32_t>(c.height));
    header[12] = 1;
    header[14] = static_cast<std::uint8_t>(c.bitCount);
    if (c.bitCount <= 8) {
      put32(32, 256);
      for (int i = 0; i < 256 * 4; ++i) header.push_back(static_cast<std::uint8_t>(rng()));
    }
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * rows);
    for (auto& p : pixels) p = static_cast<std::uint8_t>(rng());
    std::vector<std::uint8_t> alone(frame.size(), 0xEE), banded(frame.size(), 0xDD);
    EXPECT_EQ(convertBitmapRowsToPlanes(header.data(), header.size(), pixels.data(), pixels.size(), w,
                                        h, alone.data(), alone.data() + w * h,
                                        alone.data() + w * h * 5 / 4),
              kOk);
    // The workers have pictures to code meanwhile.
    for (int k = 0; k < 3; ++k, ++coded)
      ASSERT_EQ(encodeVideoFrame(e, static_cast<std::int16_t>(coded), alone.data(),
                                 alone.data() + w * h, alone.data() + w * h * 5 / 4),
                kOk);
    EXPECT_EQ(convertFrameRows(e, header.data(), header.size(), pixels.data(), pixels.size(), w, h,
                               banded.data(), banded.data() + w * h, banded.data() + w * h * 5 / 4),
              kOk);
    EXPECT_EQ(banded, alone) << c.bitCount << " bits, " << c.width << " x " << c.height;
  }
  EXPECT_EQ(closeVideoEncoder(e), kOk);
  platform::fileClose(file);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace mpeg1::videoenc
