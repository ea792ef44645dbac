// The export object (op 5) and its end (op 7 with a call table). The host announces streams,
// hands over frames as its own picture references and names its audio; the object runs the
// export session's stages on the session it holds.
#include "host/export_object.h"
#include "host/float_state.h"

#include <cstring>
#include <new>

#include "common/memory.h"
#include "common/report.h"
#include "common/status.h"
#include "host/export_session_stages.h"
#include "host/operations.h"
#include "host/settings.h"
#include "host/stages.h"
#include "platform/platform.h"

namespace mpeg1::host {

using std::int32_t;
using std::intptr_t;

namespace {

constexpr int32_t kVideoKind = 2;
constexpr int32_t kTwoColourKind = 6;
constexpr int kListBlock = 10;
constexpr int kHeaderBytes = 40;
// No frame the encoder can take comes near this; a larger one is a broken picture record.
constexpr std::int64_t kMaxImageBytes = std::int64_t{1} << 30;

// The object op 5 made and op 7 has not yet destroyed: op 7 destroys nothing else.
ExportObject* liveObject = nullptr;

void put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}

// Ends the module's use of a host picture record when it goes out of scope.
class RecordHold {
 public:
  RecordHold(HostServices* services, const HostPictureRecord* record)
      : services_(services), record_(record) {}
  ~RecordHold() {
    if (record_) services_->releasePictureRecord(const_cast<HostPictureRecord*>(record_));
  }
  RecordHold(const RecordHold&) = delete;
  RecordHold& operator=(const RecordHold&) = delete;

 private:
  HostServices* services_;
  const HostPictureRecord* record_;
};

// The host's frame as a packed bitmap block: the 40-byte information header, the colour table
// and the pixel rows, copied while the host still holds the picture. None when the reference
// leads to no picture, its size is out of range, or memory is short.
std::uint8_t* takeHostFrame(HostServices* services, intptr_t frameRef) {
  void* value = services->pictureMemory(reinterpret_cast<void*>(frameRef));
  const auto* rec = static_cast<const HostPictureRecord*>(services->pictureRecord(value));
  if (!rec) return nullptr;
  RecordHold hold(services, rec);

  const int32_t width = rec->width;
  const int32_t height = rec->height;
  // The header's bit count is the record's low 16 bits; the colour table follows that same
  // value so that the two always agree.
  const std::uint16_t bitCount = static_cast<std::uint16_t>(rec->bitCount);
  if (width <= 0 || height <= 0 || width > 32767 || height > 32767 || bitCount == 0) return nullptr;
  const std::int64_t stride = ((std::int64_t{bitCount} * width + 31) / 32) * 4;
  const std::int64_t imageBytes = stride * height;
  if (imageBytes > kMaxImageBytes) return nullptr;

  // The colour table covers every index the pixels can hold, so that an index beyond the
  // host's colours reads black, and a picture without colours still has the table its rows
  // are found behind.
  std::uint8_t table[256 * 4] = {};
  int32_t colours = 0;
  if (bitCount <= 8) {
    colours = 1 << bitCount;
    if (rec->kind == kTwoColourKind) {
      std::memset(table + 4, 255, 3);  // black, then white
    } else if (const HostColourRecord* c = rec->colours) {
      const int32_t used = c->count < 0 ? 0 : c->count > colours ? colours : c->count;
      for (int32_t i = 0; i < used; ++i) std::memcpy(table + 4 * i, c->entries[i], 3);
    }
  }

  const auto* rows = static_cast<const std::uint8_t*>(
      services->pictureRows(const_cast<HostPictureRecord*>(rec), 0, 0));
  if (!rows) return nullptr;
  const std::size_t tableBytes = static_cast<std::size_t>(colours) * 4;
  auto* block = static_cast<std::uint8_t*>(
      memAllocShared(kHeaderBytes + tableBytes + static_cast<std::size_t>(imageBytes)));
  if (!block) {
    reportError(kStatusNoMemory);
    return nullptr;
  }
  put32(block + 0, kHeaderBytes);
  put32(block + 4, static_cast<std::uint32_t>(width));
  put32(block + 8, static_cast<std::uint32_t>(height));
  put16(block + 12, 1);
  put16(block + 14, bitCount);
  put32(block + 16, 0);
  put32(block + 20, static_cast<std::uint32_t>(imageBytes));
  put32(block + 24, 0);
  put32(block + 28, 0);
  put32(block + 32, static_cast<std::uint32_t>(colours));
  put32(block + 36, static_cast<std::uint32_t>(colours));
  std::memcpy(block + kHeaderBytes, table, tableBytes);
  std::memcpy(block + kHeaderBytes + tableBytes, rows, static_cast<std::size_t>(imageBytes));
  return block;
}

std::int16_t roundUp16(std::int16_t v) { return static_cast<std::int16_t>(((v + 15) / 16) * 16); }

std::int32_t readLe32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) |
                                   (static_cast<std::uint32_t>(p[3]) << 24));
}

}  // namespace

// ---- The list of announced streams --------------------------------------------------------------

StreamList::~StreamList() {
  for (int i = 0; i < count_; ++i) memFree(cells_[i]);
  memFree(cells_);
}

bool StreamList::push(int32_t kind) {
  if (count_ == capacity_) {
    void* grown = memResize(cells_, sizeof(int32_t*) * static_cast<std::size_t>(capacity_ + kListBlock));
    if (!grown) return false;
    cells_ = static_cast<int32_t**>(grown);
    capacity_ += kListBlock;
  }
  auto* cell = static_cast<int32_t*>(memAlloc(sizeof(int32_t)));
  if (!cell) return false;
  *cell = kind;
  cells_[count_++] = cell;
  return true;
}

int32_t* StreamList::pop() { return count_ > 0 ? cells_[--count_] : nullptr; }

// ---- The object ---------------------------------------------------------------------------------

ExportObject::ExportObject(HostRequest* r) : request(r) { buildCallTable(&callTable, this); }

ExportObject::~ExportObject() = default;

int32_t ExportObject::beginStream(const ExportStreamDescriptor* descriptor) {
  if (!descriptor) return 1;
  const auto kind = static_cast<int32_t>(descriptor->kind);
  if (!streams.push(kind)) {
    reportError(kStatusNoMemory);
    return 1;
  }
  if (kind == kVideoKind && !started && descriptor->format) {
    const ExportVideoFormat& format = *descriptor->format;
    // The rates from the host's frame duration and the profile's PictureRate key. (The snapped
    // period of the request path has no reader here, so none is kept.)
    announcedPictures = setPictureTiming(&session, format.frameMs, request->profileName,
                                         format.frameCount);
    session.streamLayout.videoStreams = 1;
    session.streamLayout.audioStreams = session.withAudio ? 1 : 0;
    videoOpened = 0;
    videoReady = false;
    started = 1;
    session.announcedFrames = format.frameCount;
  }
  return 0;
}

int32_t ExportObject::endStream() {
  int32_t* cell = streams.pop();
  if (!cell) return 0;
  int32_t result = 0;
  if (*cell == kVideoKind) {
    result = flushVideoStage(&session) ? 0 : 1;
    started = 0;
    videoReady = false;
  }
  memFree(cell);
  return result;
}

int32_t ExportObject::writeFrame(intptr_t, intptr_t frameRef, intptr_t, intptr_t, intptr_t,
                                 intptr_t, intptr_t, intptr_t) {
  if (!started) return 1;
  if (videoOpened && !videoReady) return 1;  // the open failed: nothing to encode into
  MemBlock block(takeHostFrame(request->hostServices, frameRef));
  if (!block) return 1;
  if (!videoOpened) {
    const std::uint8_t* header = block.as<std::uint8_t>();
    const std::int32_t width = readLe32(header + 4), height = readLe32(header + 8);
    // A size the sequence header cannot carry: the frame is refused before the video file is
    // made, and a later first frame may still open the video at a size that fits.
    if (!pictureSizeFits(width, height)) {
      reportError(kStatusPictureSizeOutOfRange);
      return 1;
    }
    // The frame numbers are signed 16-bit, as on the request's path.
    if (session.announcedFrames > kMaxExportFrames) {
      reportError(kStatusTooManyFrames);
      return 1;
    }
    videoOpened = 1;
    session.width = static_cast<std::int16_t>(width);
    session.height = static_cast<std::int16_t>(height);
    session.codedWidth = roundUp16(session.width);
    session.codedHeight = roundUp16(session.height);
    if (!checkStreamLayout(&session, &session.streamLayout)) return 1;
    const std::int32_t pictures = static_cast<std::int32_t>(
        announcedPictures < kMaxExportFrames ? announcedPictures : kMaxExportFrames);
    if (!openVideoStage(&session, &pictures)) return 1;
    videoReady = true;
  }
  return encodeFrameStage(&session, block.as<std::uint8_t>()) ? 0 : 1;
}

int32_t ExportObject::streamEnded(const ExportStreamDescriptor* descriptor) {
  if (!descriptor || descriptor->ended != 1) return 1;
  started = 0;
  return 0;
}

int32_t ExportObject::finish() {
  // A video that could not be finished is not multiplexed: the system stream would be broken,
  // and the video stream, which holds the pictures coded so far, would be deleted with it.
  if (session.stage == 4) return 1;  // stage 4: failed, or already multiplexed
  DefaultFloatingPoint defaults;  // the host calls this directly, not through the entry
  return runMuxStage(&session) ? 0 : 1;
}

int32_t ExportObject::writeAudio(const AudioSummary* source) {
  if (started) return 1;
  if (!session.withAudio) return 0;
  if (session.stage == 4) return 1;  // the video failed: nothing to go with
  if (!source) return 1;
  char name[256] = {};
  request->hostServices->audioFileName(source->hostAudioId, name, static_cast<int32_t>(sizeof name));
  name[sizeof name - 1] = 0;
  DefaultFloatingPoint defaults;  // the host calls this directly, not through the entry
  return runAudioStage(&session, name) ? 0 : 1;
}

int32_t ExportObject::supports(intptr_t type, const int32_t* value) {
  if (!value) return 0;
  switch (type) {
    case 0: return *value == 10;
    case 1: return *value == 3 || *value == 8;
    case 3: return *value == 1;
    default: return 0;
  }
}

// ---- Ops 5 and 7 --------------------------------------------------------------------------------

namespace {
void discardObject(HostRequest* request, ExportObject* object) {
  object->~ExportObject();
  memFree(object);
  liveObject = nullptr;
  request->callTable = nullptr;
  request->moduleState = nullptr;
}
}  // namespace

int createExportObject(HostRequest* request) {
  if (request->moduleState) {
    // A second export on this request would lose the running one and its open files.
    reportError(kStatusStageOrder);
    return 0;
  }
  void* memory = memAllocZeroed(1, sizeof(ExportObject));
  if (!memory) {
    reportError(kStatusNoMemory);
    return 0;
  }
  auto* object = new (memory) ExportObject(request);
  object->session.videoFile = platform::kNoFile;
  liveObject = object;
  request->callTable = &object->callTable;
  request->moduleState = object;

  if (request->settings) {
    std::memcpy(&object->settings, request->settings, sizeof(ExportSettings));
  } else {
    request->settings = &object->settings;
    loadSettings(request);
    request->settings = nullptr;
  }

  ExportSession& s = object->session;
  s.stage = 0;
  s.parentWindow = request->parentWindow;
  s.quiet = static_cast<std::uint8_t>(request->flags & REQ_QUIET);

  // The module writes its own files: the host's target goes.
  if (request->targetHandle != 0 && request->targetHandle != platform::kNoFile)
    platform::fileClose(request->targetHandle);
  request->targetHandle = 0;
  bool named = request->fileName != nullptr;
  if (named) {
    platform::fileDelete(request->fileName);
    named = targetNameFits(request->fileName);
  }
  if (named) {
    std::strcpy(s.videoStreamName, request->fileName);
    named = makeOutputNames(s.videoStreamName) != 0;
  }
  if (!named) {
    // The host takes a refused op 5 as no object at all: none may be left behind.
    discardObject(request, object);
    return 0;
  }

  const ExportSettings& set = object->settings;
  s.keepVideoStream = static_cast<std::uint8_t>(set.keepVideoStream);
  s.makeSystemStream = static_cast<std::uint8_t>(set.makeSystemStream);
  s.quality = static_cast<std::int16_t>(set.quality);
  s.motionMode = static_cast<std::int16_t>(set.motionMode);
  s.prediction = exportPrediction(request->profileName);
  s.threads = exportThreads(request->profileName);
  s.withAudio = static_cast<std::uint8_t>(set.withAudio);  // not masked by the host's flags
  return 1;
}

int destroyExportObject(HostRequest* request) {
  if (!request->moduleState) return 1;
  if (request->exportObject && request->moduleState == liveObject) {
    ExportObject* object = liveObject;
    // A video stream the host never ended still holds the module's one encoder, its planes
    // and its file: finish it, so that what was encoded is kept and the encoder is free again.
    if (object->session.videoEncoder) flushVideoStage(&object->session);
    // The picture log waits for the multiplexer, which a host may never have asked for.
    memFree(object->session.pictureLog);
    object->~ExportObject();
    memFree(object);
    liveObject = nullptr;
  }
  request->moduleState = nullptr;
  if (request->settings) {
    memFree(request->settings);
    request->settings = nullptr;
  }
  return 1;
}

}  // namespace mpeg1::host
