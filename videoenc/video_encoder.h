// The video encoder's face to the export: open an encoder on an output file, hand it the frames
// in display order, take its picture log, close it. The encoder decides which frames become I, P
// and B pictures, holds B frames until the anchor after them has been coded, and writes an MPEG-1
// video elementary stream.
#pragma once

#include <cstdint>

#include "common/status.h"
#include "platform/platform.h"
#include "videoenc/picture_log.h"
#include "videoenc/picture_rate.h"

namespace mpeg1::videoenc {

struct VideoEncoder;

// The settings' 1..100 scales mapped to the encoder's own (values outside 1..100 are first
// limited to it): quality q -> level 8 - (q - 1) x 8 / 100 (100 -> 1, the best; 1 -> 8), motion
// m -> band (m - 1) x 6 / 100 -> mode 1, 2, 4, 6, 3, 5 (the modes by what they deliver: 1 -> 1,
// 100 -> 5, the best).
std::int16_t qualityLevelFromSetting(std::int16_t quality);
std::int16_t motionModeFromSetting(std::int16_t motion);

// Opens an encoder writing onto `file` (open for writing at offset 0; it stays the caller's).
// width, height: the picture size to declare (1..4095); the coded size is rounded up to
// multiples of 16. announcedFrames: the frames the host announced (the log grows if more come).
// quality, motionMode: the settings' 1..100 scales. rate: one of the eight declarable rates, which
// the sequence header declares and the group time codes count at (drop-frame at 29.97 and
// 59.94); any other rate counts as 24.
// Statuses: 0, 1003, 1004, 1008 (a size outside 1..4095), 5000; on a failure *encoder is none
// and nothing is left allocated.
Status openVideoEncoder(platform::FileHandle file, std::int16_t width, std::int16_t height,
                        std::int32_t announcedFrames, std::int16_t quality,
                        std::int16_t motionMode, PictureRate rate, VideoEncoder** encoder);

// The same with the encoder's own scales: level 1..8, mode 1..6.
Status openVideoEncoderAtLevel(platform::FileHandle file, std::int16_t width,
                               std::int16_t height, std::int32_t announcedFrames,
                               std::int16_t level, std::int16_t mode,
                               PictureRate rate, VideoEncoder** encoder);

// What motion search, decisions and residuals predict from. kPredictFromSource (the default, as
// designed): the source pictures of the anchors. kPredictFromReconstruction: each coded I and P
// picture replaced by its standard reconstruction, the pictures a conforming decoder rebuilds
// (up to its inverse transform's tolerance), so that P pictures do not carry their anchors'
// coding error forward; it costs an inverse transform per coded anchor block.
inline constexpr std::int16_t kPredictFromSource = 0;
inline constexpr std::int16_t kPredictFromReconstruction = 1;

// Chooses the prediction; only before the first frame (9000 after it). Unknown values count as
// source.
Status setVideoPrediction(VideoEncoder* encoder, std::int16_t prediction);

// Codes pictures on `threads` worker threads (0: one per processor this process may run on; 1:
// on the caller's thread, as each anchor arrives); the stream is the same to the byte for any
// count. Only before the first frame (9000 after it); 5000 when the threads cannot be had. The
// close (and a failure's close) joins every thread: nothing of the encoder runs after it.
// A failure on a worker comes back from a later call: the next frame's, the log's or the close.
Status setVideoThreads(VideoEncoder* encoder, std::int32_t threads);

// Told of every coded I and P picture once its store holds what later pictures are predicted
// from (the reconstruction, or the source): display number, planes of the coded size W x H
// (chrominance W/2 x H/2, rows one after another). For tests and measurements.
using AnchorObserver = void (*)(void* context, std::int16_t frameNumber, const std::uint8_t* y,
                                const std::uint8_t* cb, const std::uint8_t* cr,
                                std::int16_t width, std::int16_t height);
void setAnchorObserver(VideoEncoder* encoder, AnchorObserver observer, void* context);

// Frames written in place: the planes to put frame `frameNumber` in before encodeVideoFrame
// takes it (with those same planes), so that it is coded where it was written, without a copy.
// They are the source planes of the store the frame will be coded from, of the coded size
// (W x H and W/2 x H/2, rows one after another); every pel is to be written, the margins too.
// Asked for in arrival order, the next frame after the last one asked for or given, for at most
// kFramesInPlace frames not yet given to encodeVideoFrame; they stay the caller's to write until
// then. With no planes (all three none, kOk) the caller writes the frame elsewhere, as before:
// on one thread (the encoder keeps copies of its own), for a frame out of that order, or beyond
// the count. 5000 when the store cannot be had (sticky, as a frame's failure), 9000 after the
// held frames have been coded. Asking counts as the first frame: the settings are fixed.
inline constexpr int kFramesInPlace = 4;
Status videoFramePlanes(VideoEncoder* encoder, std::int16_t frameNumber, std::uint8_t** y,
                        std::uint8_t** cb, std::uint8_t** cr);

// A host's bitmap to a frame's planes, as convertBitmapRowsToPlanes converts it (the same
// planes, the same statuses), with bands of its rows converted on the encoder's workers beside
// the caller's thread where it has workers. Returns once every band is done.
Status convertFrameRows(VideoEncoder* encoder, const std::uint8_t* headerBlock,
                        std::size_t headerBytes, const std::uint8_t* pixels,
                        std::size_t pixelBytes, std::int16_t width, std::int16_t height,
                        std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr);

// Codes one frame. frameNumber counts from 0 in arrival order; y, cb, cr are the frame's planes
// of the coded size (W x H and W/2 x H/2). B frames are held and cost nothing until the next
// anchor arrives. Statuses: 0, 2000, 3000, 4000, 5000; a failure of the writer is sticky and
// returned by every later call.
Status encodeVideoFrame(VideoEncoder* encoder, std::int16_t frameNumber, const std::uint8_t* y,
                        const std::uint8_t* cb, const std::uint8_t* cr);

// Codes the held B frames that no anchor followed (as I pictures, with the B quantiser scale),
// so that the log is complete, then hands the log over: *log becomes the caller's (free it with
// memFree), *entryCount tells how many entries are written (one per coded picture, in coding
// order; it may exceed the announced count, the log grows). A failure while coding those
// pictures is returned, the log holds what was coded, and closeVideoEncoder returns the same
// failure again. After this the encoder has no log; a second call gives none and 0 entries.
Status takePictureLog(VideoEncoder* encoder, PictureLogEntry** log, std::int32_t* entryCount);

// Codes the held frames if takePictureLog has not, ends the stream with its end code (unless a
// picture failed), writes every pending bit and frees the encoder and everything it holds,
// whatever the outcome. The file stays open for its owner. Statuses: the first failure met
// while coding (3000, 4000, 5000, or the writer's sticky 2000/5000), else the writer's close.
Status closeVideoEncoder(VideoEncoder* encoder);

}  // namespace mpeg1::videoenc
