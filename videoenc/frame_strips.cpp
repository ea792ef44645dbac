#include "videoenc/frame_strips.h"

#if defined(__i386__) || defined(__x86_64__) || defined(_M_IX86) || defined(_M_X64)
#include <emmintrin.h>
#define M1_SPIN_PAUSE() _mm_pause()
#else
#define M1_SPIN_PAUSE() ((void)0)
#endif

namespace mpeg1::videoenc {
namespace {

// Claims the next strip of the frame being converted, or none when all of it is claimed. The
// word says which frame's count the claim is of: the frame whose word it changed, whose body
// and context stay put until the strip is done.
bool claimStrip(StripRunner* r, int* strip) {
  std::uint32_t word = r->claim.load(std::memory_order_acquire);
  for (;;) {
    const std::uint32_t next = word & 0xFFFF;
    if (next >= word >> 16) return false;
    if (r->claim.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel,
                                       std::memory_order_acquire)) {
      *strip = static_cast<int>(next);
      return true;
    }
  }
}

void convertClaimedStrips(StripRunner* r) {
  for (int strip = 0; claimStrip(r, &strip);) {
    r->body(r->context, strip);
    r->stripsDone.fetch_add(1, std::memory_order_release);
  }
}

// Strips not yet claimed of the frame being converted.
int stripsLeft(const StripRunner* r) {
  const std::uint32_t word = r->claim.load(std::memory_order_relaxed);
  return static_cast<int>(word >> 16) - static_cast<int>(word & 0xFFFF);
}

void runHelper(platform::WorkerJob* work);

// A helper's last use over: taken back if no worker has started it yet, else waited for (it has
// found no strip left, or is converting its last).
void retireHelper(StripRunner* r, StripHelper* h) {
  if (h->queued && !platform::workerPoolRevoke(r->pool, &h->work))
    platform::workerPoolWaitFor(r->pool, &h->work);
  h->queued = 0;
}

void queueHelper(StripRunner* r, StripHelper* h) {
  retireHelper(r, h);
  h->work = platform::WorkerJob{runHelper, nullptr, 0, nullptr};
  h->queued = 1;
  // Ahead of the pictures waiting: they wait for this frame anyway.
  platform::workerPoolSubmitFirst(r->pool, &h->work);
}

void runHelper(platform::WorkerJob* work) {
  auto* h = reinterpret_cast<StripHelper*>(work);
  StripRunner* const r = h->runner;
  // The next helper is queued here, by this one, rather than all of them by the caller's thread:
  // each call on the pool costs its caller some microseconds, and the caller's thread is the one
  // every frame waits for. Only while strips are left for it.
  const int next = h->index + 1;
  if (next < r->helpers && stripsLeft(r) > 2) queueHelper(r, &r->helper[h->set][next]);
  convertClaimedStrips(r);
}

}  // namespace

void initStripRunner(StripRunner* r, platform::WorkerPool* pool, int helpers) {
  r->pool = pool;
  r->helpers = helpers < 0 ? 0 : (helpers > kMaxStripHelpers ? kMaxStripHelpers : helpers);
  r->frames = 0;
  r->body = nullptr;
  r->context = nullptr;
  r->claim.store(0, std::memory_order_relaxed);
  r->stripsDone.store(0, std::memory_order_relaxed);
  for (int set = 0; set < 2; ++set) {
    for (int i = 0; i < kMaxStripHelpers; ++i) {
      StripHelper& h = r->helper[set][i];
      h.work = platform::WorkerJob{nullptr, nullptr, 0, nullptr};
      h.runner = r;
      h.set = set;
      h.index = i;
      h.queued = 0;
    }
  }
}

void runStrips(void* runner, int strips, void (*body)(void*, int), void* context) {
  auto* r = static_cast<StripRunner*>(runner);
  if (strips <= 0) return;
  if (strips > kMaxStrips) strips = kMaxStrips;
  // The set used two frames ago: its first helper has long finished, or still waits for a
  // worker. Retired before this frame's strips can be claimed, so that it is not waited for
  // while it converts them.
  StripHelper* const first = r->helpers > 0 && strips > 1 ? &r->helper[r->frames & 1][0] : nullptr;
  ++r->frames;
  if (first) retireHelper(r, first);
  // No strip of the last frame is claimed or in hand: nothing reads these now.
  r->body = body;
  r->context = context;
  r->stripsDone.store(0, std::memory_order_relaxed);
  r->claim.store(static_cast<std::uint32_t>(strips) << 16, std::memory_order_release);
  if (first) queueHelper(r, first);
  convertClaimedStrips(r);
  // The strips the helpers have in hand. A helper that lost its processor mid-strip gets the
  // chance to finish it from a thread that yields.
  for (int spins = 0; r->stripsDone.load(std::memory_order_acquire) < strips; ++spins) {
    if (spins < 4096)
      M1_SPIN_PAUSE();
    else
      platform::yieldProcessor();
  }
}

}  // namespace mpeg1::videoenc
