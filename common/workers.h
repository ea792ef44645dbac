// The module's worker threads: a pool from the platform layer in a block from the memory
// helpers, so that a pool that cannot be had is "no memory" (5000) like any other allocation.
#pragma once

#include "common/status.h"
#include "platform/platform.h"

namespace mpeg1 {

// The workers a `Threads` setting asks for: 0 (or less) one per processor this process may run
// on, else the value, at most platform::kMaxWorkers.
int workersForSetting(int threads);

// Starts a pool of `workers` threads. 5000 when its block cannot be had or the system refuses a
// thread (nothing is left running or allocated then); *pool is none on a failure.
Status startWorkers(int workers, platform::WorkerPool** pool);
// Runs what is still queued, joins every thread and frees the block. None is allowed.
void stopWorkers(platform::WorkerPool* pool);

}  // namespace mpeg1
