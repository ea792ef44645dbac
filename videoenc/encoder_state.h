// The state of one video encoding run, shared by the encoder's picture coders.
#pragma once

#include <cstdint>

#include "dsp/bit_writer.h"
#include "platform/platform.h"
#include "videoenc/picture_log.h"
#include "videoenc/picture_rate.h"
#include "videoenc/source_picture.h"
#include "videoenc/video_encoder.h"

namespace mpeg1::videoenc {

inline constexpr std::int16_t kSearchPhasedFull = 0;
inline constexpr std::int16_t kSearchLogarithmic = 2;
inline constexpr std::int16_t kBJoint = 0;
inline constexpr std::int16_t kBRefined = 1;
inline constexpr std::int16_t kBSeparate = 2;

// One position of the picture pattern; entry n (the wrap entry) stands for the I picture that
// starts the next period.
struct ScheduleEntry {
  PictureStore* store;
  ScheduleEntry* nextAnchor;
  ScheduleEntry* prevAnchor;
  ScheduleEntry* nextB;
  std::uint8_t unreferenced;
  std::int16_t index;
};

inline constexpr int kMaxPatternLength = 11;

// With worker threads, each picture is coded into a writer of its own by a job; the jobs are
// joined in coding order, their bits appended to the stream's writer.
struct PictureJob;
struct StripRunner;
// Pictures coded or waiting at once, at most; the stores they hold, with the anchors the
// pattern keeps, fit in kMaxStores.
inline constexpr int kMaxPicturesInFlight = 40;
// The frames handed out to be written in place (videoFramePlanes) hold a store each besides.
inline constexpr int kMaxStores = kMaxPicturesInFlight + 4 + kMaxPatternLength + kFramesInPlace;

// A store made before it is needed, its fresh memory touched on a worker (the first touch of a
// page is the kernel's work of finding and clearing it): the caller, whose thread every picture
// passes through, only copies into memory that is there already.
struct StoreTouch {
  platform::WorkerJob work;  // first: the record is found from it
  PictureStore* store;
  std::uint8_t pending;  // queued, not yet waited for
};

struct VideoEncoder {
  std::uint8_t fullPel;
  std::int16_t searchRange;  // R, in half-pels
  std::int16_t sliceCount;
  std::int32_t sliceLength;  // 8 x 8 blocks: up to 262,144 at 4096 x 4096
  std::int16_t searchMethod;
  std::int16_t bMethod;
  std::int16_t quantP, quantB, quantI;
  std::int16_t patternLength;
  std::int16_t gopInterval;
  std::int16_t codedWidth, codedHeight;
  std::int16_t width, height;
  PictureRate pictureRate;  // the declared rate; the time code counts at it
  std::int16_t rateCode;
  char pattern[kMaxPatternLength + 1];
  dsp::BitWriter* writer;
  HeldPicture* heldPictures;
  std::int16_t timeCode[4];  // hours, minutes, seconds, pictures
  std::int16_t picturesCoded;
  ScheduleEntry schedule[kMaxPatternLength + 1];
  std::int16_t firstFrame;
  std::int16_t lastFrame;
  std::int16_t picturesSinceGop;
  PictureStore* stores[3];
  std::int16_t fCode;
  PictureLogEntry* pictureLog;
  std::int32_t logCapacity;
  std::int32_t logCount;
  std::uint8_t logTaken;      // the log was handed over; later pictures are not logged
  std::uint8_t leftoversDone; // the held frames left at the end have been coded
  Status failure;             // the first failure met while coding; sticky
  // Reconstructed prediction: each coded I and P picture is replaced in its store by what a
  // decoder rebuilds of it, so that later pictures are predicted from that.
  std::uint8_t reconstructed;
  // With workers the references have no half-pel planes: the search makes the half pels it
  // scores from the whole pels (motion_search.cpp). Eight pictures coded at once would otherwise
  // bring four planes of each of their references, made on other cores, through the shared
  // cache; one thread reads planes it has just made.
  std::uint8_t noHalfPelPlanes;
  AnchorObserver observer;
  void* observerContext;
  // The pool a picture's coder decides rows of macroblocks on ahead of its coding (none: as it
  // codes them); set in the copies the picture jobs code with.
  platform::WorkerPool* rowWorkers;
  // The rows go ahead of the pictures waiting: this picture is one others wait for (an anchor
  // of reconstructed prediction), not one of many that can be coded at once.
  std::uint8_t rowsUrgent;
  // Worker threads (none: every picture is coded on the caller's thread, as it arrives).
  platform::WorkerPool* workers;
  std::int16_t picturesInFlight;   // the limit: the workers and a few more to keep them busy
  PictureJob* firstJob;            // not yet joined, in coding order
  PictureJob* lastJob;
  std::int16_t jobCount;
  PictureJob* spareJobs;
  PictureJob* lastAnchorJob;       // the job coding the newest anchor, until it is joined
  PictureStore* allStores[kMaxStores];  // every store made; free ones have inUse 0
  // The touch of the store in the same slot; a block of its own, because the workers write the
  // jobs' state while the caller copies this record for a picture's job.
  StoreTouch* storeTouches;
  StripRunner* stripRunner;  // the host's frames converted in strips beside the workers
  std::int16_t storeLimit;               // stores made at most: what the pictures in flight hold
  // The block the stores' planes come from, a slot a store in the order they are made (made with
  // the first store; none before). One block on large pages has far fewer page faults than a
  // block a store, both when the stores are first touched, while the workers wait for the first
  // pictures, and when their pages are given back at the end of a run.
  void* storeBlock;
  std::uint8_t* storeArea;     // the block's first large page: slot 0
  std::size_t storeSlotBytes;  // the planes of one store, rounded up to a page
  std::int16_t storeSlotsGiven;
  // The B frames waiting for their later anchor, each in the store it will be coded from, in
  // arrival order (the single-threaded coder holds copies in heldPictures instead).
  PictureStore* heldStores[kMaxPatternLength];
  std::int16_t heldStoreCount;
  std::uint8_t framesStarted;  // a frame has come: the prediction and threads are fixed
  // The stores handed out for frames to be written in place, oldest first: frame
  // inPlaceFirst + i in inPlace[i]; the next frame that may be asked for follows them.
  PictureStore* inPlace[kFramesInPlace];
  std::int16_t inPlaceCount;
  std::int16_t inPlaceFirst;
  std::int16_t nextFrame;      // the frame after the last one asked for or given
};

}  // namespace mpeg1::videoenc
