// The worker pool of platform.h, written once over the system's threads (thread_primitives.h).
#include <cstddef>
#include <new>

#include "platform/fault_hook.h"
#include "platform/platform.h"
#include "platform/thread_primitives.h"

namespace mpeg1::platform {

using threads::LockSpace;
using threads::SignalSpace;
using threads::ThreadId;

namespace {
constexpr int kQueued = 1, kRunning = 2, kFinished = 3;

// A thread waiting for a job, linked into the job's list from the waiting thread's stack: the
// worker that finishes the job (or the caller that takes it back) wakes that thread alone, where
// one signal for every job would wake every waiter at each of the many short jobs (rows of
// macroblocks) for nothing.
struct Waiting {
  SignalSpace* signal;
  Waiting* next;
  int woken;
};

// Under the pool's lock.
void wakeWaiting(WorkerJob* job) {
  for (auto* w = static_cast<Waiting*>(job->waiting); w; w = w->next) {
    w->woken = 1;
    threads::signalOne(w->signal);
  }
  job->waiting = nullptr;
}

void startWaiting(WorkerJob* job, Waiting* w, SignalSpace* signal) {
  w->signal = signal;
  w->woken = 0;
  w->next = static_cast<Waiting*>(job->waiting);
  job->waiting = w;
}

// Takes a record not woken out of the job's list again, before its stack goes away.
void stopWaiting(WorkerJob* job, Waiting* w) {
  if (w->woken) return;
  for (auto** link = reinterpret_cast<Waiting**>(&job->waiting); *link; link = &(*link)->next) {
    if (*link != w) continue;
    *link = w->next;
    return;
  }
}

bool pending(const WorkerJob* j) { return j->state == kQueued || j->state == kRunning; }
}  // namespace

struct WorkerPool {
  LockSpace lock;
  SignalSpace workAvailable;  // a job was queued, or the pool is stopping
  SignalSpace jobFinished;    // the queue ran empty with no job running: workerPoolWait
  // One queue: the jobs submitted to run in turn first, up to lastInTurn, then those that only
  // take idle workers (workerPoolSubmitIdle).
  WorkerJob* head;
  WorkerJob* tail;
  WorkerJob* lastInTurn;
  int running;    // jobs being run now
  int stopping;   // set by workerPoolJoin: workers leave once the queue is empty
  int workers;
  ThreadId threads[1];  // `workers` of them
};

namespace {

void workerBody(void* context) {
  auto* pool = static_cast<WorkerPool*>(context);
  threads::lockEnter(&pool->lock);
  for (;;) {
    while (!pool->head && !pool->stopping) threads::signalWait(&pool->workAvailable, &pool->lock);
    WorkerJob* job = pool->head;
    if (!job) break;  // stopping, and nothing left to run
    pool->head = job->next;
    if (!pool->head) pool->tail = nullptr;
    if (pool->lastInTurn == job) pool->lastInTurn = nullptr;
    job->state = kRunning;
    ++pool->running;
    threads::lockLeave(&pool->lock);
    job->run(job);
    threads::lockEnter(&pool->lock);
    job->state = kFinished;
    --pool->running;
    wakeWaiting(job);
    if (!pool->head && pool->running == 0) threads::signalAll(&pool->jobFinished);
  }
  threads::lockLeave(&pool->lock);
}

int limitWorkers(int workers) {
  return workers < 1 ? 1 : (workers > kMaxWorkers ? kMaxWorkers : workers);
}

void stopAndJoin(WorkerPool* pool, int started) {
  threads::lockEnter(&pool->lock);
  pool->stopping = 1;
  threads::signalAll(&pool->workAvailable);
  threads::lockLeave(&pool->lock);
  for (int i = 0; i < started; ++i) threads::threadJoin(pool->threads[i]);
  threads::signalDestroy(&pool->jobFinished);
  threads::signalDestroy(&pool->workAvailable);
  threads::lockDestroy(&pool->lock);
  pool->~WorkerPool();
}

}  // namespace

void yieldProcessor() { threads::yieldProcessor(); }

int processorCount() {
  const int n = threads::onlineProcessors();
  return n < 1 ? 1 : n;
}

std::size_t workerPoolBytes(int workers) {
  // The record is built whole (with its tail padding) before the threads fill their slots.
  const std::size_t bytes =
      offsetof(WorkerPool, threads) + sizeof(ThreadId) * static_cast<std::size_t>(limitWorkers(workers));
  return bytes < sizeof(WorkerPool) ? sizeof(WorkerPool) : bytes;
}

WorkerPool* workerPoolStart(void* block, int workers) {
  if (!block) return nullptr;
  auto* pool = new (block) WorkerPool();
  pool->workers = limitWorkers(workers);
  threads::lockInit(&pool->lock);
  threads::signalInit(&pool->workAvailable);
  threads::signalInit(&pool->jobFinished);
  for (int i = 0; i < pool->workers; ++i) {
    if (threadStartShouldFail() || !threads::threadStart(&pool->threads[i], workerBody, pool)) {
      stopAndJoin(pool, i);
      return nullptr;
    }
  }
  return pool;
}

int workerPoolSize(const WorkerPool* pool) { return pool ? pool->workers : 0; }

void workerPoolSubmit(WorkerPool* pool, WorkerJob* job) {
  threads::lockEnter(&pool->lock);
  job->state = kQueued;
  job->waiting = nullptr;
  WorkerJob*& link = pool->lastInTurn ? pool->lastInTurn->next : pool->head;
  job->next = link;
  link = job;
  if (!job->next) pool->tail = job;
  pool->lastInTurn = job;
  threads::signalOne(&pool->workAvailable);  // one job: one worker to take it
  threads::lockLeave(&pool->lock);
}

void workerPoolSubmitIdle(WorkerPool* pool, WorkerJob* job) {
  threads::lockEnter(&pool->lock);
  job->next = nullptr;
  job->state = kQueued;
  job->waiting = nullptr;
  if (pool->tail)
    pool->tail->next = job;
  else
    pool->head = job;
  pool->tail = job;
  threads::signalOne(&pool->workAvailable);
  threads::lockLeave(&pool->lock);
}

void workerPoolSubmitFirst(WorkerPool* pool, WorkerJob* job) {
  threads::lockEnter(&pool->lock);
  job->state = kQueued;
  job->waiting = nullptr;
  job->next = pool->head;
  pool->head = job;
  if (!pool->tail) pool->tail = job;
  if (!pool->lastInTurn) pool->lastInTurn = job;
  threads::signalOne(&pool->workAvailable);
  threads::lockLeave(&pool->lock);
}

bool workerPoolRevoke(WorkerPool* pool, WorkerJob* job) {
  threads::lockEnter(&pool->lock);
  bool taken = false;
  if (job->state == kQueued) {
    WorkerJob* before = nullptr;
    for (WorkerJob* j = pool->head; j; before = j, j = j->next) {
      if (j != job) continue;
      (before ? before->next : pool->head) = j->next;
      if (pool->tail == j) pool->tail = before;
      if (pool->lastInTurn == j) pool->lastInTurn = before;
      break;
    }
    job->next = nullptr;
    job->state = 0;
    taken = true;
    wakeWaiting(job);  // taken back counts as finished
    if (!pool->head && pool->running == 0) threads::signalAll(&pool->jobFinished);
  }
  threads::lockLeave(&pool->lock);
  return taken;
}

void workerPoolWaitFor(WorkerPool* pool, WorkerJob* job) {
  threads::lockEnter(&pool->lock);
  if (pending(job)) {
    SignalSpace signal;
    threads::signalInit(&signal);
    Waiting w;
    startWaiting(job, &w, &signal);
    while (!w.woken && pending(job)) threads::signalWait(&signal, &pool->lock);
    stopWaiting(job, &w);
    threads::signalDestroy(&signal);
  }
  threads::lockLeave(&pool->lock);
}

void workerPoolWaitForEither(WorkerPool* pool, WorkerJob* a, WorkerJob* b) {
  threads::lockEnter(&pool->lock);
  if (pending(a) && pending(b)) {
    SignalSpace signal;
    threads::signalInit(&signal);
    Waiting wa, wb;
    startWaiting(a, &wa, &signal);
    startWaiting(b, &wb, &signal);
    while (!wa.woken && !wb.woken && pending(a) && pending(b))
      threads::signalWait(&signal, &pool->lock);
    stopWaiting(a, &wa);
    stopWaiting(b, &wb);
    threads::signalDestroy(&signal);
  }
  threads::lockLeave(&pool->lock);
}

void workerPoolWait(WorkerPool* pool) {
  threads::lockEnter(&pool->lock);
  while (pool->head || pool->running > 0) threads::signalWait(&pool->jobFinished, &pool->lock);
  threads::lockLeave(&pool->lock);
}

void workerPoolJoin(WorkerPool* pool) {
  if (!pool) return;
  stopAndJoin(pool, pool->workers);
}

}  // namespace mpeg1::platform
