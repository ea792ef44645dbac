#include "audioenc/audio_encoder.h"

#include <cstring>

#include "audioenc/allocation.h"
#include "audioenc/frame_writer.h"
#include "common/memory.h"
#include "dsp/bit_writer.h"

namespace mpeg1::audioenc {

std::int32_t bitRateForLevel(int level) {
  if (level <= 3) return 192000;
  if (level <= 6) return 96000;
  return 32000;
}

int audioLevelFromMotion(int motionMode) {
  const int m = motionMode < 1 ? 1 : motionMode > 100 ? 100 : motionMode;
  return 10 - (m - 1) * 10 / 100;
}

void FrameTiming::start(std::int32_t bitRatePerChannel, std::int32_t sampleRate, int channels) {
  sampleRate_ = sampleRate;
  accumulator = 0;
  padding = 0;
  remainder =
      (static_cast<std::int32_t>(channels == 2 ? 288 : 144) * bitRatePerChannel) % sampleRate;
  // Computed as the format's definition puts it; equal to floor(144 * total / rate) for every
  // rate and bit rate this encoder uses.
  auto bits = static_cast<std::int32_t>(1152.0 * bitRatePerChannel / sampleRate);
  if (channels == 2) bits *= 2;
  frameBytes = static_cast<std::uint16_t>(bits / 8);
}

void FrameTiming::advance() {
  accumulator -= remainder;
  if (accumulator < 0) {
    padding = 1;
    accumulator += sampleRate_;
  } else {
    padding = 0;
  }
}

namespace {

// Everything one encoding holds, released on every path.
struct Encoding {
  WaveInput input;
  platform::FileHandle output = platform::kNoFile;
  dsp::BitWriter* writer = nullptr;
  MatrixingTable* matrix = nullptr;
  AudioChannelState* channel[2] = {nullptr, nullptr};

  ~Encoding() {
    for (AudioChannelState* c : channel) memFree(c);
    freeMatrixingTable(matrix);
    if (input.file != platform::kNoFile) platform::fileClose(input.file);
  }
};

AudioChannelState* newChannelState() {
  auto* c = static_cast<AudioChannelState*>(memAlloc(sizeof(AudioChannelState)));
  if (c) std::memset(c, 0, sizeof *c);
  return c;
}

void filterFrame(const MatrixingTable& m, AudioChannelState* c) {
  for (int t = 0; t < kSlots; ++t) {
    filterBlock(m, c->history, c->pcm + 32 * t, c->blockOut);
    for (int sb = 0; sb < kSubbands; ++sb) c->subband[sb][t] = c->blockOut[sb];
  }
}

ChannelFrame frameOf(const AudioChannelState* c) {
  return {c->scfsi, c->scaleFactorIndex, c->subband};
}

// A frame whose scale factors do not fit its length carries one factor (the largest of the
// three) in subbands from the top down until it fits. Each part is still normalised by the factor
// the frame carries for it, so nothing changes level; the parts below the peak are just
// quantised more coarsely. Frames that fit are left as they are.
void fitScaleFactors(const FrameLayout& layout, AudioChannelState** ch, int channels,
                     int limitBits) {
  ChannelFrame frames[2];
  for (int c = 0; c < channels; ++c) frames[c] = frameOf(ch[c]);
  if (frameBitCount(layout, frames, channels) <= limitBits) return;
  for (int sb = layout.table->sblimit - 1; sb >= 0; --sb) {
    if (layout.nlevels[sb] == 0) continue;
    for (int c = 0; c < channels; ++c) {
      if (ch[c]->scfsi[sb] == 2) continue;
      shareOneScaleFactor(ch[c]->scaleFactorIndex, ch[c]->scfsi, sb);
      if (frameBitCount(layout, frames, channels) <= limitBits) return;
    }
  }
}

Status encode(Encoding& e, const char* inputName, const char* outputName, AudioStreamInfo* info,
              std::int32_t leadSamples) {
  e.input.file = platform::fileOpenRead(inputName);
  if (e.input.file == platform::kNoFile) return kStatusFileError;
  Status status = readWaveHeader(&e.input);
  if (status) return status;
  status = skipPcmSamples(&e.input, leadSamples);
  if (status) return status;

  const int channels = e.input.stereo ? 2 : 1;
  const int mode = channels == 2 ? kModeStereo : kModeSingleChannel;
  const std::int32_t bitRate = bitRateForLevel(info->level);
  const std::int32_t sampleRate = e.input.sampleRate;

  e.matrix = buildMatrixingTable();
  if (!e.matrix) return kStatusNoMemory;

  platform::fileDelete(outputName);
  e.output = platform::fileCreate(outputName);
  if (e.output == platform::kNoFile) return kStatusFileError;
  e.writer = dsp::BitWriter::create(e.output);
  if (!e.writer) return kStatusNoMemory;
  for (int c = 0; c < channels; ++c) {
    e.channel[c] = newChannelState();
    if (!e.channel[c]) return kStatusNoMemory;
  }
  AudioChannelState* left = e.channel[0];
  AudioChannelState* right = e.channel[1];

  status = readPcmFrame(&e.input, left->pcm, right ? right->pcm : nullptr);
  if (status) return status;

  FrameTiming timing;
  timing.start(bitRate, sampleRate, channels);
  const AllocationTable& table = selectAllocationTable(sampleRate, bitRate);
  std::uint16_t nlevels[32] = {};
  FrameHeader header{};
  const FrameLayout layout{&header, &table, nlevels};

  std::int32_t frame = 0;
  do {
    // A file that ends before its data chunk says: what was there is coded, then it fails.
    if (e.input.truncated && e.input.lastBytesRead == 0) return kStatusFileError;

    for (int c = 0; c < channels; ++c) filterFrame(*e.matrix, e.channel[c]);
    for (int c = 0; c < channels; ++c)
      for (int p = 0; p < 3; ++p)
        computeScaleFactors(e.channel[c]->subband, p, e.channel[c]->scaleFactorIndex);
    fillStepCounts(nlevels, bitRate, table.sblimit);
    for (int c = 0; c < channels; ++c)
      computeScfsi(e.channel[c]->scaleFactorIndex, e.channel[c]->scfsi);
    const int limit = timing.frameBits();
    fitScaleFactors(layout, e.channel, channels, limit);
    for (int c = 0; c < channels; ++c) {
      AudioChannelState* s = e.channel[c];
      normalise(s->subband, s->scaleFactorIndex, s->normalised);
      quantise(s->normalised, nlevels, s->subband);
    }

    setFrameHeader(&header, bitRate, sampleRate, mode);
    header.paddingBit = static_cast<std::uint8_t>(timing.padding);
    const int written = channels == 2
                            ? writeFrameStereo(layout, frameOf(left), frameOf(right), e.writer)
                            : writeFrameMono(layout, frameOf(left), e.writer);
    if (written > limit) return kStatusAudioFrameOverflow;
    for (int rest = limit - written; rest > 0; rest -= 32)
      e.writer->putBits(0, rest < 32 ? rest : 32);
    if (e.writer->status()) return static_cast<Status>(e.writer->status());
    ++frame;
    if (e.input.truncated) return kStatusFileError;

    timing.advance();
    status = readPcmFrame(&e.input, left->pcm, right ? right->pcm : nullptr);
    if (status) return status;
  } while (frame < e.input.frameCount);

  info->frameCount = frame;
  info->sampleRate = sampleRate;
  info->channels = static_cast<std::int16_t>(channels);
  info->bitRatePerChannel = bitRate;
  return kOk;
}

}  // namespace

Status encodeAudioFile(const char* inputName, const char* outputName, AudioStreamInfo* info,
                       std::int32_t leadSamples) {
  Encoding e;
  AudioStreamInfo result = *info;
  Status status = encode(e, inputName, outputName, &result, leadSamples);
  if (e.writer) {
    const std::uint16_t closed = e.writer->close();
    e.writer = nullptr;
    if (status == kOk && closed) status = static_cast<Status>(closed);
  }
  if (e.output != platform::kNoFile && !platform::fileClose(e.output) && status == kOk)
    status = kStatusFileError;
  if (status == kOk) *info = result;
  return status;
}

}  // namespace mpeg1::audioenc
