// The export's audio stage: encodes the host's WAVE file as one audio piece, next to the other
// output files, and leaves the stream's parameters in the session for the multiplexer.
#include <cstring>

#include "audioenc/audio_encoder.h"
#include "common/report.h"
#include "common/status.h"
#include "host/stages.h"
#include "platform/platform.h"

namespace mpeg1::host {
namespace {

// Appends `text` (its first `length` characters) to `out`, doubling every '%' so that the
// pattern formats it as it stands. False when it does not fit.
bool appendEscaped(char* out, std::size_t& used, std::size_t room, const char* text,
                   std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    const std::size_t need = text[i] == '%' ? 2 : 1;
    if (used + need > room) return false;
    out[used++] = text[i];
    if (need == 2) out[used++] = '%';
  }
  return true;
}

// The pattern of the audio pieces' names: the audio stream's name with "-<piece>" before its
// extension, as in "take1-0.mp2" beside "take1.m1v" and "take1.mpg". False, and no pattern,
// when the name with the largest piece number would not fit: a cut name could be another file's.
bool makeAudioNamePattern(const char* audioStreamName, char* pattern) {
  char drive[3], dir[platform::kMaxPath], base[platform::kMaxPath], ext[platform::kMaxPath];
  platform::pathSplit(audioStreamName, drive, dir, base, ext);
  // Room for the name once formatted: "%d" becomes up to five digits.
  const std::size_t room = platform::kMaxPath - 1 - 3;
  std::size_t used = 0;
  if (appendEscaped(pattern, used, room, drive, std::strlen(drive)) &&
      appendEscaped(pattern, used, room, dir, std::strlen(dir)) &&
      appendEscaped(pattern, used, room, base, std::strlen(base)) &&
      appendEscaped(pattern, used, room, "-", 1) && used + 2 <= room) {
    pattern[used++] = '%';
    pattern[used++] = 'd';
    if (appendEscaped(pattern, used, room, ext, std::strlen(ext))) {
      pattern[used] = 0;
      return true;
    }
  }
  pattern[0] = 0;
  return false;
}

}  // namespace

int runAudioStage(ExportSession* session, const char* hostAudioName) {
  if (!session->keepAudioStream && !session->makeSystemStream) {
    ++session->audioPieceCount;
    return 1;
  }
  if (!session->audioNamePattern[0] &&
      !makeAudioNamePattern(session->audioStreamName, session->audioNamePattern)) {
    reportError(kStatusNameTooLong);
    return 0;
  }
  session->audioInfo.level =
      static_cast<std::int16_t>(audioenc::audioLevelFromMotion(session->motionMode));

  char name[platform::kMaxPath];
  platform::formatInt(name, sizeof name, session->audioNamePattern, session->audioPieceCount);
  // The multiplexer reads the first piece only; later pieces keep names of their own.
  if (session->audioPieceCount == 0) std::memcpy(session->audioStreamName, name, sizeof name);

  // A file of the piece's name that was there before is not this export's: the encoder may
  // refuse the host's audio before it creates the piece, and such a file is then left alone.
  const bool wasThere = platform::fileExists(name);
  // The system stream presents the first audio frame with the first picture; the codec's own
  // delay is taken off the start of the sound, so that each sample is heard when its picture is
  // shown. A piece kept as an elementary stream alone starts with the sound's first sample.
  const std::int32_t lead = session->makeSystemStream ? audioenc::kCodecDelaySamples : 0;
  const Status status = audioenc::encodeAudioFile(hostAudioName ? hostAudioName : "", name,
                                                  &session->audioInfo, lead);
  if (status != kOk) {
    // A piece cut short would pass for a whole one; nothing reads it, as the multiplexer only
    // takes pieces that were finished.
    if (!wasThere) platform::fileDelete(name);
    reportError(status);
    return 0;
  }
  ++session->audioPieceCount;
  return 1;
}

}  // namespace mpeg1::host
