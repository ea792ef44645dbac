#include "videoenc/video_encoder.h"

#include <atomic>
#include <cstring>
#include <new>

#include "common/memory.h"
#include "common/workers.h"
#include "videoenc/block_coding.h"
#include "videoenc/encoder_state.h"
#include "videoenc/frame_strips.h"
#include "videoenc/inter_coding.h"
#include "videoenc/stream_headers.h"

namespace mpeg1::videoenc {
namespace {

// The built-in patterns (see README.md): level 1 codes every picture with the finest
// quantiser, so its pattern keeps the chains of P pictures short; the other levels use a
// longer pattern with two B pictures between anchors.
constexpr const char* kPatternBest = "IBBPBB";
constexpr const char* kPatternDefault = "IBBPBBPBB";

struct MotionSettings {
  std::int16_t searchMethod, bMethod;
  std::uint8_t fullPel;
  std::int16_t range;
};
constexpr MotionSettings kMotionModes[7] = {
    {kSearchPhasedFull, kBJoint, 0, 0},  // outside 1..6
    {kSearchLogarithmic, kBSeparate, 1, 4},
    {kSearchLogarithmic, kBSeparate, 1, 8},
    {kSearchLogarithmic, kBSeparate, 0, 16},
    {kSearchPhasedFull, kBSeparate, 1, 16},
    {kSearchLogarithmic, kBRefined, 0, 20},
    {kSearchLogarithmic, kBJoint, 1, 24},
};

std::int16_t clampSetting(std::int16_t v) { return v < 1 ? 1 : (v > 100 ? 100 : v); }

Status buildSchedule(VideoEncoder* e, const char* pattern) {
  if (!pattern || !pattern[0]) return kStatusNoPattern;
  if (pattern[0] != 'I' && pattern[0] != 'i') return kStatusBadPattern;
  int n = 0;
  for (; pattern[n] && n < kMaxPatternLength; ++n) {
    char c = pattern[n];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != 'i' && c != 'p' && c != 'b') return kStatusBadPattern;
    e->pattern[n] = c;
  }
  e->pattern[n] = 0;
  e->patternLength = static_cast<std::int16_t>(n);
  ScheduleEntry* lastAnchor = nullptr;
  ScheduleEntry* pendingB = nullptr;
  for (int i = 0; i <= n; ++i) {
    ScheduleEntry& x = e->schedule[i];
    x = ScheduleEntry{};
    x.unreferenced = 1;
    x.index = static_cast<std::int16_t>(i);
  }
  for (int i = 0; i < n; ++i) {
    ScheduleEntry& x = e->schedule[i];
    const char c = e->pattern[i];
    if (c == 'b') {
      x.nextB = (i + 1 < n && e->pattern[i + 1] == 'b') ? &e->schedule[i + 1] : nullptr;
      x.prevAnchor = lastAnchor;
      if (lastAnchor) lastAnchor->unreferenced = 0;
      if (!pendingB) pendingB = &x;
      continue;
    }
    for (ScheduleEntry* b = pendingB; b; b = b->nextB) b->nextAnchor = &x;
    x.nextB = pendingB;
    x.prevAnchor = lastAnchor;
    if (c == 'p' && lastAnchor) lastAnchor->unreferenced = 0;
    lastAnchor = &x;
    pendingB = nullptr;
  }
  ScheduleEntry& wrap = e->schedule[n];
  for (ScheduleEntry* b = pendingB; b; b = b->nextB) b->nextAnchor = &wrap;
  wrap.nextB = pendingB;
  wrap.prevAnchor = lastAnchor;
  wrap.unreferenced = e->schedule[0].unreferenced;
  return kOk;
}

// The time code of the next picture: the count of pictures coded so far, at the declared rate.
void advanceTimeCode(VideoEncoder* e) {
  const TimeCode t = timeCodeAfter(e->pictureRate, e->picturesCoded + 1);
  e->timeCode[0] = t.hours;
  e->timeCode[1] = t.minutes;
  e->timeCode[2] = t.seconds;
  e->timeCode[3] = t.pictures;
}

// One entry per coded picture; the log grows when more pictures come than were announced.
Status logPicture(VideoEncoder* e, std::int16_t displayNumber, char type) {
  if (!e->logTaken) {
    if (e->logCount == e->logCapacity) {
      const std::int32_t capacity = e->logCapacity < 16 ? 16 : e->logCapacity * 2;
      void* grown = memResize(e->pictureLog, static_cast<std::size_t>(capacity) * sizeof(PictureLogEntry));
      if (!grown) return kStatusNoMemory;
      e->pictureLog = static_cast<PictureLogEntry*>(grown);
      std::memset(e->pictureLog + e->logCount, 0,
                  static_cast<std::size_t>(capacity - e->logCount) * sizeof(PictureLogEntry));
      e->logCapacity = capacity;
    }
    PictureLogEntry& entry = e->pictureLog[e->logCount++];
    entry.displayNumber = displayNumber;
    entry.pictureType = type;
    entry.codedBytes = e->writer->sectionBits() / 8;
  }
  e->writer->resetSectionBits();
  return kOk;
}

Status pictureDone(VideoEncoder* e, std::int16_t displayNumber, char type) {
  const Status s = logPicture(e, displayNumber, type);
  ++e->picturesSinceGop;
  advanceTimeCode(e);
  ++e->picturesCoded;
  return s;
}

Status codeAnchor(VideoEncoder* e, ScheduleEntry* entry) {
  PictureStore* s = entry->store;
  if (s->typeCode == kTypeI) {
    if (e->picturesSinceGop >= e->gopInterval) {
      writeGopHeader(e->writer, e->timeCode[0], e->timeCode[1], e->timeCode[2], e->timeCode[3],
                     s->frameNumber == e->picturesCoded, dropFrameTimeCode(e->pictureRate));
      e->picturesSinceGop = static_cast<std::int16_t>(e->picturesSinceGop - e->gopInterval);
    }
    if (const Status st = codeIPicture(e, s)) return st;
  } else {
    PictureStore* ref = entry->prevAnchor ? entry->prevAnchor->store : nullptr;
    if (!ref) return kStatusMissingReader;
    if (const Status st = codePPicture(e, s, ref)) return st;
  }
  if (e->reconstructed) adoptReconstruction(s);
  if (e->observer)
    e->observer(e->observerContext, s->frameNumber, s->sourceY, s->sourceCb, s->sourceCr, s->width,
                s->height);
  if (const Status st = pictureDone(e, s->frameNumber, s->typeCode == kTypeI ? 'I' : 'P')) return st;

  for (ScheduleEntry* x = entry->nextB; x; x = x->nextB) {
    const auto d = static_cast<std::int16_t>(s->frameNumber + x->index - entry->index);
    PictureStore* b = acquireStore(e->stores, d, 'b');
    if (!b) return kStatusNoFreeFrameStore;
    x->store = b;
    Status st = prepareStorePlanes(b);
    if (st == kOk) st = takeHeldPicture(&e->heldPictures, d, b->sourceY, b->sourceCb, b->sourceCr);
    PictureStore* fwd = x->prevAnchor ? x->prevAnchor->store : nullptr;
    PictureStore* bwd = x->nextAnchor ? x->nextAnchor->store : nullptr;
    if (st == kOk && (!fwd || !bwd)) st = kStatusMissingReader;
    if (st == kOk) st = codeBPicture(e, b, fwd, bwd);
    if (st == kOk) st = pictureDone(e, d, 'B');
    releaseStore(b);
    x->store = nullptr;
    if (st != kOk) return st;
  }

  const bool hadB = entry->nextB != nullptr;
  if ((s->typeCode == kTypeP || hadB) && entry->prevAnchor && entry->prevAnchor->store) {
    releaseStore(entry->prevAnchor->store);
    entry->prevAnchor->store = nullptr;
  }
  // Frames beyond the announced count may still follow, so the last announced frame keeps its
  // store while later pictures could refer to it; the close frees every store in any case.
  if (entry->unreferenced) {
    releaseStore(s);
    entry->store = nullptr;
  }
  return kOk;
}

// ---- Coding on worker threads ------------------------------------------------------------------
// Each picture becomes a job that codes it into a writer of its own, from stores it holds; the
// jobs are joined in coding order on the caller's thread, which appends their bits to the stream
// and does in that order everything the single-threaded coder does between pictures (group
// headers, time codes, the log, the observer). The bits of a picture do not depend on where the
// one before it ended, so the stream is the same for any count of threads.
//
// With source prediction every picture only reads source pictures: all pictures can be coded at
// once. Their half-pel planes (unless the search is whole-pel) are a job of their own, queued
// ahead of the pictures when the anchor arrives; a P picture needs its reference's and a B
// picture both of its anchors'. With reconstructed prediction a P picture needs its reference's
// reconstruction and a B picture both of its anchors' (the anchor's job makes its half-pel
// planes after its reconstruction). Either way such a job waits, unqueued, until the jobs it
// depends on have finished; those always come before it in coding order.

}  // namespace

struct PictureJob {
  platform::WorkerJob work;  // first: the job is found from it
  VideoEncoder coder;        // the encoder's settings, writing into `bits`
  dsp::BitWriter* bits;
  PictureStore* store;
  PictureStore* forward;
  PictureStore* backward;
  PictureJob* dependsOn[2];  // queued once these have finished; none where it needs nothing
  PictureJob* next;
  std::int16_t displayNumber;
  // 'I', 'P', 'B', or 'L' for a held frame coded as I at the end
  char type;
  std::uint8_t queued;
  std::uint8_t skip;  // queued after a failure: finishes without coding
  std::atomic<bool> finished;
  Status status;
};

namespace {

void runPictureJob(platform::WorkerJob* work) {
  auto* j = reinterpret_cast<PictureJob*>(work);
  const WorkerAllocationScope counted;
  VideoEncoder* c = &j->coder;
  if (j->skip) {
    j->finished.store(true, std::memory_order_release);
    return;
  }
  Status st = kOk;
  switch (j->type) {
    case 'P': st = codePPicture(c, j->store, j->forward); break;
    case 'B': st = codeBPicture(c, j->store, j->forward, j->backward); break;
    default: st = codeIPicture(c, j->store); break;
  }
  if (st == kOk && c->reconstructed && (j->type == 'I' || j->type == 'P'))
    adoptReconstruction(j->store);
  if (st == kOk) st = j->bits->status();
  j->status = st;
  j->finished.store(true, std::memory_order_release);
}

// The planes of a store being made: a slot of the stores' block while it has one (a store beyond
// them, which the limits should never ask for, gets a block of its own).
Status giveStorePlanes(VideoEncoder* e, PictureStore* s) {
  const std::size_t luma = static_cast<std::size_t>(e->codedWidth) * e->codedHeight;
  const std::size_t planes = luma + luma / 2;
  if (!e->storeBlock) {
    const std::size_t slot = ((e->reconstructed ? 2 : 1) * planes + 4095) & ~std::size_t{4095};
    // Whole large pages: the last slots' pages would be small ones otherwise.
    const std::size_t mask = platform::kLargePageBytes - 1;
    const std::size_t bytes = (slot * static_cast<std::size_t>(e->storeLimit) + mask) & ~mask;
    // Zeroed as every store's planes are; fresh pages, so nothing is written here. The slack
    // lets the slots start on a large page.
    void* block = memAllocZeroed(1, bytes + platform::kLargePageBytes);
    if (!block) return kStatusNoMemory;
    const auto at = reinterpret_cast<std::uintptr_t>(block);
    e->storeBlock = block;
    e->storeArea = static_cast<std::uint8_t*>(block) + (((at + mask) & ~mask) - at);
    e->storeSlotBytes = slot;
    e->storeSlotsGiven = 0;
    platform::adviseLargePages(e->storeArea, bytes);
  }
  if (e->storeSlotsGiven < e->storeLimit && !s->sourceY) {
    std::uint8_t* p = e->storeArea + e->storeSlotsGiven++ * e->storeSlotBytes;
    s->sourceY = p;
    s->sourceCb = p + luma;
    s->sourceCr = p + luma + luma / 4;
    if (e->reconstructed) {
      s->reconY = p + planes;
      s->reconCb = s->reconY + luma;
      s->reconCr = s->reconY + luma + luma / 4;
    }
  }
  return prepareAllPlanes(s, e->reconstructed != 0);
}

bool inStoreBlock(const VideoEncoder* e, const std::uint8_t* p) {
  const std::uint8_t* const end = e->storeArea + e->storeSlotsGiven * e->storeSlotBytes;
  return e->storeBlock && p >= e->storeArea && p < end;
}

// Takes back from a store the planes that are the block's, so that destroying it frees only
// its own.
void returnStorePlanes(const VideoEncoder* e, PictureStore* s) {
  if (inStoreBlock(e, s->sourceY)) s->sourceY = s->sourceCb = s->sourceCr = nullptr;
  if (inStoreBlock(e, s->reconY)) s->reconY = s->reconCb = s->reconCr = nullptr;
}

void runStoreTouch(platform::WorkerJob* work) {
  touchStorePages(reinterpret_cast<StoreTouch*>(work)->store);
}

// While stores are still being made (the first pictures of a run), the next few are made ahead
// with all their blocks and their pages touched on the workers, up to the stores the pictures in
// flight can hold (and no more than the announced frames need). Made here, on the caller's
// thread, in an order that does not depend on the threads' timing; memory too short for them is
// "no memory" as for any other store.
Status makeStoresAhead(VideoEncoder* e) {
  int made = 0;
  for (PictureStore* s : e->allStores) made += s ? 1 : 0;
  int limit = e->storeLimit;
  if (e->lastFrame >= 0 && limit > e->lastFrame + 1) limit = e->lastFrame + 1;
  const int ahead = platform::workerPoolSize(e->workers);
  // Every block is had before any touch starts: a block is an address-space change, which waits
  // for the page faults under way (the touches' among them) to end.
  int slots[kMaxStores];
  int count = 0;
  Status st = kOk;
  for (int i = 0; i < kMaxStores && made < limit && count < ahead; ++i) {
    if (e->allStores[i]) continue;
    PictureStore* s = createStore(e->codedWidth, e->codedHeight);
    if (!s || giveStorePlanes(e, s) != kOk) {
      if (s) returnStorePlanes(e, s);
      destroyStore(s);
      st = kStatusNoMemory;
      break;
    }
    e->allStores[i] = s;
    slots[count++] = i;
    ++made;
  }
  for (int k = 0; k < count; ++k) {
    StoreTouch& t = e->storeTouches[slots[k]];
    t.work = platform::WorkerJob{runStoreTouch, nullptr, 0, nullptr};
    t.store = e->allStores[slots[k]];
    t.pending = 1;
    // Ahead of the pictures waiting: the store is wanted within a few frames.
    platform::workerPoolSubmitFirst(e->workers, &t.work);
  }
  return st;
}

// A store for a picture, held once (inUse 1); none when memory is short or all are held.
PictureStore* takeStore(VideoEncoder* e, std::int16_t frameNumber, char letter) {
  int slot = -1;
  for (int i = 0; i < kMaxStores && slot < 0; ++i)
    if (!e->allStores[i] || e->allStores[i]->inUse == 0) slot = i;
  if (slot < 0) return nullptr;
  if (!e->allStores[slot]) {
    if (!(e->allStores[slot] = createStore(e->codedWidth, e->codedHeight))) return nullptr;
    // A failure leaves the planes to storeForFrame, which reports it.
    if (giveStorePlanes(e, e->allStores[slot]) != kOk) return nullptr;
    if (makeStoresAhead(e) != kOk) return nullptr;  // the new store stays, free, until the end
  }
  // A touch no worker has started is dropped rather than waited for behind the pictures queued:
  // whoever writes the store first (the frame's reader, a worker) finds the pages then.
  StoreTouch& touch = e->storeTouches[slot];
  if (touch.pending) {
    if (!platform::workerPoolRevoke(e->workers, &touch.work))
      platform::workerPoolWaitFor(e->workers, &touch.work);
    touch.pending = 0;
  }
  PictureStore* s = e->allStores[slot];
  s->inUse = 1;
  s->frameNumber = frameNumber;
  s->typeCode = letter == 'p' ? kTypeP : (letter == 'b' ? kTypeB : kTypeI);
  s->halfPelValid = 0;
  return s;
}

void holdStore(PictureStore* s) {
  if (s) ++s->inUse;
}

void dropStore(PictureStore* s) {
  if (s && s->inUse > 0) --s->inUse;
}

// The store a held B frame waits in, taken from the list; none when it is not there.
PictureStore* takeHeldStore(VideoEncoder* e, std::int16_t frameNumber) {
  for (int i = 0; i < e->heldStoreCount; ++i) {
    PictureStore* s = e->heldStores[i];
    if (s->frameNumber != frameNumber) continue;
    for (int k = i + 1; k < e->heldStoreCount; ++k) e->heldStores[k - 1] = e->heldStores[k];
    --e->heldStoreCount;
    return s;
  }
  return nullptr;
}

// The store frame f arrives in, holding it: the one handed out for it to be written in place
// (a copy only where the frame was written elsewhere after all), else a store taken now, the
// frame copied in. The frames handed out before f, never given, keep theirs until the close.
Status storeForFrame(VideoEncoder* e, std::int16_t f, char letter, const std::uint8_t* y,
                     const std::uint8_t* cb, const std::uint8_t* cr, PictureStore** store) {
  *store = nullptr;
  PictureStore* s = nullptr;
  while (e->inPlaceCount > 0 && e->inPlaceFirst <= f) {
    PictureStore* out = e->inPlace[0];
    const bool match = e->inPlaceFirst == f;
    for (int i = 1; i < e->inPlaceCount; ++i) e->inPlace[i - 1] = e->inPlace[i];
    --e->inPlaceCount;
    ++e->inPlaceFirst;
    if (match) {
      s = out;
      break;
    }
  }
  if (f >= e->nextFrame) e->nextFrame = static_cast<std::int16_t>(f + 1);
  if (s) {
    if (y != s->sourceY || cb != s->sourceCb || cr != s->sourceCr) copyIntoStore(s, y, cb, cr);
    *store = s;
    return kOk;
  }
  s = takeStore(e, f, letter);
  if (!s) return kStatusNoMemory;
  if (const Status st = prepareStorePlanes(s)) {
    dropStore(s);
    return st;
  }
  copyIntoStore(s, y, cb, cr);
  *store = s;
  return kOk;
}

PictureJob* newJob(VideoEncoder* e, char type, std::int16_t displayNumber, PictureStore* store,
                   PictureStore* forward, PictureStore* backward, PictureJob* dependsOn,
                   PictureJob* alsoDependsOn) {
  PictureJob* j = e->spareJobs;
  if (j) {
    e->spareJobs = j->next;
    j->bits->clear();
  } else {
    void* block = memAlloc(sizeof(PictureJob));
    if (!block) return nullptr;
    j = new (block) PictureJob();
    j->bits = dsp::BitWriter::createInMemory();
    if (!j->bits) {
      j->~PictureJob();
      memFree(block);
      return nullptr;
    }
  }
  j->work = platform::WorkerJob{runPictureJob, nullptr, 0, nullptr};
  j->coder = *e;
  j->coder.writer = j->bits;
  j->coder.workers = nullptr;
  j->coder.rowWorkers = e->workers;
  // With source prediction every picture can be coded at once and the pool has pictures enough
  // to keep it busy: rows decided ahead (whose wrong guesses cost work) only take workers that
  // would be idle. With reconstructed prediction the anchors' chain is what the rest waits for.
  j->coder.rowsUrgent = e->reconstructed && type != 'B' ? 1 : 0;
  j->store = store;
  j->forward = forward;
  j->backward = backward;
  holdStore(forward);
  holdStore(backward);
  j->dependsOn[0] = dependsOn;
  j->dependsOn[1] = alsoDependsOn;
  j->next = nullptr;
  j->displayNumber = displayNumber;
  j->type = type;
  j->queued = 0;
  j->skip = 0;
  j->finished.store(false, std::memory_order_relaxed);
  j->status = kOk;
  if (e->lastJob)
    e->lastJob->next = j;
  else
    e->firstJob = j;
  e->lastJob = j;
  // Half-pel planes hold no store of their own (the anchor's is held for its picture anyway).
  ++e->jobCount;
  return j;
}

void destroyJob(PictureJob* j) {
  dsp::BitWriter::discard(j->bits);
  j->~PictureJob();
  memFree(j);
}

// Queues every waiting job whose dependency has finished.
void queueReadyJobs(VideoEncoder* e) {
  for (PictureJob* j = e->firstJob; j; j = j->next) {
    if (j->queued) continue;
    bool ready = true;
    for (PictureJob* d : j->dependsOn)
      if (d && !d->finished.load(std::memory_order_acquire)) ready = false;
    if (!ready) continue;
    // After a failure nothing more is coded: a picture whose anchor failed would find that
    // anchor without its reconstruction. Its bits would be dropped at the join anyway.
    bool failed = e->failure != kOk;
    for (PictureJob* d : j->dependsOn)
      if (d && d->status != kOk) failed = true;
    if (failed) j->status = kStatusStageOrder;
    j->skip = failed ? 1 : 0;
    j->queued = 1;
    platform::workerPoolSubmit(e->workers, &j->work);
  }
}

// Waits for the first job, then does what follows its picture in coding order.
void joinFirstJob(VideoEncoder* e) {
  PictureJob* j = e->firstJob;
  // Everything before it is joined, so whatever it depends on has finished and it is queued now.
  queueReadyJobs(e);
  platform::workerPoolWaitFor(e->workers, &j->work);
  e->firstJob = j->next;
  if (!e->firstJob) e->lastJob = nullptr;
  --e->jobCount;
  for (PictureJob* k = e->firstJob; k; k = k->next)
    for (PictureJob*& d : k->dependsOn)
      if (d == j) d = nullptr;
  if (e->lastAnchorJob == j) e->lastAnchorJob = nullptr;

  if (e->failure == kOk) {
    Status st = j->status;
    PictureStore* s = j->store;
    if (st == kOk && j->type == 'I' && e->picturesSinceGop >= e->gopInterval) {
      writeGopHeader(e->writer, e->timeCode[0], e->timeCode[1], e->timeCode[2], e->timeCode[3],
                     s->frameNumber == e->picturesCoded, dropFrameTimeCode(e->pictureRate));
      e->picturesSinceGop = static_cast<std::int16_t>(e->picturesSinceGop - e->gopInterval);
    }
    if (st == kOk) e->writer->append(*j->bits);
    if (st == kOk && (j->type == 'I' || j->type == 'P') && e->observer)
      e->observer(e->observerContext, s->frameNumber, s->sourceY, s->sourceCb, s->sourceCr,
                  s->width, s->height);
    if (st == kOk && j->type == 'L') {
      st = logPicture(e, j->displayNumber, 'I');
      advanceTimeCode(e);
      ++e->picturesCoded;
    } else if (st == kOk) {
      st = pictureDone(e, j->displayNumber, j->type);
    }
    if (st == kOk) st = e->writer->status();
    if (st != kOk) e->failure = st;
  }
  dropStore(j->store);
  dropStore(j->forward);
  dropStore(j->backward);
  j->next = e->spareJobs;
  e->spareJobs = j;
}

void runStoreRelease(platform::WorkerJob* work) {
  destroyStore(reinterpret_cast<StoreTouch*>(work)->store);
}

// Frees on the workers every store nothing holds. Only once no frame can come any more (the
// held frames have been queued): giving back a store's pages is the kernel's work, a page at a
// time, and the last pictures leave workers idle for it.
void releaseFreeStores(VideoEncoder* e) {
  for (int i = 0; i < kMaxStores; ++i) {
    PictureStore* s = e->allStores[i];
    if (!s || s->inUse != 0) continue;
    StoreTouch& t = e->storeTouches[i];
    if (t.pending && !platform::workerPoolRevoke(e->workers, &t.work))
      platform::workerPoolWaitFor(e->workers, &t.work);
    t.pending = 0;
    returnStorePlanes(e, s);
    t.work = platform::WorkerJob{runStoreRelease, nullptr, 0, nullptr};
    t.store = s;
    platform::workerPoolSubmit(e->workers, &t.work);
    e->allStores[i] = nullptr;
  }
}

// Joins every job at the end, freeing the stores as they come free.
void joinAllJobs(VideoEncoder* e) {
  releaseFreeStores(e);
  while (e->firstJob) {
    joinFirstJob(e);
    releaseFreeStores(e);
  }
}

// Keeps the pictures in flight within the limit, waiting for the oldest. Jobs are joined here
// and at the end only, never because they happen to have finished, so that which stores and
// records are reused, and so every allocation a run makes, does not depend on the threads'
// timing: a test that fails the n-th allocation fails the same site in every run.
void makeRoom(VideoEncoder* e, int needed) {
  queueReadyJobs(e);
  while (e->firstJob && e->jobCount + needed > e->picturesInFlight) joinFirstJob(e);
}

// The anchor in `entry`'s store and the B pictures before it, as jobs: what codeAnchor does, in
// the same order, with the same stores held and released.
Status queueAnchor(VideoEncoder* e, ScheduleEntry* entry) {
  PictureStore* s = entry->store;
  int bCount = 0;
  for (ScheduleEntry* x = entry->nextB; x; x = x->nextB) ++bCount;
  makeRoom(e, 1 + bCount);
  PictureStore* ref = nullptr;
  if (s->typeCode != kTypeI) {
    ref = entry->prevAnchor ? entry->prevAnchor->store : nullptr;
    if (!ref) return kStatusMissingReader;
  }
  // With reconstructed prediction the P picture and the B pictures between the two anchors wait,
  // while it is not joined, for the job coding the anchor before this one (they read its
  // reconstruction), and the B pictures for this anchor's too. Source-predicted pictures read
  // only source pictures, there from the start: they wait for nothing.
  PictureJob* previousAnchor = e->reconstructed ? e->lastAnchorJob : nullptr;
  PictureJob* thisAnchor = nullptr;
  holdStore(s);  // the job's hold; the schedule keeps its own
  PictureJob* anchor = newJob(e, s->typeCode == kTypeI ? 'I' : 'P', s->frameNumber, s, ref,
                              nullptr, ref ? previousAnchor : nullptr, nullptr);
  if (!anchor) {
    dropStore(s);
    return kStatusNoMemory;
  }
  e->lastAnchorJob = anchor;
  if (e->reconstructed) thisAnchor = anchor;

  for (ScheduleEntry* x = entry->nextB; x; x = x->nextB) {
    const auto d = static_cast<std::int16_t>(s->frameNumber + x->index - entry->index);
    PictureStore* b = takeHeldStore(e, d);
    if (!b) return kStatusMissingReader;
    Status st = kOk;
    PictureStore* fwd = x->prevAnchor ? x->prevAnchor->store : nullptr;
    PictureStore* bwd = x->nextAnchor ? x->nextAnchor->store : nullptr;
    if (st == kOk && (!fwd || !bwd)) st = kStatusMissingReader;
    if (st == kOk && !newJob(e, 'B', d, b, fwd, bwd, thisAnchor, previousAnchor))
      st = kStatusNoMemory;
    if (st != kOk) {
      dropStore(b);
      return st;
    }
  }

  const bool hadB = entry->nextB != nullptr;
  if ((s->typeCode == kTypeP || hadB) && entry->prevAnchor && entry->prevAnchor->store) {
    dropStore(entry->prevAnchor->store);
    entry->prevAnchor->store = nullptr;
  }
  if (entry->unreferenced) {
    dropStore(s);
    entry->store = nullptr;
  }
  queueReadyJobs(e);
  return kOk;
}

// The held frames no anchor followed, as jobs coding I pictures (the B scale is in force).
Status queueLeftovers(VideoEncoder* e) {
  while (e->heldStoreCount > 0) {
    makeRoom(e, 1);
    PictureStore* s = takeHeldStore(e, e->heldStores[0]->frameNumber);
    s->typeCode = kTypeI;
    if (!newJob(e, 'L', s->frameNumber, s, nullptr, nullptr, nullptr, nullptr)) {
      dropStore(s);
      return kStatusNoMemory;
    }
  }
  queueReadyJobs(e);
  return kOk;
}

// Joins every thread (what was queued runs first) and frees the jobs and the stores. The stores
// are freed on the workers once every picture queued has been coded: giving back their pages
// is the kernel's work, a page at a time, and a run's last step.
void stopWorkersOf(VideoEncoder* e) {
  if (!e->workers) return;
  if (e->writer) e->writer->writeBatchesOn(nullptr);  // its write under way ends first
  platform::workerPoolWait(e->workers);
  for (int i = 0; i < kMaxStores; ++i) {
    if (!e->allStores[i]) continue;
    StoreTouch& t = e->storeTouches[i];  // its touch, if any, has run
    returnStorePlanes(e, e->allStores[i]);
    t.work = platform::WorkerJob{runStoreRelease, nullptr, 0, nullptr};
    t.store = e->allStores[i];
    platform::workerPoolSubmit(e->workers, &t.work);
    e->allStores[i] = nullptr;
  }
  stopWorkers(e->workers);
  e->workers = nullptr;
  for (PictureJob* j = e->firstJob; j;) {
    PictureJob* next = j->next;
    destroyJob(j);
    j = next;
  }
  e->firstJob = e->lastJob = nullptr;
  for (PictureJob* j = e->spareJobs; j;) {
    PictureJob* next = j->next;
    destroyJob(j);
    j = next;
  }
  e->spareJobs = nullptr;
  memFree(e->storeTouches);
  e->storeTouches = nullptr;
  memFree(e->stripRunner);  // after the pool: a helper left queued runs when it stops
  e->stripRunner = nullptr;
  for (PictureStore*& s : e->allStores) {
    if (s) returnStorePlanes(e, s);
    destroyStore(s);
    s = nullptr;
  }
  memFree(e->storeBlock);
  e->storeBlock = nullptr;
  e->storeArea = nullptr;
  e->storeSlotsGiven = 0;
  e->heldStoreCount = 0;
}

Status fail(VideoEncoder* e, Status s) {
  if (s != kOk && e->failure == kOk) e->failure = s;
  return s;
}

// Codes the held frames no anchor followed, as I pictures with the B quantiser scale.
Status codeLeftovers(VideoEncoder* e) {
  if (e->leftoversDone) return e->failure;
  e->leftoversDone = 1;
  if (e->failure != kOk) {
    if (e->workers) joinAllJobs(e);
    return e->failure;
  }
  e->quantI = e->quantB;  // the jobs made so far keep the scale they were made with
  if (e->workers) {
    // Behind the pictures still being coded rather than after them, so that the last workers
    // busy are not the only ones: a failure among those still drops every bit after it at the
    // join, as if these had not been coded.
    const Status st = queueLeftovers(e);
    joinAllJobs(e);
    if (st != kOk) return fail(e, st);
    return fail(e, e->failure != kOk ? e->failure : e->writer->status());
  }
  while (e->heldPictures) {
    const std::int16_t h = e->heldPictures->frameNumber;
    PictureStore* s = acquireStore(e->stores, h, 'i');
    if (!s) return fail(e, kStatusNoFreeFrameStore);
    Status st = prepareStorePlanes(s);
    if (st == kOk) st = takeHeldPicture(&e->heldPictures, h, s->sourceY, s->sourceCb, s->sourceCr);
    if (st == kOk) st = codeIPicture(e, s);
    if (st == kOk) st = logPicture(e, h, 'I');
    releaseStore(s);
    if (st != kOk) return fail(e, st);
    advanceTimeCode(e);
    ++e->picturesCoded;
  }
  return fail(e, e->writer->status());
}

void destroyEncoder(VideoEncoder* e) {
  stopWorkersOf(e);
  for (PictureStore*& s : e->stores) {
    destroyStore(s);
    s = nullptr;
  }
  dropHeldPictures(&e->heldPictures);
  memFree(e->pictureLog);
  memFree(e);
}

}  // namespace

std::int16_t qualityLevelFromSetting(std::int16_t quality) {
  return static_cast<std::int16_t>(8 - (clampSetting(quality) - 1) * 8 / 100);
}

std::int16_t motionModeFromSetting(std::int16_t motion) {
  // The six bands of the scale hold the modes in the order of what they deliver, measured as
  // the mean BD-rate against a peer encoder over a set of clips (bench/quality/bd_rate.py; the
  // figures are in the README): a higher setting is never worse, and the default, 100, is the
  // best. Mode 6's joint search is whole-pixel and the slowest; mode 5's refined search is
  // half-pixel and the best.
  static constexpr std::int16_t kModeOfBand[6] = {1, 2, 4, 6, 3, 5};
  return kModeOfBand[(clampSetting(motion) - 1) * 6 / 100];
}

Status openVideoEncoder(platform::FileHandle file, std::int16_t width, std::int16_t height,
                        std::int32_t announcedFrames, std::int16_t quality,
                        std::int16_t motionMode, PictureRate rate, VideoEncoder** encoder) {
  return openVideoEncoderAtLevel(file, width, height, announcedFrames,
                                 qualityLevelFromSetting(quality), motionModeFromSetting(motionMode),
                                 rate, encoder);
}

Status openVideoEncoderAtLevel(platform::FileHandle file, std::int16_t width,
                               std::int16_t height, std::int32_t announcedFrames,
                               std::int16_t level, std::int16_t mode,
                               PictureRate rate, VideoEncoder** encoder) {
  *encoder = nullptr;
  // The size fields of the sequence header have 12 bits; nothing else can be coded.
  if (!pictureSizeFits(width, height)) return kStatusPictureSizeOutOfRange;
  auto* e = static_cast<VideoEncoder*>(memAllocZeroed(1, sizeof(VideoEncoder)));
  if (!e) return kStatusNoMemory;
  e->gopInterval = 1024;

  // Levels above 8 would need a B quantiser scale above 31, which the stream cannot carry.
  const std::int16_t a = level < 1 ? 1 : (level > 8 ? 8 : level);
  if (a == 1) {
    e->quantI = e->quantP = e->quantB = 1;
  } else {
    e->quantI = static_cast<std::int16_t>(2 * (a - 1));
    e->quantP = static_cast<std::int16_t>(3 * (a - 1));
    e->quantB = static_cast<std::int16_t>(4 * (a - 1));
  }
  const MotionSettings& m = kMotionModes[mode >= 1 && mode <= 6 ? mode : 0];
  e->searchMethod = m.searchMethod;
  e->bMethod = m.bMethod;
  e->fullPel = m.fullPel;
  e->searchRange = m.range;

  if (const Status st = buildSchedule(e, a == 1 ? kPatternBest : kPatternDefault)) {
    memFree(e);
    return st;
  }
  e->sliceCount = 1;
  e->width = width;
  e->height = height;
  e->codedWidth = static_cast<std::int16_t>((width + 15) / 16 * 16);
  e->codedHeight = static_cast<std::int16_t>((height + 15) / 16 * 16);
  const int x = e->fullPel ? e->searchRange : 2 * e->searchRange;
  e->fCode = 1;
  for (int limit = 32; x >= limit && e->fCode < 7; limit *= 2) ++e->fCode;
  // One slice a picture: its length counts 8 x 8 blocks, at least the picture's macroblocks, so
  // no slice ever ends inside it. Up to 512 x 512 = 262,144 blocks: it needs 32 bits.
  const std::int32_t blocks = (e->codedWidth / 8) * (e->codedHeight / 8);
  e->sliceLength = e->sliceCount > blocks ? 1 : blocks / e->sliceCount;

  e->pictureRate = declarable(rate) ? rate : PictureRate{24, 1};
  e->rateCode = static_cast<std::int16_t>(pictureRateCode(e->pictureRate));

  for (PictureStore*& s : e->stores) {
    s = createStore(e->codedWidth, e->codedHeight);
    if (!s) {
      destroyEncoder(e);
      return kStatusNoMemory;
    }
  }
  e->firstFrame = 0;
  // Any count a host announces, negative ones too: none at all leaves no last frame (-1).
  e->lastFrame = static_cast<std::int16_t>(
      announcedFrames < 1 ? -1 : announcedFrames > 32767 ? 32766 : announcedFrames - 1);
  const std::int32_t capacity = announcedFrames > 0 ? (announcedFrames < 32767 ? announcedFrames : 32767) : 1;
  e->pictureLog = static_cast<PictureLogEntry*>(memAllocZeroed(static_cast<std::size_t>(capacity), sizeof(PictureLogEntry)));
  if (!e->pictureLog) {
    destroyEncoder(e);
    return kStatusNoMemory;
  }
  e->logCapacity = capacity;
  e->writer = dsp::BitWriter::create(file);
  if (!e->writer) {
    destroyEncoder(e);
    return kStatusNoMemory;
  }
  e->picturesSinceGop = e->gopInterval;
  *encoder = e;
  return kOk;
}

Status setVideoPrediction(VideoEncoder* e, std::int16_t prediction) {
  if (!e) return kStatusMissingReader;
  if (e->framesStarted) return kStatusStageOrder;
  e->reconstructed = prediction == kPredictFromReconstruction ? 1 : 0;
  // The short pattern of level 1 keeps the chains of P pictures short because each carries its
  // reference's coding error forward; predicted from reconstructions they carry none, and the
  // longer pattern saves the I pictures' bits.
  const bool finest = e->quantP == 1;
  return buildSchedule(e, finest && !e->reconstructed ? kPatternBest : kPatternDefault);
}

Status setVideoThreads(VideoEncoder* e, std::int32_t threads) {
  if (!e) return kStatusMissingReader;
  if (e->framesStarted || e->workers) return kStatusStageOrder;
  int n = workersForSetting(threads);
  // Enough pictures to keep every worker busy while the caller joins the oldest, and no more:
  // each holds a frame store (source and reconstruction, three bytes a pel: with workers there
  // are no half-pel planes). Large pictures get fewer, so that threads never make an export run
  // out of memory (or of a 32-bit address space) that one thread would finish; below two
  // pictures in flight the pictures are coded on the caller's thread.
  const double storeBytes = 3.0 * e->codedWidth * e->codedHeight + 65536.0;
  const double budget = sizeof(void*) < 8 ? 384.0 * 1048576.0 : 2048.0 * 1048576.0;
  // The pattern's anchors, the B frames waiting for their anchor and the frames being written
  // in place hold stores besides.
  const int affordable = static_cast<int>(budget / storeBytes) - 5 - kFramesInPlace;
  // Two pictures a worker: the oldest picture, which the caller waits for when the limit is
  // reached, can take a few times as long as the others (a P picture beside B pictures, a
  // picture whose rows other workers decided ahead), and with one a worker the others run dry
  // meanwhile. More than two measured no faster: the stores' fresh memory costs more.
  int inFlight = 2 * n + 3;
  if (inFlight > kMaxPicturesInFlight) inFlight = kMaxPicturesInFlight;
  if (inFlight > affordable) inFlight = affordable;
  if (n > inFlight) n = inFlight;
  if (n <= 1 || inFlight < 2) return kOk;
  auto* touches = static_cast<StoreTouch*>(memAllocZeroed(kMaxStores, sizeof(StoreTouch)));
  void* runnerBlock = touches ? memAlloc(sizeof(StripRunner)) : nullptr;
  if (!runnerBlock) {
    memFree(touches);
    return kStatusNoMemory;
  }
  if (const Status st = startWorkers(n, &e->workers)) {
    memFree(runnerBlock);
    memFree(touches);
    return st;
  }
  // The stream's batches are written on the workers while the caller joins the next pictures.
  if (const auto st = static_cast<Status>(e->writer->writeBatchesOn(e->workers))) {
    stopWorkers(e->workers);
    e->workers = nullptr;
    memFree(runnerBlock);
    memFree(touches);
    return st;
  }
  e->storeTouches = touches;
  e->stripRunner = new (runnerBlock) StripRunner();
  initStripRunner(e->stripRunner, e->workers, n < kMaxStripHelpers ? n : kMaxStripHelpers);
  e->noHalfPelPlanes = 1;
  e->picturesInFlight = static_cast<std::int16_t>(inFlight);
  e->storeLimit = static_cast<std::int16_t>(inFlight + 5 < kMaxStores ? inFlight + 5 : kMaxStores);
  return kOk;
}

void setAnchorObserver(VideoEncoder* e, AnchorObserver observer, void* context) {
  if (!e) return;
  e->observer = observer;
  e->observerContext = context;
}

Status videoFramePlanes(VideoEncoder* e, std::int16_t f, std::uint8_t** y, std::uint8_t** cb,
                        std::uint8_t** cr) {
  *y = *cb = *cr = nullptr;
  if (!e) return kStatusMissingReader;
  if (e->workers) queueReadyJobs(e);
  if (e->failure != kOk) return e->failure;
  if (e->leftoversDone) return kStatusStageOrder;
  if (!e->workers || f != e->nextFrame || e->inPlaceCount == kFramesInPlace) return kOk;
  e->framesStarted = 1;
  const char letter = e->pattern[f % e->patternLength];
  PictureStore* s = takeStore(e, f, letter);
  if (!s) return fail(e, kStatusNoMemory);
  if (const Status st = prepareStorePlanes(s)) {
    dropStore(s);
    return fail(e, st);
  }
  if (e->inPlaceCount == 0) e->inPlaceFirst = f;
  e->inPlace[e->inPlaceCount++] = s;
  e->nextFrame = static_cast<std::int16_t>(f + 1);
  *y = s->sourceY;
  *cb = s->sourceCb;
  *cr = s->sourceCr;
  return kOk;
}

// Strips of a few row pairs: short enough that the caller's thread, once it finds none left,
// waits only briefly for those the helpers have in hand.
constexpr int kMaxConversionStrips = 256;

Status convertFrameRows(VideoEncoder* e, const std::uint8_t* headerBlock, std::size_t headerBytes,
                        const std::uint8_t* pixels, std::size_t pixelBytes, std::int16_t width,
                        std::int16_t height, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr) {
  if (!e || !e->workers)
    return convertBitmapRowsToPlanes(headerBlock, headerBytes, pixels, pixelBytes, width, height,
                                     y, cb, cr);
  return convertBitmapRowsToPlanes(headerBlock, headerBytes, pixels, pixelBytes, width, height, y,
                                   cb, cr, runStrips, e->stripRunner, kMaxConversionStrips);
}

Status encodeVideoFrame(VideoEncoder* e, std::int16_t f, const std::uint8_t* y,
                        const std::uint8_t* cb, const std::uint8_t* cr) {
  if (!e || !y || !cb || !cr) return kStatusMissingReader;
  if (e->workers) queueReadyJobs(e);
  if (e->failure != kOk) return e->failure;
  if (e->leftoversDone || f < 0) return kStatusStageOrder;
  e->framesStarted = 1;
  const int n = e->patternLength;
  const char letter = e->pattern[f % n];
  if (letter == 'b' && e->workers) {
    // Straight into the store it will be coded from: no copy held between, and the stores are
    // reused, where held copies would be fresh memory for every B frame.
    if (e->heldStoreCount == kMaxPatternLength) return fail(e, kStatusNoFreeFrameStore);
    PictureStore* s = nullptr;
    if (const Status st = storeForFrame(e, f, letter, y, cb, cr, &s)) return fail(e, st);
    e->heldStores[e->heldStoreCount++] = s;
    return kOk;
  }
  if (letter == 'b')
    return fail(e, holdPicture(&e->heldPictures, f, y, cb, cr, e->codedWidth, e->codedHeight));

  if (e->workers) {
    PictureStore* s = nullptr;
    if (const Status st = storeForFrame(e, f, letter, y, cb, cr, &s)) return fail(e, st);
    ScheduleEntry* entry = (f != e->firstFrame && f % n == 0) ? &e->schedule[n] : &e->schedule[f % n];
    entry->store = s;
    if (f == e->firstFrame)
      writeSequenceHeader(e->writer, e->width, e->height, 1, e->rateCode, -1);
    if (const Status st = queueAnchor(e, entry)) return fail(e, st);
    if (entry == &e->schedule[n]) e->schedule[0].store = s;
    return fail(e, e->failure != kOk ? e->failure : e->writer->status());
  }

  PictureStore* s = acquireStore(e->stores, f, letter);
  if (!s) return fail(e, kStatusNoFreeFrameStore);
  ScheduleEntry* entry = (f != e->firstFrame && f % n == 0) ? &e->schedule[n] : &e->schedule[f % n];
  entry->store = s;
  if (const Status st = prepareStorePlanes(s)) return fail(e, st);
  copyIntoStore(s, y, cb, cr);
  if (f == e->firstFrame)
    writeSequenceHeader(e->writer, e->width, e->height, 1, e->rateCode, -1);
  if (const Status st = codeAnchor(e, entry)) return fail(e, st);
  if (entry == &e->schedule[n]) e->schedule[0].store = s;
  return fail(e, e->writer->status());
}

Status takePictureLog(VideoEncoder* e, PictureLogEntry** log, std::int32_t* entryCount) {
  *log = nullptr;
  *entryCount = 0;
  if (!e || e->logTaken) return e ? e->failure : kStatusMissingReader;
  const Status st = codeLeftovers(e);
  *log = e->pictureLog;
  *entryCount = e->logCount;
  e->pictureLog = nullptr;
  e->logTaken = 1;
  return st;
}

Status closeVideoEncoder(VideoEncoder* e) {
  if (!e) return kStatusMissingReader;
  codeLeftovers(e);
  if (e->failure == kOk) writeSequenceEnd(e->writer);
  const Status sticky = e->writer->status();
  const Status closed = static_cast<Status>(e->writer->close());
  e->writer = nullptr;
  const Status result = e->failure != kOk ? e->failure : (sticky != kOk ? sticky : closed);
  destroyEncoder(e);
  return result;
}

}  // namespace mpeg1::videoenc
