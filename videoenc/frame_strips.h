// A frame's conversion shared, strip by strip, between the caller's thread and the encoder's
// workers. The caller's thread, which every frame passes through, is the one that must not wait:
// it claims strips of rows from a shared count and converts them itself, while helpers on the
// workers claim from the same count once they get to it. It waits at the end only for the strips
// a helper has in hand, a few microseconds each, never for a helper still to be woken, and it
// queues one helper a frame (each helper that starts queues the next while strips are left).
//
// Every call on the pool takes its lock, which the workers take for every job they start and
// finish: the caller's thread makes as few as it can. A helper is not waited for once its frame
// is done; one that starts late finds the strips of whatever frame is being converted then (a
// claim is for the frame whose count it took), or none. Its record is taken back or seen finished
// only when it is queued again, two frames later, by whoever queues it then.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

namespace mpeg1::videoenc {

struct StripRunner;

struct StripHelper {
  platform::WorkerJob work;  // first: the helper is found from it
  StripRunner* runner;
  int set, index;
  // Queued since it was last taken back or seen finished. Written and read only by whoever holds
  // the helper before it in its set (the caller's thread for the first): that one queues it.
  std::uint8_t queued;
};

inline constexpr int kMaxStripHelpers = 6;
// Strips of a frame at most (the claim word holds the count in 16 bits).
inline constexpr int kMaxStrips = 4096;

struct StripRunner {
  platform::WorkerPool* pool;
  int helpers;
  std::int32_t frames;  // frames converted; frame f's helpers are set f % 2
  // The frame being converted, for the strips claimed of it: set before its count is published,
  // and not changed again until every strip of it is done.
  void (*body)(void* context, int strip);
  void* context;
  // Apart, as every thread converting writes both. The claim word is the frame's strip count
  // (high 16 bits) and its next strip (low 16 bits).
  char apart0[64];
  std::atomic<std::uint32_t> claim;
  char apart1[64];
  std::atomic<int> stripsDone;
  char apart2[64];
  StripHelper helper[2][kMaxStripHelpers];
};

// A runner for the pool's workers, with up to `helpers` of them (at most kMaxStripHelpers) beside
// the caller's thread. It is to outlive the pool's threads: a helper left queued runs, finding no
// strip, when the pool is stopped.
void initStripRunner(StripRunner* runner, platform::WorkerPool* pool, int helpers);

// body(context, strip) once for each strip 0 .. strips - 1 (at most kMaxStrips), on the caller's
// thread and on the helpers, returning once every strip is done (a BandRunner whose context is
// the StripRunner). Calls for one runner come from one thread at a time.
void runStrips(void* runner, int strips, void (*body)(void* context, int strip), void* context);

}  // namespace mpeg1::videoenc
