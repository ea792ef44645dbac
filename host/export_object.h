// The export object: what op 5 makes for a host that exports through a call table instead of
// ops 2 and 7. It runs the export session's stages on a session of its own.
#pragma once

#include <cstdint>

#include "host/export_session.h"
#include "host/stream_receiver.h"
#include "mpeg1plugin/plugin.h"

namespace mpeg1::host {

// The kinds of the streams announced and not yet ended, newest last. Each kind sits in a heap
// cell of its own; the list grows ten entries at a time.
class StreamList {
 public:
  StreamList() = default;
  ~StreamList();
  StreamList(const StreamList&) = delete;
  StreamList& operator=(const StreamList&) = delete;

  // False when memory is short; the list is unchanged then.
  bool push(std::int32_t kind);
  // Takes the newest cell off the list (none when empty); the caller frees it.
  std::int32_t* pop();
  int size() const { return count_; }

 private:
  std::int32_t** cells_ = nullptr;
  int count_ = 0;
  int capacity_ = 0;
};

class ExportObject final : public StreamReceiver {
 public:
  // The settings copy and the session start zeroed; the call table is built at once.
  explicit ExportObject(HostRequest* request);
  ~ExportObject();

  std::int32_t beginStream(const ExportStreamDescriptor* descriptor) override;  // slot 4
  std::int32_t endStream() override;                                           // slot 5
  std::int32_t writeFrame(std::intptr_t a, std::intptr_t frameRef, std::intptr_t c,
                          std::intptr_t d, std::intptr_t e, std::intptr_t f, std::intptr_t g,
                          std::intptr_t h) override;                           // slot 28
  std::int32_t streamEnded(const ExportStreamDescriptor* descriptor) override;  // slot 7
  std::int32_t finish() override;                                              // slot 1
  std::int32_t writeAudio(const AudioSummary* source) override;                // slot 6
  std::int32_t supports(std::intptr_t type, const std::int32_t* value) override;  // slot 43

  ExportCallTable callTable{};
  HostRequest* request = nullptr;
  std::int32_t started = 0;      // a video stream is announced and not yet ended
  std::int32_t videoOpened = 0;  // its first frame has been taken (layout check and open tried)
  ExportSettings settings{};
  ExportSession session{};
  StreamList streams;
  // Both the layout check and the video open succeeded: the encoder and the input planes
  // exist when the settings ask for video. Frames after a failed open are refused on this.
  bool videoReady = false;
  // The pictures the announced frames make at the declared rate.
  std::int64_t announcedPictures = 0;
};

}  // namespace mpeg1::host
