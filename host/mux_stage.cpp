// The multiplexer stage: the export's last step. It joins the video and the first audio piece
// into the system stream, then deletes the elementary streams the user did not ask to keep.
#include "common/memory.h"
#include "common/report.h"
#include "host/stages.h"
#include "mux/system_stream.h"

namespace mpeg1::host {

namespace {

videoenc::PictureRate streamPictureRate(const ExportSession& s) {
  // What the video stream declares; 24 unless told otherwise.
  return videoenc::declarable(s.pictureRate) ? s.pictureRate : videoenc::PictureRate{24, 1};
}

// Entries past the last coded picture (fewer frames arrived than were announced) are empty:
// they are no pictures, and would only skew the rates and the stamps.
std::int16_t codedPictures(const ExportSession& s) {
  std::int16_t n = s.pictureCount;
  while (n > 0 && s.pictureLog[n - 1].codedBytes <= 0) --n;
  return n;
}

}  // namespace

int runMuxStage(ExportSession* s) {
  int result = 1;
  if (s->makeSystemStream && s->audioPieceCount > 0 && s->pictureLog && codedPictures(*s) >= 5) {
    const Status st =
        mux::multiplexStreams(s->pictureLog, codedPictures(*s), streamPictureRate(*s), s->audioInfo,
                              s->audioStreamName, s->videoStreamName, s->systemStreamName);
    if (st == kOk) {
      if (!s->keepAudioStream) platform::fileDelete(s->audioStreamName);
      if (!s->keepVideoStream) platform::fileDelete(s->videoStreamName);
    } else {
      // The elementary streams are all that holds the export now: they stay. The multiplexer
      // has removed the system stream it cut short (and only one it made itself). A disk that
      // took no more says so; other failures are the multiplexer's.
      reportError(st == kStatusSystemStreamNotWritten ? kStatusSystemStreamNotWritten
                                                      : kStatusStageOrder);
      result = 0;
    }
  }
  if (s->keepVideoStream || s->makeSystemStream) {
    memFree(s->pictureLog);
    s->pictureLog = nullptr;
  }
  s->stage = 4;
  return result;
}

}  // namespace mpeg1::host
