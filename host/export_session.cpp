// The export through the request record: op 2 once per frame, op 7 at the end. The first frame
// starts the session (names, settings, stream layout, the video file and encoder); every frame is
// converted and encoded at once; op 7 flushes the video, runs the audio and multiplexer stages
// and frees everything.
#include <cstring>

#include "common/memory.h"
#include "common/report.h"
#include "common/status.h"
#include "host/bitmap_header.h"
#include "host/export_session_stages.h"
#include "host/operations.h"
#include "host/picture_timing.h"
#include "host/settings.h"
#include "host/stages.h"
#include "videoenc/source_picture.h"
#include "videoenc/video_encoder.h"

namespace mpeg1::host {
namespace {

std::int16_t roundUp16(std::int32_t v) { return static_cast<std::int16_t>(((v + 15) / 16) * 16); }

ExportSession* sessionOf(HostRequest* request) {
  auto* block = static_cast<SessionBlock*>(request->moduleState);
  return block ? &block->session : nullptr;
}

bool encodesVideo(const ExportSession* s) { return s->keepVideoStream || s->makeSystemStream; }

// Starts the session at frame 1; 1 when both the layout check and the video open succeeded.
int startSession(HostRequest* request) {
  // The pictures the host's frames make, at the rate the stream declares.
  ExportSession timing{};
  const std::int64_t pictures =
      setPictureTiming(&timing, request->frameMs, request->profileName, request->frameCount);
  // Refused before anything is touched: the host's target stays as it was.
  if (request->frameCount > kMaxExportFrames || pictures > kMaxExportFrames) {
    reportError(kStatusTooManyFrames);
    return 0;
  }
  auto* block = static_cast<SessionBlock*>(memAllocShared(sizeof(SessionBlock)));
  if (!block) {
    reportError(kStatusNoMemory);
    return 0;
  }
  request->moduleState = block;
  ExportSession* s = &block->session;
  s->videoFile = platform::kNoFile;
  s->withAudio = 0;
  s->stage = 0;
  s->parentWindow = request->parentWindow;
  s->quiet = static_cast<std::uint8_t>(request->flags & REQ_QUIET);

  // The module writes its own files: the host's target goes.
  if (request->targetHandle != 0 && request->targetHandle != -1)
    platform::fileClose(static_cast<platform::FileHandle>(request->targetHandle));
  request->targetHandle = 0;
  if (request->fileName) platform::fileDelete(request->fileName);

  if (request->fileName && !targetNameFits(request->fileName)) return 0;
  if (request->fileName) std::strcpy(s->videoStreamName, request->fileName);
  if (!makeOutputNames(s->videoStreamName)) return 0;

  s->width = static_cast<std::int16_t>(request->width);
  s->height = static_cast<std::int16_t>(request->height);
  s->codedWidth = roundUp16(s->width);
  s->codedHeight = roundUp16(s->height);

  // The request gets the snapped period back, as hosts expect.
  s->pictureRate = timing.pictureRate;
  s->hostRate = timing.hostRate;
  request->frameMs = snapFramePeriod(request->frameMs);

  if (request->settings) {
    std::memcpy(&block->settings, request->settings, sizeof(ExportSettings));
  } else {
    request->settings = &block->settings;
    loadSettings(request);
    request->settings = nullptr;
  }
  const ExportSettings& set = block->settings;
  s->keepVideoStream = static_cast<std::uint8_t>(set.keepVideoStream);
  s->makeSystemStream = static_cast<std::uint8_t>(set.makeSystemStream);
  s->quality = static_cast<std::int16_t>(set.quality);
  s->motionMode = static_cast<std::int16_t>(set.motionMode);
  s->prediction = exportPrediction(request->profileName);
  s->threads = exportThreads(request->profileName);
  s->withAudio = static_cast<std::uint8_t>(set.withAudio);
  if (s->withAudio && !(request->flags & REQ_HAS_AUDIO)) s->withAudio = 0;

  s->streamLayout.videoStreams = 1;
  s->streamLayout.audioStreams = s->withAudio ? 1 : 0;
  s->announcedFrames = request->frameCount;

  if (!checkStreamLayout(s, &s->streamLayout)) return 0;
  const std::int32_t announcedPictures = static_cast<std::int32_t>(pictures);
  return openVideoStage(s, &announcedPictures);
}

}  // namespace

std::int32_t snapFramePeriod(std::int32_t frameMs) {
  const std::int32_t t = frameMs * 1000;
  if (t > 37500) return 41667;
  return t >= 25000 ? 33333 : 16667;
}

videoenc::PictureRate declaredPictureRate(std::int32_t frameMs) {
  return declaredRateFor(hostFrameRate(frameMs, videoenc::PictureRate{0, 0}), false);
}

std::int64_t setPictureTiming(ExportSession* s, std::int32_t frameMs, const char* profileName,
                              std::int32_t frames) {
  const PictureTiming t = pictureTiming(frameMs, profileName);
  s->hostRate = t.host;
  s->pictureRate = t.declared;
  return picturesForFrames(t.host, t.declared, frames);
}

int checkStreamLayout(ExportSession* session, const StreamLayout* layout) {
  if (session->stage != 0) {
    reportError(kStatusStageOrder);
    return 0;
  }
  if (layout->videoStreams != 1) {
    reportError(kStatusNotOneVideoStream);
    return 0;
  }
  session->stage = 3;
  return 1;
}

int openVideoStage(ExportSession* s, const std::int32_t* announcedFrames) {
  Status status = kOk;
  if (s->stage < 2) {
    status = kStatusStageOrder;
  } else if (encodesVideo(s)) {
    s->videoFile = platform::fileCreate(s->videoStreamName);
    if (s->videoFile == platform::kNoFile) {
      status = kStatusVideoFileNotCreated;
    } else {
      status = videoenc::allocatePicturePlanes(s->codedWidth, s->codedHeight, &s->planeY,
                                               &s->planeCb, &s->planeCr);
      if (status == kOk) {
        status = videoenc::openVideoEncoder(s->videoFile, s->width, s->height, *announcedFrames,
                                            s->quality, s->motionMode, s->pictureRate,
                                            &s->videoEncoder);
        if (status == kOk) status = videoenc::setVideoPrediction(s->videoEncoder, s->prediction);
        if (status == kOk) status = videoenc::setVideoThreads(s->videoEncoder, s->threads);
        s->pictureCount = static_cast<std::int16_t>(*announcedFrames);
      }
    }
  } else {
    s->pictureCount = static_cast<std::int16_t>(*announcedFrames);
  }
  if (status != kOk) {
    reportError(status);
    s->stage = 4;
    return 0;
  }
  return 1;
}

int encodeFrameStage(ExportSession* s, const std::uint8_t* frameBlock, const std::uint8_t* rows) {
  if (!encodesVideo(s)) return 1;
  if (!s->videoEncoder) return 0;  // the session never opened its encoder: refuse the frame
  // The declared rate's pictures that fall in this frame's time: the frame is coded that many
  // times, and not at all when it falls between two pictures.
  const std::int64_t firstPicture = picturesForFrames(s->hostRate, s->pictureRate, s->hostFrames);
  const std::int64_t endPicture = picturesForFrames(s->hostRate, s->pictureRate, s->hostFrames + 1);
  if (s->frameIndex + (endPicture - firstPicture) > kMaxExportFrames) {
    // The next frame number would not fit; the frames coded so far are finished at op 7.
    reportError(kStatusTooManyFrames);
    return 0;
  }
  const auto* header = reinterpret_cast<const BitmapInfoHeader*>(frameBlock);
  if (header->width != s->width || header->height != s->height) {
    // The encoder's planes have the first frame's size; a frame of another size cannot go in.
    reportError(kStatusFrameSizeChanged);
    return 0;
  }
  if (endPicture == firstPicture) {
    ++s->hostFrames;
    return 1;
  }
  const std::int16_t w = roundUp16(header->width);
  const std::int16_t h = roundUp16(header->height);
  const std::size_t headerBytes = 40 + std::size_t{header->clrUsed} * 4;
  // A frame coded once goes straight into the store it is coded from, where the encoder has one
  // to give (with workers); else into the session's planes, which the encoder copies.
  std::uint8_t *y = s->planeY, *cb = s->planeCb, *cr = s->planeCr;
  if (endPicture - firstPicture == 1) {
    std::uint8_t *inY = nullptr, *inCb = nullptr, *inCr = nullptr;
    // A failure to give planes is the encoder's sticky failure, which the frame's coding reports.
    if (videoenc::videoFramePlanes(s->videoEncoder, s->frameIndex, &inY, &inCb, &inCr) == kOk && inY) {
      y = inY;
      cb = inCb;
      cr = inCr;
    }
  }
  const Status converted =
      rows ? videoenc::convertFrameRows(s->videoEncoder, frameBlock, headerBytes, rows,
                                        header->sizeImage, w, h, y, cb, cr)
           : videoenc::convertBitmapToPlanes(frameBlock, headerBytes + header->sizeImage, w, h,
                                             y, cb, cr);
  if (converted == kStatusNoMemory) {
    reportError(kStatusNoMemory);
    return 1;  // the frame is dropped; the export goes on
  }
  if (converted != kOk) {
    reportError(kStatusUnsupportedFrameDepth);
    return 0;
  }
  ++s->hostFrames;
  for (std::int64_t p = firstPicture; p < endPicture; ++p) {
    const std::int16_t index = s->frameIndex++;
    const Status status = videoenc::encodeVideoFrame(s->videoEncoder, index, y, cb, cr);
    if (status != kOk) {
      // The encoder's failures are sticky: the video cannot be finished, and the frames after
      // this one are refused without another message.
      reportError(status);
      s->stage = 4;
      return 0;
    }
  }
  return 1;
}

namespace {

// The flush without its message: the status of the encoder's close, or of the file's.
Status finishVideo(ExportSession* s) {
  if (!encodesVideo(s)) return kOk;
  Status status = kOk;
  if (s->videoEncoder) {
    std::int32_t entries = 0;
    videoenc::PictureLogEntry* log = nullptr;
    // A failure while coding the held pictures comes back from the close as well.
    videoenc::takePictureLog(s->videoEncoder, &log, &entries);
    s->pictureLog = log;
    // The multiplexer reads the pictures that were coded, whatever was announced.
    if (log) s->pictureCount = static_cast<std::int16_t>(entries > 32767 ? 32767 : entries);
    status = videoenc::closeVideoEncoder(s->videoEncoder);
    s->videoEncoder = nullptr;
  }
  // The planes and the file go even when the close failed: nothing else would release them.
  videoenc::freePicturePlanes(&s->planeY, &s->planeCb, &s->planeCr);
  if (s->videoFile != platform::kNoFile && s->videoFile != 0) {
    if (!platform::fileClose(s->videoFile) && status == kOk) status = kStatusFileError;
  }
  s->videoFile = platform::kNoFile;
  return status;
}

}  // namespace

int flushVideoStage(ExportSession* s) {
  // A session that failed has shown its message already; the close brings the same failure
  // back, and is not shown twice. A video that could not be finished fails the session: no
  // audio or system stream is made of it.
  const bool failedBefore = s->stage == 4;
  const Status status = finishVideo(s);
  if (status != kOk) {
    if (!failedBefore) reportError(status);
    s->stage = 4;
    return 0;
  }
  return 1;
}

int exportFrame(HostRequest* request) {
  // A size the sequence header cannot carry is refused before anything is touched: at frame 1
  // before the session starts (the host's target stays), later before any copy of the rows.
  if (!pictureSizeFits(request->width, request->height)) {
    reportError(kStatusPictureSizeOutOfRange);
    return 0;
  }
  BitmapInfoHeader header{};
  const std::uint16_t bitCount = static_cast<std::uint16_t>(request->bitCount & 0xFFFF);
  // Within 4095 pels a row of a depth the converter knows is at most 12,288 bytes and the image
  // 50 MB; rows of any other depth are not copied, as the converter refuses the frame anyway.
  const bool knownDepth = bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 16 ||
                          bitCount == 24 || bitCount == 32;
  const std::int32_t stride = knownDepth ? ((request->width * bitCount + 31) / 32) * 4 : 0;
  header.size = 40;
  header.width = request->width;
  header.height = request->height;
  header.planes = 1;
  header.bitCount = bitCount;
  header.compression = 0;
  header.sizeImage = static_cast<std::uint32_t>(request->height * stride);
  header.xPelsPerMeter = request->xResolution / 1000;
  header.yPelsPerMeter = request->yResolution / 1000;
  header.clrImportant = 0;

  // The colour table, 4 bytes an entry. It always covers every index the pixels can hold, so
  // that a pixel beyond the host's colour count reads black rather than past the table; the
  // header says so, as the converter finds the rows behind the table by its count.
  std::size_t tableEntries = 0;
  MemBlock table;
  if (bitCount <= 8) {
    std::size_t used = request->colourCount > 0 ? static_cast<std::size_t>(request->colourCount) : 0;
    tableEntries = std::size_t{1} << bitCount;
    if (used > tableEntries) used = tableEntries;
    table = MemBlock(memAllocZeroed(tableEntries, 4));
    if (!table) {
      reportError(kStatusNoMemory);
      return 0;
    }
    for (std::size_t i = 0; i < used && request->colourTable; ++i)
      std::memcpy(table.as<std::uint8_t>() + 4 * i, request->colourTable + 3 * i, 3);
  }
  header.clrUsed = static_cast<std::uint32_t>(tableEntries);

  if (request->frameNumber == 1) {
    if (request->moduleState) {
      // A second start would lose the running session and its open files.
      reportError(kStatusStageOrder);
      return 0;
    }
    if (!startSession(request)) {
      // The session that did not start takes no frames, and op 7 makes nothing of it.
      if (ExportSession* failed = sessionOf(request)) failed->stage = 4;
      return 0;
    }
  }
  ExportSession* s = sessionOf(request);
  if (!s || s->stage == 4) return 0;  // no session, or it failed to start

  // The header and table go into a block of their own; the host's rows are converted where they
  // lie (a frame without rows is copied as a black one, from a zero-filled block).
  const std::size_t tableBytes = tableEntries * 4;
  const auto* rows = static_cast<const std::uint8_t*>(request->frameBits);
  MemBlock frame(memAllocShared(40 + tableBytes + (rows ? 0 : header.sizeImage)));
  if (!frame) {
    reportError(kStatusNoMemory);
    return 0;
  }
  auto* p = frame.as<std::uint8_t>();
  std::memcpy(p, &header, 40);
  if (tableBytes) std::memcpy(p + 40, table.get(), tableBytes);
  table = MemBlock();
  return encodeFrameStage(s, p, rows);
}

int endExport(HostRequest* request) {
  int result = 0;
  if (ExportSession* s = sessionOf(request)) {
    // A session that failed has shown its message already; the close then brings the same
    // failure back. A video that could not be finished is left as it is: coding the audio and
    // multiplexing them would make a system stream of a broken video, and delete the one file
    // that holds the pictures coded so far.
    const bool failedBefore = s->stage == 4;
    const Status videoStatus = finishVideo(s);
    if (videoStatus != kOk && !failedBefore) reportError(videoStatus);
    const bool videoDone = videoStatus == kOk && !failedBefore;
    if (videoDone && s->withAudio) {
      char name[256] = {};
      const auto* summary = static_cast<const AudioSummary*>(request->audioSource);
      HostServices* services = request->hostServices;
      if (services && services->audioFileName) {
        services->audioFileName(summary ? summary->hostAudioId : 0, name, 256);
        name[255] = 0;
        runAudioStage(s, name);
      }
    }
    if (videoDone) runMuxStage(s);
    memFree(s->pictureLog);
    memFree(request->moduleState);
    request->moduleState = nullptr;
    result = 1;
  }
  if (request->settings) {
    memFree(request->settings);
    request->settings = nullptr;
  }
  return result;
}

}  // namespace mpeg1::host
