#include <gtest/gtest.h>

#include <vector>

#include "common/memory.h"
#include "mux/mux_plan.h"

using namespace mpeg1;
using namespace mpeg1::mux;

namespace {

AudioStreamInfo audio(int sampleRate, int channels, int bitRatePerChannel, int frames = 0) {
  AudioStreamInfo a{};
  a.level = 1;
  a.sampleRate = sampleRate;
  a.channels = static_cast<std::int16_t>(channels);
  a.bitRatePerChannel = bitRatePerChannel;
  a.frameCount = frames;
  return a;
}

// A log in coding order from display numbers and sizes.
std::vector<PictureLogEntry> makeLog(const std::vector<int>& display, const std::vector<int>& bytes) {
  std::vector<PictureLogEntry> log(display.size());
  for (std::size_t i = 0; i < display.size(); ++i) {
    log[i].displayNumber = static_cast<std::int16_t>(display[i]);
    log[i].codedBytes = bytes[i % bytes.size()];
  }
  return log;
}

// Coding order of a pattern I B B P B B P ... with n pictures, closed at the end.
std::vector<int> ibbpOrder(int n) {
  std::vector<int> order{0};
  for (int anchor = 3; order.size() < static_cast<std::size_t>(n); anchor += 3) {
    const int a = anchor < n ? anchor : n - 1;
    order.push_back(a);
    for (int b = anchor - 2; b < a; ++b) order.push_back(b);
  }
  return order;
}

struct PlanHolder {
  MuxPlan* plan = nullptr;
  PlanHolder(const std::vector<PictureLogEntry>& log, int pps, const AudioStreamInfo& a) {
    EXPECT_EQ(createMuxPlan(log.data(), static_cast<std::int16_t>(log.size()),
                            static_cast<std::int16_t>(pps), a, &plan),
              kOk);
  }
  ~PlanHolder() { closeMuxPlan(plan); }
  MuxPlan& operator*() { return *plan; }
  MuxPlan* operator->() { return plan; }
};

}  // namespace

TEST(PlanTimestamps, DecodingTimesOnePeriodEarlyAtEveryRate) {
  // I0 P3 B1 B2 at 24 pictures per second: decoded at -3750, 0, 3750, 7500 and shown at
  // 0, 11250, 3750, 7500, so that a B picture is decoded as it is shown.
  {
    PlanHolder p(makeLog({0, 3, 1, 2}, {1000, 600, 200, 300}), 24, audio(44100, 2, 96000));
    planTimestamps(*p);
    const int dts[] = {-3750, 0, 3750, 7500}, pts[] = {0, 11250, 3750, 7500};
    const int start[] = {0, 1000, 1600, 1800};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(p->pictures[i].dts, dts[i]) << i;
      EXPECT_EQ(p->pictures[i].pts, pts[i]) << i;
      EXPECT_EQ(p->pictures[i].startOffset, start[i]) << i;
      EXPECT_EQ(p->pictures[i].endOffset, start[i] + p->pictures[i].codedBytes) << i;
    }
  }
  for (int pps : {24, 25, 30, 50, 60}) {
    const std::vector<int> order = ibbpOrder(40);
    PlanHolder p(makeLog(order, {900}), pps, audio(48000, 2, 96000));
    planTimestamps(*p);
    const int period = 90000 / pps;
    for (std::size_t j = 0; j < order.size(); ++j) {
      const PictureLogEntry& e = p->pictures[j];
      EXPECT_EQ(e.pts, order[j] * period) << pps << " " << j;
      EXPECT_EQ(e.dts, (static_cast<int>(j) - 1) * period) << pps << " " << j;
      EXPECT_LE(e.dts, e.pts) << pps << " " << j;
      if (j > 0) {
        EXPECT_GT(e.dts, p->pictures[j - 1].dts);
      }
    }
  }
}

TEST(FitVideoRate, StraightLineOfEqualPictures) {
  // y_i = (i + 1) s against x_i = i / 24: slope 24 s, intercept s, no lead anywhere.
  for (int s : {700, 2048, 5000, 12345}) {
    PlanHolder p(makeLog(ibbpOrder(30), {s}), 24, audio(44100, 2, 96000));
    planTimestamps(*p);
    for (int j = 0; j < 30; ++j) p->pictures[j].dts = j * 3750;
    fitVideoRate(*p);
    EXPECT_NEAR(p->video.rate, 24 * s, 1) << s;
    EXPECT_NEAR(p->video.bufferSize, s + 8192, 1) << s;
    EXPECT_EQ(p->video.prefillBytes % 2048, 0);
    EXPECT_GE(p->video.prefillBytes, s + 4096 - 1);
    EXPECT_LT(p->video.prefillBytes, s + 4096 + 2048);
    EXPECT_EQ(p->videoTotalBytes, 30 * s);
  }
}

TEST(FitVideoRate, EarlierDecodingRaisesThePrefillByOnePicture) {
  // With decoding one period early the line's intercept is one picture higher: the prefill
  // covers it, while slope and buffer stay.
  const int s = 5000;
  PlanHolder p(makeLog(ibbpOrder(30), {s}), 24, audio(44100, 2, 96000));
  planTimestamps(*p);
  fitVideoRate(*p);
  EXPECT_NEAR(p->video.rate, 24 * s, 2);
  EXPECT_NEAR(p->video.bufferSize, s + 8192, 2);
  EXPECT_EQ(p->video.prefillBytes, (2 * s + 4096 + 2047) / 2048 * 2048);
}

TEST(FitVideoRate, LargePicturesWidenBufferAndPrefill) {
  // One big I picture every 12: the line leads the data after it and lags before the next.
  std::vector<int> sizes(12, 2000);
  sizes[0] = 30000;
  PlanHolder p(makeLog(ibbpOrder(48), sizes), 24, audio(44100, 2, 96000));
  planTimestamps(*p);
  fitVideoRate(*p);
  EXPECT_GT(p->video.bufferSize, 30000);
  EXPECT_GT(p->video.prefillBytes, 30000);
  const double meanRate = (30000 + 11 * 2000) / 12.0 * 24;
  EXPECT_NEAR(p->video.rate, meanRate, meanRate * 0.1);
}

TEST(PlanAudio, RatesFromTheAudioStream) {
  struct Case {
    int sampleRate, channels, perChannel, rate;
    float frameBytes;
  } cases[] = {
      {44100, 2, 192000, 48000, 1253.8775f}, {48000, 2, 96000, 24000, 576.0f},
      {32000, 1, 32000, 4000, 144.0f},       {44100, 1, 96000, 12000, 313.46939f},
  };
  for (const Case& c : cases) {
    PlanHolder p(makeLog({0, 1}, {100}), 24, audio(c.sampleRate, c.channels, c.perChannel));
    planAudio(*p);
    EXPECT_EQ(p->audio.rate, c.rate);
    EXPECT_EQ(p->audio.prefillBytes, 2048);
    EXPECT_EQ(p->audio.bufferSize, 8192);
    EXPECT_FLOAT_EQ(p->audioFrameBytes, c.frameBytes);
  }
}

TEST(ComputeMuxRate, RoundsUpToFiftyAndDelaysByThePrefill) {
  struct Case {
    int audioRate, videoRate, muxRate;
  } cases[] = {
      {24000, 124551, 150050},  // 150001.6 before rounding
      {48000, 126672, 176400},
      {48000, 126600, 176350},  // 176326.9
      {4000, 0, 4050},          // 4039.06
  };
  for (const Case& c : cases) {
    PlanHolder p(makeLog({0, 1, 2}, {100}), 24, audio(44100, 2, 96000));
    planTimestamps(*p);
    p->audio.rate = c.audioRate;
    p->video.rate = c.videoRate;
    p->audio.prefillBytes = 2048;
    p->video.prefillBytes = 20480;
    computeMuxRate(*p);
    EXPECT_EQ(p->muxRate, c.muxRate);
    EXPECT_EQ(p->muxRate % 50, 0);
    EXPECT_EQ(p->video.prefillPackets, 10);
    EXPECT_EQ(p->audio.prefillPackets, 1);
    const int delay = static_cast<int>(11LL * 2068 * 90000 / c.muxRate);
    EXPECT_EQ(p->startDelay, delay);
    EXPECT_EQ(p->pictures[0].pts, delay);
    EXPECT_EQ(p->pictures[0].dts, delay - 3750);
    EXPECT_EQ(p->pictures[2].dts, delay + 3750);
  }
}

TEST(ComputeMuxRate, NoStampBeforeTheFirstScr) {
  // A prefill of one packet at a high mux rate would put the first decoding time before the
  // clock starts; more video goes ahead until it does not.
  PlanHolder p(makeLog({0, 1, 2, 3, 4}, {100}), 24, audio(48000, 2, 192000));
  planTimestamps(*p);
  p->audio.rate = 48000;
  p->video.rate = 2000000;
  p->audio.prefillBytes = 2048;
  p->video.prefillBytes = 2048;
  computeMuxRate(*p);
  const int firstScr = 2700000 / p->muxRate;
  EXPECT_GE(p->pictures[0].dts, firstScr);
  EXPECT_GT(p->video.prefillPackets, 1);
  EXPECT_EQ(p->video.prefillBytes, p->video.prefillPackets * 2048);
  // The least prefill that does it.
  const int fewer = p->video.prefillPackets - 1 + p->audio.prefillPackets;
  EXPECT_LT(static_cast<int>(fewer * 2068LL * 90000 / p->muxRate) - 3750, firstScr);
}

TEST(AdvanceDecoders, PicturesByDecodingTimeAndAudioAfterTheFirstFrame) {
  PlanHolder p(makeLog({0, 3, 1, 2}, {1000, 600, 200, 300}), 24, audio(48000, 2, 96000));
  MuxPlan& m = *p;
  planTimestamps(m);
  for (int j = 0; j < 4; ++j) m.pictures[j].dts += 10000;  // 6250, 10000, 13750, 17500
  m.startDelay = 10000;  // the first picture and the first audio frame are shown at 10000
  m.video.fullness = 5000;
  m.video.minFullness = 33554432;
  m.audio.fullness = 5000;
  m.audio.minFullness = 33554432;
  // Audio frames (576 bytes, every 2160 ticks) count from 10000, where the first picture is
  // shown; the interval that holds that time takes no audio out.
  advanceDecoders(m, 0, 6250);
  EXPECT_EQ(m.video.fullness, 5000);
  advanceDecoders(m, 6250, 10001);
  EXPECT_EQ(m.video.fullness, 3400);
  EXPECT_EQ(m.video.minFullness, 3400);
  EXPECT_EQ(m.audio.fullness, 5000);
  // [10001, 14500): frames at 12160 and 14320; the picture at 13750.
  advanceDecoders(m, 10001, 14500);
  EXPECT_EQ(m.video.fullness, 3200);
  EXPECT_EQ(m.audio.fullness, 5000 - 2 * 576);
  // [14500, 30000): frames at 16480 ... 29440 (7 of them) and the picture at 17500.
  advanceDecoders(m, 14500, 30000);
  EXPECT_EQ(m.video.fullness, 2900);
  EXPECT_EQ(m.audio.fullness, 5000 - 9 * 576);
  EXPECT_EQ(m.audio.minFullness, 5000 - 9 * 576);
  // Rounded frame bytes: 626.94 at 44.1 kHz counts as 627.
  PlanHolder q(makeLog({0, 1}, {100}), 24, audio(44100, 2, 96000));
  planTimestamps(*q);
  q->audio.fullness = 0;
  advanceDecoders(*q, 1, 2352);  // frame 1 at 3750 - 3750 + 2351
  EXPECT_EQ(q->audio.fullness, -627);
}

namespace {

// A plan run to the end of the dry run, with a hook to spoil the first estimate before it;
// the video model as the dry run found it.
template <class Spoil>
StreamModel planUpToDryRun(MuxPlan& m, Spoil spoil) {
  planTimestamps(m);
  fitVideoRate(m);
  planAudio(m);
  spoil(m);
  computeMuxRate(m);
  const StreamModel before = m.video;
  simulateBuffers(m);
  return before;
}

}  // namespace

TEST(SimulateBuffers, EnoughPrefillLeavesTheEstimateAlone) {
  std::vector<int> sizes(12, 3000);
  sizes[0] = 25000;
  PlanHolder p(makeLog(ibbpOrder(96), sizes), 24, audio(44100, 2, 96000, 200));
  MuxPlan& m = *p;
  planUpToDryRun(m, [](MuxPlan&) {});
  EXPECT_EQ(m.video.prefillPackets, (m.video.prefillBytes + 2047) / 2048);
  EXPECT_GE(m.video.minFullness, 2048);
  EXPECT_GE(m.audio.minFullness, 1024);
  EXPECT_GE(m.video.bufferSize, m.video.maxFullness + 2048);
  EXPECT_GE(m.audio.bufferSize + 1024, m.audio.maxFullness);
}

TEST(SimulateBuffers, TooLittlePrefillGrowsPrefillAndBufferTogether) {
  std::vector<int> sizes(12, 3000);
  sizes[0] = 25000;
  const auto log = makeLog(ibbpOrder(96), sizes);
  PlanHolder good(log, 24, audio(44100, 2, 96000, 200));
  planUpToDryRun(*good, [](MuxPlan&) {});
  PlanHolder bad(log, 24, audio(44100, 2, 96000, 200));
  const StreamModel before = planUpToDryRun(*bad, [&](MuxPlan& m) {
    m.video.prefillBytes = 2048;
    m.video.bufferSize = 200000;  // large enough that only the prefill rule acts
  });
  MuxPlan& m = *bad;
  const int added = m.video.prefillPackets - before.prefillPackets;
  EXPECT_GT(added, 5);
  EXPECT_EQ(m.video.prefillBytes, before.prefillBytes + added * 2048);
  EXPECT_EQ(m.video.bufferSize, before.bufferSize + added * 2048);
  EXPECT_GE(m.video.minFullness, 2048);
  EXPECT_LT(m.video.minFullness, 2048 + 2048);

  // Audio sent at half its rate runs short the same way.
  PlanHolder slow(log, 24, audio(44100, 2, 96000, 200));
  planUpToDryRun(*slow, [](MuxPlan& m) { m.audio.rate /= 2; });
  EXPECT_GT(slow->audio.prefillPackets, 1);
  EXPECT_EQ(slow->audio.bufferSize, 8192 + (slow->audio.prefillPackets - 1) * 2048);
  EXPECT_GE(slow->audio.minFullness, 1024);
}

TEST(SimulateBuffers, SmallVideoBufferIsEnlargedToTheModelsPeak) {
  std::vector<int> sizes(12, 3000);
  sizes[0] = 25000;
  PlanHolder p(makeLog(ibbpOrder(96), sizes), 24, audio(44100, 2, 96000, 200));
  planUpToDryRun(*p, [](MuxPlan& m) { m.video.bufferSize = 4096; });
  EXPECT_GE(p->video.bufferSize, p->video.maxFullness + 2048);
  EXPECT_EQ(p->video.bufferSize % 1024, 0);
  EXPECT_LE(p->video.bufferSize, p->video.maxFullness + 3072);
}

TEST(ShiftTimestamps, MovesEveryStampByTheNewDelay) {
  PlanHolder p(makeLog(ibbpOrder(30), {4000}), 24, audio(48000, 2, 96000, 100));
  MuxPlan& m = *p;
  planUpToDryRun(m, [](MuxPlan&) {});
  const std::vector<PictureLogEntry> before(m.pictures, m.pictures + m.pictureCount);
  const std::int32_t oldDelay = m.startDelay;
  m.video.prefillPackets += 3;
  shiftTimestamps(m);
  const std::int32_t newDelay =
      static_cast<std::int32_t>((m.video.prefillPackets + m.audio.prefillPackets) * 2068LL * 90000 / m.muxRate);
  EXPECT_EQ(m.startDelay, newDelay);
  for (int i = 0; i < m.pictureCount; ++i) {
    EXPECT_EQ(m.pictures[i].pts, before[i].pts + newDelay - oldDelay);
    EXPECT_EQ(m.pictures[i].dts, before[i].dts + newDelay - oldDelay);
  }
  shiftTimestamps(m);  // no change the second time
  EXPECT_EQ(m.pictures[0].pts, before[0].pts + newDelay - oldDelay);
}

TEST(AudioFramesForVideo, SoundCutAtTheVideosLength) {
  struct Case {
    int pictures, pps, sampleRate;
    std::int64_t frames;
  } cases[] = {
      {48, 24, 44100, 77},  // 2 s: 76.56 frames, the last one begun
      {48, 24, 48000, 84},  // 83.33
      {50, 25, 32000, 56},  // 55.56
      {45, 30, 48000, 63},  // 1.5 s is exactly 62.5 frames
      {60, 30, 48000, 84},  // 2 s
  };
  for (const Case& c : cases) {
    PlanHolder p(makeLog(ibbpOrder(c.pictures), {1000}), c.pps, audio(c.sampleRate, 2, 96000));
    planTimestamps(*p);
    EXPECT_EQ(videoDuration(*p), c.pictures * (90000 / c.pps));
    EXPECT_EQ(audioFramesForVideo(*p), c.frames) << c.pictures << " " << c.sampleRate;
  }
}

TEST(CreateMuxPlan, EveryAllocationFailureIsNoMemory) {
  const auto log = makeLog({0, 1, 2, 3, 4}, {500});
  const long before = memAllocationCount();
  MuxPlan* plan = nullptr;
  ASSERT_EQ(createMuxPlan(log.data(), 5, 24, audio(44100, 2, 96000), &plan), kOk);
  const long allocations = memAllocationCount() - before;
  EXPECT_EQ(plan->payloadSize, 2048);
  EXPECT_EQ(plan->videoFile, platform::kNoFile);
  EXPECT_EQ(plan->pictures[4].codedBytes, 500);
  closeMuxPlan(plan);
  for (long n = 1; n <= allocations; ++n) {
    memFailAllocation(n);
    plan = reinterpret_cast<MuxPlan*>(1);
    EXPECT_EQ(createMuxPlan(log.data(), 5, 24, audio(44100, 2, 96000), &plan), kStatusNoMemory) << n;
    EXPECT_EQ(plan, nullptr);
    memFailAllocation(0);
  }
}

TEST(CreateMuxPlan, RefusesAVideoStreamBeyondThirtyTwoBitOffsets) {
  // Picture sizes as a long, large export makes them; no file is written, only the log.
  struct Case {
    int pictures;
    std::int32_t bytes;     // each picture
    std::int32_t lastBytes; // the last picture, where it differs (0: the same)
    bool planned;
  } cases[] = {
      {24000, 89478, 0, true},                                   // 2,147,472,000 bytes
      {24000, 89478, 89478 + (INT32_MAX - 2147472000), true},    // exactly 2^31 - 1
      {24000, 89478, 89478 + (INT32_MAX - 2147472000) + 1, false},  // one byte more
      {25, 88000000, 0, false},                                  // 2.2 GB of huge pictures
      {3, -1, 0, false},                                         // a size no picture has
  };
  for (const Case& c : cases) {
    auto log = makeLog(ibbpOrder(c.pictures), {c.bytes});
    if (c.lastBytes) log.back().codedBytes = c.lastBytes;
    MuxPlan* plan = reinterpret_cast<MuxPlan*>(1);
    const Status st = createMuxPlan(log.data(), static_cast<std::int16_t>(log.size()), 24,
                                    audio(48000, 2, 192000, 0), &plan);
    if (!c.planned) {
      EXPECT_EQ(st, kStatusFileError) << c.pictures << " x " << c.bytes;
      EXPECT_EQ(plan, nullptr);
      continue;
    }
    ASSERT_EQ(st, kOk) << c.pictures << " x " << c.bytes;
    // Offsets that add up to the last byte.
    planTimestamps(*plan);
    std::int64_t total = 0;
    for (const PictureLogEntry& e : log) total += e.codedBytes;
    const PictureLogEntry& last = plan->pictures[plan->pictureCount - 1];
    EXPECT_EQ(last.endOffset, total);
    EXPECT_EQ(last.startOffset, total - last.codedBytes);
    // The rest of the plan runs to an answer (the sanitizer builds watch its sums): planned
    // within the headers' bounds, or refused. (A stream this long is refused today: its dry run
    // needs more than 8 MB of video buffer.)
    const Status planned = runMuxPlan(*plan);
    EXPECT_TRUE(planned == kOk || planned == kStatusFileError) << planned;
    if (planned == kOk) {
      EXPECT_LE(plan->video.bufferSize, kMaxVideoBufferBytes);
      EXPECT_EQ(plan->videoTotalBytes, total);
    }
    closeMuxPlan(plan);
  }
}

TEST(RunMuxPlan, RefusesBuffersTheHeadersCannotDeclare) {
  // A 24 fps stream whose one large picture must sit whole in the decoder's buffer: up to the
  // largest buffer the 13-bit field declares (8,191 KB) it is planned, and the buffer the headers
  // state holds what the dry run put in it; beyond, the plan is refused rather than declaring a
  // smaller buffer than the stream needs.
  struct Case {
    std::int32_t largeBytes;
    bool planned;
  } cases[] = {{1000000, true}, {6000000, true}, {8300000, true}, {8400000, false}, {9000000, false}, {40000000, false}};
  for (const Case& c : cases) {
    std::vector<int> sizes(48, 2000);
    sizes[24] = c.largeBytes;
    PlanHolder p(makeLog(ibbpOrder(48), sizes), 24, audio(44100, 2, 96000, 80));
    const Status st = runMuxPlan(*p);
    if (!c.planned) {
      EXPECT_EQ(st, kStatusFileError) << c.largeBytes;
      continue;
    }
    ASSERT_EQ(st, kOk) << c.largeBytes;
    EXPECT_LE(p->video.bufferSize, kMaxVideoBufferBytes) << c.largeBytes;
    EXPECT_GE(p->video.bufferSize, p->video.maxFullness + 2048) << c.largeBytes;
    EXPECT_GE(p->video.bufferSize, c.largeBytes) << c.largeBytes;
    EXPECT_LE(p->audio.bufferSize, kMaxAudioBufferBytes);
  }
}
