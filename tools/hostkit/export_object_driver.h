// A host's side of the export object: op 5, then the object's call table in the order a host
// exports a sequence (begin and file records, a video stream descriptor with its format, one
// host picture reference per frame, the end of the stream, the audio summary, the end of the
// session), then op 7.
#pragma once

#include <cstdint>

#include "tools/hostkit/hostkit.h"

namespace hostkit {

class ExportObjectDriver {
 public:
  explicit ExportObjectDriver(Host& host) : host_(host) {}

  // Op 5 on the host's request; false when the module refused. On success the request's
  // exportObject holds the object, as a host that has taken it over leaves it.
  bool create();
  ExportCallTable* table() const { return table_; }
  void* object() const { return table_ ? table_->object : nullptr; }

  // Each returns what the object's method returned: 0 success, non-zero failure.
  int32_t beginSession();
  int32_t beginVideo(int32_t frameCount, int32_t frameMs);
  // The frame as a host picture of `kind` (0: by the frame - 1 for 24 bits, 5 for 8 bits, 6 for
  // a 1-bit frame of black and white, 10 for other indexed pictures), handed over by reference
  // and dropped after the call.
  int32_t writeFrame(const Bitmap& frame, int32_t kind = 0);
  int32_t endVideo();
  int32_t writeAudio(int32_t hostAudioId);
  int32_t endSession();
  // Op 7 with the call table still set.
  int32_t destroy();

  // Picture records the module took through 0x11C and released through 0x138.
  int recordsTaken() const { return recordsTaken_; }
  int recordsReleased() const { return recordsReleased_; }

 private:
  Host& host_;
  ExportCallTable* table_ = nullptr;
  ExportVideoFormat format_{};
  ExportStreamDescriptor video_{};
  AudioSummary audio_{};
  int recordsTaken_ = 0, recordsReleased_ = 0;
};

}  // namespace hostkit
