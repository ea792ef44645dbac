#include "mux/mux_plan.h"

#include <cstring>
#include <initializer_list>

#include "common/memory.h"

namespace mpeg1::mux {

namespace {

inline constexpr std::int32_t kFullnessStart = 33554432;
// Below this the video model counts as underflowing: a packet may still be arriving.
inline constexpr std::int32_t kVideoMinFullness = 2048;
inline constexpr std::int32_t kAudioMinFullness = 1024;
// Interval of a full packet (2068 bytes) and of a pack header (12 bytes), times the mux rate.
inline constexpr std::int32_t kFullPacketTicksTimesRate = 186120000;
inline constexpr std::int32_t kPackHeaderTicksTimesRate = 1080000;
inline constexpr std::int32_t kHeadersTicksTimesRate = 2700000;  // pack + system header

// The longest the prefill may take to send, in ticks: beyond it the stamps shifted by it would
// not fit their 32 bits. Three hours: no stream the buffer bounds allow comes near it.
inline constexpr std::int64_t kMaxStartDelay = std::int64_t{1} << 30;
// The fitted estimates in bytes, limited before they are made integers. Anything near the limit
// is far beyond the largest buffer a header can declare, and the plan is refused for it.
inline constexpr float kMaxEstimateBytes = 1073741824.0f;

std::int32_t estimateBytes(float v) {
  if (!(v < kMaxEstimateBytes)) return static_cast<std::int32_t>(kMaxEstimateBytes);  // and NaN
  if (v < -kMaxEstimateBytes) return -static_cast<std::int32_t>(kMaxEstimateBytes);
  return static_cast<std::int32_t>(v);
}

std::int64_t prefillTicks(const MuxPlan& plan, std::int64_t packets) {
  return packets * kPayloadSize * kPacketOverheadNum * kTicksPerSecond / kPacketOverheadDen /
         plan.muxRate;
}

// Raises a model's prefill (and its buffer with it) by whole packets until its lowest fullness
// reaches `floor`. False when the buffer would then be larger than `maxBuffer`.
bool raisePrefill(StreamModel& m, std::int64_t floor, std::int32_t maxBuffer) {
  if (m.minFullness >= floor) return true;
  const std::int64_t packets = (floor - m.minFullness + kPayloadSize - 1) / kPayloadSize;
  const std::int64_t bytes = packets * kPayloadSize;
  if (m.bufferSize + bytes > maxBuffer) return false;
  m.minFullness += bytes;
  m.prefillBytes += static_cast<std::int32_t>(bytes);
  m.bufferSize += static_cast<std::int32_t>(bytes);
  m.prefillPackets += static_cast<std::int32_t>(packets);
  return true;
}

std::int32_t roundUpToPacket(std::int32_t bytes) {
  return (bytes + kPayloadSize - 1) / kPayloadSize * kPayloadSize;
}

void addArrival(StreamModel& m, std::int64_t bytes) {
  m.fullness += bytes;
  if (m.fullness > m.maxFullness) m.maxFullness = m.fullness;
}

void addRemoval(StreamModel& m, std::int64_t bytes) {
  m.fullness -= bytes;
  if (m.fullness < m.minFullness) m.minFullness = m.fullness;
}

// Bytes of the audio stream the writer will send (see audioFramesForVideo), or -1 when the
// audio's length is unknown.
std::int32_t modelledAudioBytes(const MuxPlan& plan) {
  if (plan.audioInfo.frameCount <= 0) return -1;
  std::int64_t frames = audioFramesForVideo(plan);
  if (frames > plan.audioInfo.frameCount) frames = plan.audioInfo.frameCount;
  return static_cast<std::int32_t>(static_cast<double>(frames) * plan.audioFrameBytes);
}

// The time of audio frame 0 in the dry run: it is decoded when it is presented, with the first
// picture.
std::int32_t firstAudioRemoval(const MuxPlan& plan) { return plan.startDelay; }

}  // namespace

Status createMuxPlan(const PictureLogEntry* log, std::int16_t pictureCount,
                     PictureRate pictureRate, const AudioStreamInfo& audioInfo, MuxPlan** out) {
  *out = nullptr;
  if (pictureCount < 0) pictureCount = 0;
  // Every offset the plan and the writer keep must fit 32 bits, as the file layer's do.
  std::int64_t total = 0;
  for (std::int32_t i = 0; i < pictureCount; ++i) {
    if (log[i].codedBytes < 0) return kStatusFileError;
    total += log[i].codedBytes;
  }
  if (total > kMaxVideoStreamBytes) return kStatusFileError;
  MemBlock planBlock(memAllocZeroed(1, sizeof(MuxPlan)));
  if (!planBlock) return kStatusNoMemory;
  MuxPlan* plan = planBlock.as<MuxPlan>();
  plan->videoFile = plan->audioFile = plan->outputFile = platform::kNoFile;
  MemBlock pictures(memAlloc(static_cast<std::size_t>(pictureCount) * sizeof(PictureLogEntry) + 1));
  if (!pictures) return kStatusNoMemory;
  MemBlock buffer(memAlloc(kPacketHeaderSize + kPayloadSize));
  if (!buffer) return kStatusNoMemory;
  if (pictureCount > 0)
    std::memcpy(pictures.get(), log, static_cast<std::size_t>(pictureCount) * sizeof(PictureLogEntry));
  plan->pictures = pictures.as<PictureLogEntry>();
  pictures.release();
  plan->packetBuffer = buffer.as<std::uint8_t>();
  buffer.release();
  plan->audioInfo = audioInfo;
  plan->pictureCount = pictureCount;
  plan->payloadSize = static_cast<std::int16_t>(kPayloadSize);
  plan->pictureRate = pictureRate;
  *out = static_cast<MuxPlan*>(planBlock.release());
  return kOk;
}

void closeMuxPlan(MuxPlan* plan) {
  if (!plan) return;
  for (platform::FileHandle* f : {&plan->videoFile, &plan->audioFile, &plan->outputFile}) {
    if (*f != platform::kNoFile) platform::fileClose(*f);
    *f = platform::kNoFile;
  }
  memFree(plan->pictures);
  memFree(plan->packetBuffer);
  memFree(plan);
}

void planTimestamps(MuxPlan& plan) {
  std::int32_t offset = 0;
  for (std::int32_t j = 0; j < plan.pictureCount; ++j) {
    PictureLogEntry& e = plan.pictures[j];
    e.startOffset = offset;
    e.endOffset = offset + e.codedBytes;
    offset = e.endOffset;
    // Picture times come from the rate's fraction, rounded down to the tick, so that they do not
    // drift at rates whose period is no whole number of ticks. A picture is decoded one period
    // before its place in coding order would say, so that a B picture is decoded when it is
    // shown and no picture is decoded after its display.
    e.dts = pictureTime(plan, j - 1);
    e.pts = pictureTime(plan, e.displayNumber);
  }
}

Status fitVideoRate(MuxPlan& plan) {
  // Single precision throughout, in log order, so that every build gets the same rate.
  const std::int32_t count = plan.pictureCount;
  const PictureLogEntry* p = plan.pictures;
  const float n = static_cast<float>(count);
  auto xOf = [](const PictureLogEntry& e) {
    return static_cast<float>(e.dts) / static_cast<float>(kTicksPerSecond);
  };
  float sx = 0.0f, sy = 0.0f;
  for (std::int32_t i = 0; i < count; ++i) {
    sx += xOf(p[i]);
    sy += static_cast<float>(p[i].endOffset);
  }
  const float mean = sx / n;
  float sxx = 0.0f, sxy = 0.0f;
  for (std::int32_t i = 0; i < count; ++i) {
    const float d = xOf(p[i]) - mean;
    sxx += d * d;
    sxy += d * static_cast<float>(p[i].endOffset);
  }
  const float r = sxy / sxx;
  const float a = (sy - r * sx) / n;
  float leadMin = 100000.0f, leadMax = 0.0f;
  for (std::int32_t i = 0; i < count; ++i) {
    const float lead = a + r * xOf(p[i]) - static_cast<float>(p[i].endOffset);
    if (lead < leadMin) leadMin = lead;
    const float top = lead + static_cast<float>(p[i].codedBytes);
    if (top > leadMax) leadMax = top;
  }
  plan.video.bufferSize = estimateBytes(leadMax - leadMin + kBufferMargin);
  // Sizes that grow with time always give a positive slope. Should rounding ever say otherwise,
  // the stream's mean rate keeps the schedule moving.
  float rate = r;
  if (!(rate > 0.0f) && count > 0 && p[0].dts != p[count - 1].dts) {
    rate = static_cast<float>(p[count - 1].endOffset) * static_cast<float>(kTicksPerSecond) /
           static_cast<float>(p[count - 1].dts - p[0].dts);
  }
  if (!(rate > 0.0f)) rate = 0.0f;
  if (rate > 1.0e9f) rate = 1.0e9f;
  plan.video.rate = static_cast<std::int32_t>(rate);
  plan.video.prefillBytes = roundUpToPacket(estimateBytes(a - leadMin + kPrefillMargin));
  plan.videoTotalBytes = count > 0 ? p[count - 1].endOffset : 0;
  // The dry run only ever enlarges the buffer: beyond the header's bound already, the plan
  // cannot be carried truthfully.
  if (plan.video.bufferSize > kMaxVideoBufferBytes) return kStatusFileError;
  return kOk;
}

void planAudio(MuxPlan& plan) {
  const std::int32_t bitRate = audioBitRate(plan);
  plan.audio.prefillBytes = kPayloadSize;
  plan.audio.bufferSize = 8192;
  plan.audio.rate = bitRate / 8;
  plan.audioFrameBytes =
      static_cast<float>(bitRate * 144) / static_cast<float>(plan.audioInfo.sampleRate);
}

std::int32_t prefillDelay(const MuxPlan& plan, std::int32_t packets) {
  return static_cast<std::int32_t>(std::int64_t{packets} * kPayloadSize * kPacketOverheadNum *
                                   kTicksPerSecond / kPacketOverheadDen / plan.muxRate);
}

Status computeMuxRate(MuxPlan& plan) {
  const std::int64_t payloadRate = std::int64_t{plan.audio.rate} + plan.video.rate;
  const std::int64_t rate = (payloadRate * kPacketOverheadNum / kPacketOverheadDen + 49) / 50 * 50;
  // Every time below is divided by the mux rate; the headers hold it in 22 bits of 50 B/s.
  if (rate <= 0 || rate > kMaxMuxRate) return kStatusFileError;
  plan.muxRate = static_cast<std::int32_t>(rate);
  plan.video.prefillPackets = (plan.video.prefillBytes + kPayloadSize - 1) / kPayloadSize;
  plan.audio.prefillPackets = (plan.audio.prefillBytes + kPayloadSize - 1) / kPayloadSize;
  if (prefillTicks(plan, std::int64_t{plan.video.prefillPackets} + plan.audio.prefillPackets) >
      kMaxStartDelay)
    return kStatusFileError;

  // The first picture is decoded a period before it is shown. When the prefill is too short to
  // cover that period, more video goes ahead, so that no stamp lies before the first SCR.
  std::int32_t earliest = 0;
  for (std::int32_t i = 0; i < plan.pictureCount; ++i) {
    if (plan.pictures[i].dts < earliest) earliest = plan.pictures[i].dts;
    if (plan.pictures[i].pts < earliest) earliest = plan.pictures[i].pts;
  }
  const std::int32_t firstScr = kHeadersTicksTimesRate / plan.muxRate;
  auto delay = [&] { return prefillDelay(plan, plan.video.prefillPackets + plan.audio.prefillPackets); };
  while (earliest + delay() < firstScr) {
    plan.video.prefillPackets += 1;
    plan.video.prefillBytes += kPayloadSize;
  }
  plan.startDelay = delay();
  for (std::int32_t i = 0; i < plan.pictureCount; ++i) {
    plan.pictures[i].pts += plan.startDelay;
    plan.pictures[i].dts += plan.startDelay;
  }
  return kOk;
}

void advanceDecoders(MuxPlan& plan, std::int32_t t0, std::int32_t t1) {
  while (plan.nextPictureOut < plan.pictureCount && plan.pictures[plan.nextPictureOut].dts < t1) {
    const PictureLogEntry& e = plan.pictures[plan.nextPictureOut++];
    if (e.dts >= t0) addRemoval(plan.video, e.codedBytes);
  }
  if (plan.nextAudioFrameOut < 0) return;  // every audio byte has arrived: nothing to watch
  const std::int32_t sampleRate = plan.audioInfo.sampleRate;
  const std::int32_t frameBytes = static_cast<std::int32_t>(
      static_cast<double>(audioBitRate(plan)) * 144.0 / sampleRate + kRoundingOffset);
  const std::int32_t period = kAudioFrameTicksTimesRate / sampleRate;
  const std::int32_t first = firstAudioRemoval(plan);
  if (t0 <= first) {
    // Frames up to this interval's end are not taken out; later intervals start after them.
    while (first + std::int64_t{plan.nextAudioFrameOut} * period < t1) ++plan.nextAudioFrameOut;
    return;
  }
  for (;;) {
    const std::int64_t h = first + std::int64_t{plan.nextAudioFrameOut} * period;
    if (h >= t1) break;
    if (h >= t0) addRemoval(plan.audio, frameBytes);
    ++plan.nextAudioFrameOut;
  }
}

Status simulateBuffers(MuxPlan& plan) {
  const std::int32_t R = plan.muxRate;
  for (StreamModel* m : {&plan.video, &plan.audio}) {
    m->fullness = 0;
    m->minFullness = kFullnessStart;
    m->maxFullness = 0;
  }
  plan.nextPictureOut = 0;
  plan.nextAudioFrameOut = 0;
  const std::int32_t audioTotal = modelledAudioBytes(plan);  // negative: unlimited

  std::int32_t packetNumber = 1;
  std::int32_t scr = kHeadersTicksTimesRate / R;
  std::int64_t videoSent = 0, audioSent = 0;
  auto packHeaderRule = [&] {
    if (packetNumber % 4 == 0) scr += kPackHeaderTicksTimesRate / R;
  };
  auto audioLeft = [&] { return audioTotal < 0 || audioSent < audioTotal; };
  auto interval = [&](std::int32_t next) {
    advanceDecoders(plan, scr, next);
    scr = next;
    ++packetNumber;
  };
  auto sendAudio = [&] {
    if (audioLeft()) {
      // The buffer must hold the whole packet as if it came at once, while a frame due before
      // the packet's last byte has come must be complete without it: audio is presented with
      // the first picture, and a frame is removed within a packet's time of its bytes' arrival.
      StreamModel& a = plan.audio;
      if (a.fullness + kPayloadSize > a.maxFullness) a.maxFullness = a.fullness + kPayloadSize;
      audioSent += kPayloadSize;
      interval(scr + kFullPacketTicksTimesRate / R);
      a.fullness += kPayloadSize;
      if (!audioLeft()) plan.nextAudioFrameOut = -1;
      return;
    } else {
      // Filler keeps the ended audio's turns in time, as the writer's schedule does. Counted
      // as sent: otherwise the audio's need grows without end once its rate is above the
      // video's, the video never gets a turn again and the dry run never ends.
      audioSent += kPayloadSize;
    }
    interval(scr + kFullPacketTicksTimesRate / R);
  };

  const std::int32_t prefill = plan.video.prefillPackets + plan.audio.prefillPackets;
  for (std::int32_t i = 0; i < prefill; ++i) {
    packHeaderRule();
    if (prefillPacketIsAudio(plan, i)) {
      sendAudio();
      continue;
    }
    addArrival(plan.video, kPayloadSize);
    videoSent += kPayloadSize;
    if (videoSent >= plan.videoTotalBytes) plan.nextPictureOut = plan.pictureCount;
    interval(scr + kFullPacketTicksTimesRate / R);
  }
  // The regular schedule, then (once every video byte is out) the audio that belongs to the
  // video's time, with filler standing in for the video.
  std::int64_t videoPaced = videoSent;
  for (;;) {
    const bool videoLeft = videoSent < plan.videoTotalBytes;
    if (!videoLeft && (audioTotal < 0 || !audioLeft())) break;
    packHeaderRule();
    const std::int64_t t = scr - plan.startDelay;
    const std::int64_t audioNeed =
        t * plan.audio.rate / kTicksPerSecond + plan.audio.prefillBytes - audioSent;
    const std::int64_t videoNeed =
        t * plan.video.rate / kTicksPerSecond + plan.video.prefillBytes - videoPaced;
    if (audioNeed < videoNeed) {
      std::int32_t m = kPayloadSize;
      if (videoLeft) {
        if (plan.videoTotalBytes - videoSent < m) m = static_cast<std::int32_t>(plan.videoTotalBytes - videoSent);
        addArrival(plan.video, m);
        videoSent += m;
        // Once every picture is in the buffer it cannot run short: stop watching it.
        if (videoSent >= plan.videoTotalBytes) plan.nextPictureOut = plan.pictureCount;
      }
      videoPaced += m;
      interval(scr + static_cast<std::int32_t>((std::int64_t{m} * kTicksPerSecond + 1800000) / R));
    } else {
      sendAudio();
    }
  }

  // The buffers and prefills the dry run asks for, refused where a header could not declare
  // them: a smaller size written there would be a promise the stream breaks.
  StreamModel& v = plan.video;
  if (v.bufferSize < v.maxFullness + 2048) {
    const std::int64_t size = (v.maxFullness + 3072) / 1024 * 1024;
    if (size > kMaxVideoBufferBytes) return kStatusFileError;
    v.bufferSize = static_cast<std::int32_t>(size);
  }
  if (!raisePrefill(v, kVideoMinFullness, kMaxVideoBufferBytes)) return kStatusFileError;
  StreamModel& a = plan.audio;
  if (a.bufferSize + 1024 < a.maxFullness) {
    const std::int64_t size = (a.maxFullness + 1024 + 1023) / 1024 * 1024;
    if (size > kMaxAudioBufferBytes) return kStatusFileError;
    a.bufferSize = static_cast<std::int32_t>(size);
  }
  if (!raisePrefill(a, kAudioMinFullness, kMaxAudioBufferBytes)) return kStatusFileError;
  if (v.bufferSize > kMaxVideoBufferBytes || a.bufferSize > kMaxAudioBufferBytes) return kStatusFileError;
  if (prefillTicks(plan, std::int64_t{v.prefillPackets} + a.prefillPackets) > kMaxStartDelay)
    return kStatusFileError;
  return kOk;
}

void shiftTimestamps(MuxPlan& plan) {
  const std::int32_t delay = prefillDelay(plan, plan.video.prefillPackets + plan.audio.prefillPackets);
  if (delay == plan.startDelay) return;
  const std::int32_t shift = delay - plan.startDelay;
  for (std::int32_t i = 0; i < plan.pictureCount; ++i) {
    plan.pictures[i].pts += shift;
    plan.pictures[i].dts += shift;
  }
  plan.startDelay = delay;
}

Status runMuxPlan(MuxPlan& plan) {
  planTimestamps(plan);
  if (Status st = fitVideoRate(plan)) return st;
  planAudio(plan);
  if (Status st = computeMuxRate(plan)) return st;
  if (Status st = simulateBuffers(plan)) return st;
  shiftTimestamps(plan);
  return kOk;
}

std::int32_t audioFrameStamp(const MuxPlan& plan, std::int64_t k) {
  const double stamp = static_cast<double>(k) * kAudioFrameTicksTimesRate / plan.audioInfo.sampleRate +
                       kAudioOffset + plan.startDelay + kRoundingOffset;
  return static_cast<std::int32_t>(stamp);
}

std::int32_t videoDuration(const MuxPlan& plan) {
  if (plan.pictureCount <= 0) return 0;
  std::int32_t first = plan.pictures[0].displayNumber, last = first;
  for (std::int32_t i = 1; i < plan.pictureCount; ++i) {
    if (plan.pictures[i].displayNumber < first) first = plan.pictures[i].displayNumber;
    if (plan.pictures[i].displayNumber > last) last = plan.pictures[i].displayNumber;
  }
  return pictureTime(plan, last + 1) - pictureTime(plan, first);
}

std::int64_t audioFramesForVideo(const MuxPlan& plan) {
  const std::int64_t duration = videoDuration(plan);
  // The frames k with k * 1152 / sampleRate seconds < duration.
  return (duration * plan.audioInfo.sampleRate + kAudioFrameTicksTimesRate - 1) /
         kAudioFrameTicksTimesRate;
}

}  // namespace mpeg1::mux
