// The export session's own stages, for the session and the export object alike.
#pragma once

#include <cstdint>

#include "host/export_session.h"

namespace mpeg1::host {

// The frame period written back to the request: 41667, 33333 or 16667 microseconds.
std::int32_t snapFramePeriod(std::int32_t frameMs);
// The picture rate the video stream declares: of 24, 25, 30, 50 and 60, the one whose period is
// nearest the host's frame duration in milliseconds.
std::int16_t declaredPictureRate(std::int32_t frameMs);

int checkStreamLayout(ExportSession* session, const StreamLayout* layout);
int openVideoStage(ExportSession* session, const std::int32_t* announcedFrames);
// frameBlock: a 40-byte bitmap information header, its colour table, then the pixel rows.
int encodeFrameStage(ExportSession* session, const std::uint8_t* frameBlock);
int flushVideoStage(ExportSession* session);

}  // namespace mpeg1::host
