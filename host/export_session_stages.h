// The export session's own stages, for the session and the export object alike.
#pragma once

#include <cstdint>

#include "host/export_session.h"

namespace mpeg1::host {

// The frame period written back to the request: 41667, 33333 or 16667 microseconds.
std::int32_t snapFramePeriod(std::int32_t frameMs);
// The picture rate the video stream declares for a host that gives its frame duration in
// milliseconds only (see picture_timing.h).
videoenc::PictureRate declaredPictureRate(std::int32_t frameMs);
// Sets the session's host and declared rates from the host's frame duration and the profile's
// PictureRate key, and gives the number of pictures that `frames` host frames make.
std::int64_t setPictureTiming(ExportSession* session, std::int32_t frameMs, const char* profileName,
                              std::int32_t frames);

int checkStreamLayout(ExportSession* session, const StreamLayout* layout);
// announcedFrames: the pictures the encoder is to expect (the host's frames, repeated or dropped
// to the declared rate).
int openVideoStage(ExportSession* session, const std::int32_t* announcedFrames);
// frameBlock: a 40-byte bitmap information header, its colour table, then the pixel rows; or,
// when `rows` is given, the header and table alone, the rows (the header's image size) at `rows`.
int encodeFrameStage(ExportSession* session, const std::uint8_t* frameBlock,
                     const std::uint8_t* rows = nullptr);
int flushVideoStage(ExportSession* session);

}  // namespace mpeg1::host
