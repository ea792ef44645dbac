#include "common/workers.h"

#include "common/memory.h"

namespace mpeg1 {

int workersForSetting(int threads) {
  const int n = threads > 0 ? threads : platform::processorCount();
  return n > platform::kMaxWorkers ? platform::kMaxWorkers : n;
}

Status startWorkers(int workers, platform::WorkerPool** pool) {
  *pool = nullptr;
  void* block = memAlloc(platform::workerPoolBytes(workers));
  if (!block) return kStatusNoMemory;
  platform::WorkerPool* p = platform::workerPoolStart(block, workers);
  if (!p) {
    memFree(block);
    return kStatusNoMemory;
  }
  *pool = p;
  return kOk;
}

void stopWorkers(platform::WorkerPool* pool) {
  if (!pool) return;
  platform::workerPoolJoin(pool);
  memFree(pool);  // the pool's record begins its block
}

}  // namespace mpeg1
