// Imported audio as a RIFF WAVE file: the reader's audio stream, decoded frame by frame, goes
// into a multimedia file that the host opens for it, and the host learns the format from a
// 36-byte summary (through its callbacks, or in the request's audioSource).
#include <cstring>

#include "common/memory.h"
#include "common/report.h"
#include "common/status.h"
#include "decoder/reader.h"
#include "host/import_ops.h"
#include "ui/sample_size_question.h"

namespace mpeg1::host {

using decoder::DecodedAudio;
using decoder::PcmFormat;
using decoder::ReaderData;
using decoder::ReaderStreamInfo;

namespace {

constexpr std::int32_t kFormatRecordBytes = 18;

// The sample-size question of this import answers from the request's profile or asks the user;
// it is taken down again when the audio has been read, so that no later read sees a stale request.
class SampleSizeQuestionFor {
 public:
  explicit SampleSizeQuestionFor(HostRequest* request) {
    decoder::setSampleSizeQuestion(&ui::askSampleSizeForRequest, request);
  }
  ~SampleSizeQuestionFor() { decoder::setSampleSizeQuestion(nullptr, nullptr); }
  SampleSizeQuestionFor(const SampleSizeQuestionFor&) = delete;
  SampleSizeQuestionFor& operator=(const SampleSizeQuestionFor&) = delete;
};

// Sample frames to put in front of the audio (positive: silence for a late start) or to leave out
// (negative: the samples before picture 0), so that the WAVE starts at picture 0's time as the
// file's time stamps place the two streams. 0 for files that do not say.
std::int64_t leadSampleFrames(const decoder::MpegReader* reader, std::int32_t sampleRate) {
  std::int64_t ticks = 0;
  if (!decoder::readerStartOffset(reader, &ticks) || sampleRate <= 0) return 0;
  const std::int64_t scaled = ticks * sampleRate;
  return scaled >= 0 ? (scaled + 45000) / 90000 : -((-scaled + 45000) / 90000);
}

// Writes `frames` sample frames of silence; the count of sample frames written.
std::int64_t writeSilence(WaveWriter* writer, const PcmFormat& format, std::int64_t frames) {
  std::uint8_t silence[decoder::kPcmBufferBytes];
  std::memset(silence, format.bitsPerSample == 8 ? 0x80 : 0, sizeof silence);
  const std::int32_t block = format.blockAlign;
  const std::int32_t perWrite = static_cast<std::int32_t>(sizeof silence) / block;
  std::int64_t written = 0;
  while (written < frames) {
    const std::int64_t left = frames - written;
    const std::int32_t count = left < perWrite ? static_cast<std::int32_t>(left) : perWrite;
    const std::int32_t bytes = waveWrite(writer, silence, count * block);
    written += bytes / block;
    if (bytes != count * block) break;
  }
  return written;
}

}  // namespace

void fillAudioSummary(AudioSummary* summary, const PcmFormat* format, std::int32_t sampleFrames,
                      std::int32_t hostAudioId) {
  summary->isPcm = format->formatTag == 1 ? 1 : 0;
  summary->sampleRate = static_cast<std::int32_t>(format->samplesPerSecond);
  summary->channels = format->channels;
  summary->bitsPerSample = format->bitsPerSample;
  summary->sampleFrames = sampleFrames;
  summary->hostAudioId = hostAudioId;
  summary->volume = 100;
  summary->reserved1 = 0;
  summary->reserved2 = 0;
}

bool waveOpen(WaveWriter* w, const PcmFormat* format, std::int32_t dataBytes) {
  w->chunksOpen = false;
  const HostServices* s = w->request->hostServices;
  if (!s || !s->openAudioFile) return false;
  w->file = s->openAudioFile(&w->hostAudioId, dataBytes);
  if (!w->file) return false;
  w->riff = platform::RiffChunk{};
  w->riff.formType = platform::fourCC("WAVE");
  if (platform::riffCreateChunk(w->file, &w->riff, platform::kRiffCreateRiff)) {
    platform::RiffChunk fmt{};
    fmt.id = platform::fourCC("fmt ");
    // Samples behind a format chunk that did not go out whole could not be read by anyone.
    const bool formatWritten =
        platform::riffCreateChunk(w->file, &fmt, 0) &&
        platform::riffWrite(w->file, format, kFormatRecordBytes) == kFormatRecordBytes &&
        platform::riffAscend(w->file, &fmt);
    w->data = platform::RiffChunk{};
    w->data.id = platform::fourCC("data");
    if (formatWritten && platform::riffCreateChunk(w->file, &w->data, 0)) w->chunksOpen = true;
  }
  if (!w->chunksOpen) {
    // Nothing usable was written: the host's file is handed back rather than left open.
    if (s->closeAudioFile) s->closeAudioFile(w->file);
    w->file = nullptr;
  }
  return w->chunksOpen;
}

std::int32_t waveWrite(WaveWriter* w, const void* bytes, std::int32_t count) {
  if (!w->chunksOpen || count <= 0) return 0;
  const std::int32_t written = platform::riffWrite(w->file, bytes, count);
  return written > 0 ? written : 0;
}

bool waveClose(WaveWriter* w) {
  if (!w->chunksOpen) return true;
  // Both sizes are filled in, even when the first could not be.
  const bool data = platform::riffAscend(w->file, &w->data);
  const bool riff = platform::riffAscend(w->file, &w->riff);
  const HostServices* s = w->request->hostServices;
  if (s && s->closeAudioFile) s->closeAudioFile(w->file);
  w->file = nullptr;
  w->chunksOpen = false;
  return data && riff;
}

std::int32_t writeWave(WaveWriter* w, AudioSummary* summary, const PcmFormat* format,
                       const void* samples, std::int32_t sampleFrames) {
  fillAudioSummary(summary, format, sampleFrames, 0);
  const std::int32_t bytes = static_cast<std::int32_t>(
      std::int64_t{format->bitsPerSample} * format->channels * sampleFrames / 8);
  if (!waveOpen(w, format, bytes)) return 0;
  const std::int32_t written = waveWrite(w, samples, bytes);
  waveClose(w);
  summary->hostAudioId = w->hostAudioId;
  return written;
}

int importAudio(decoder::MpegReader* reader, HostRequest* request, int toHost) {
  ReaderStreamInfo si{};
  if (!decoder::readerStreamInfo(reader, 1, &si)) return 0;
  const std::int32_t units = static_cast<std::int32_t>(si.unitCount);
  SampleSizeQuestionFor question(request);

  // The first frame fixes the format (the sample-size question comes before it). The file is
  // written as the frames are decoded, so that a long stream never has to be held in memory;
  // the host is told the expected byte count up front, the summary the count actually written.
  ReaderData data{};
  if (units <= 0 || !decoder::readerRead(reader, 1, 0, &data)) {
    decoder::readerEndStream(reader, 1);
    return 1;
  }
  const auto* first = static_cast<const DecodedAudio*>(data.data);
  const PcmFormat format = *first->format;
  const std::int32_t blockAlign = format.blockAlign;
  // A late start is preceded by silence, an early one loses its samples before picture 0.
  const std::int64_t lead = leadSampleFrames(reader, static_cast<std::int32_t>(format.samplesPerSecond));
  std::int64_t skip = lead < 0 ? -lead : 0;
  WaveWriter writer;
  writer.request = request;
  std::int64_t expected = std::int64_t{first->byteCount} * units + lead * blockAlign;
  if (expected < 0) expected = 0;
  const bool open =
      blockAlign > 0 && waveOpen(&writer, &format,
                                 static_cast<std::int32_t>(expected > INT32_MAX ? INT32_MAX : expected));
  // A failed write ends the audio where it is: the file keeps what was written, its sizes and
  // the summary say so, and the user hears of it once.
  bool written = open;
  if (!open && blockAlign > 0) reportError(kStatusFileError);
  std::int32_t sampleFrames = 0;
  if (open && lead > 0) {
    const std::int64_t silent = writeSilence(&writer, format, lead);
    sampleFrames = static_cast<std::int32_t>(silent);
    if (silent != lead) written = false;
  }
  for (std::int32_t i = 0; open && written;) {
    const auto* frame = static_cast<const DecodedAudio*>(data.data);
    const std::int32_t frameSamples = frame->byteCount / blockAlign;
    const std::int32_t dropped =
        static_cast<std::int32_t>(skip < frameSamples ? skip : frameSamples);
    skip -= dropped;
    const std::int32_t want = (frameSamples - dropped) * blockAlign;
    const std::int32_t bytes =
        want > 0 ? waveWrite(&writer, static_cast<const std::uint8_t*>(frame->samples) + dropped * blockAlign, want)
                 : 0;
    const bool whole = bytes == want;
    sampleFrames += bytes / blockAlign;
    decoder::readerFreeData(reader, 1, &data);
    if (!whole) {
      written = false;
      break;
    }
    if (++i >= units || !decoder::readerRead(reader, 1, i, &data)) break;
  }
  decoder::readerFreeData(reader, 1, &data);

  if (open) {
    if (!waveClose(&writer)) written = false;
    if (!written) reportError(kStatusFileError);
    AudioSummary summary{};
    fillAudioSummary(&summary, &format, sampleFrames, writer.hostAudioId);
    if (toHost) {
      auto* cb = static_cast<HostCallbacks*>(request->callTable);
      void* h = cb ? cb->handle : nullptr;
      const ImportTimeRecord time{static_cast<std::int32_t>(si.reserved2), si.durationMs, {0, 0}};
      ImportStreamRecord record{};
      record.kind = 0;
      record.streamField2 = static_cast<std::int32_t>(si.reserved1);
      record.time = &time;
      if (cb && cb->stream) cb->stream(h, &record);
      if (cb && cb->audioSummary) cb->audioSummary(h, &summary);
      if (cb && cb->unitEnd) cb->unitEnd(h);
    } else if (void* block = memAllocShared(sizeof summary)) {
      std::memcpy(block, &summary, sizeof summary);
      request->audioSource = block;
      request->flags |= REQ_HAS_AUDIO;
    }
  }
  decoder::readerEndStream(reader, 1);
  return 1;
}

}  // namespace mpeg1::host
