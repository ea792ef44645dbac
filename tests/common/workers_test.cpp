// The worker pool: every job runs once, a wait covers what it promises, a join leaves nothing
// running, and a pool that cannot be had is 5000 with nothing left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "common/memory.h"
#include "common/workers.h"
#include "platform/fault_hook.h"

using namespace mpeg1;
using platform::WorkerJob;
using platform::WorkerPool;

namespace {

struct CountingJob {
  WorkerJob job;  // first, so the record is found from the job
  std::atomic<int>* runs;
  int index;
  std::vector<int>* order;  // written only by a pool of one worker
  int result;
};

void countRun(WorkerJob* j) {
  auto* c = reinterpret_cast<CountingJob*>(j);
  // Some work, so that jobs overlap on a pool of several workers.
  unsigned v = static_cast<unsigned>(c->index) + 1u;
  for (int i = 0; i < 20000; ++i) v = v * 1664525u + 1013904223u;
  c->result = static_cast<int>(v & 0xFFFF);
  if (c->order) c->order->push_back(c->index);
  c->runs->fetch_add(1);
}

int expectedResult(int index) {
  unsigned v = static_cast<unsigned>(index) + 1u;
  for (int i = 0; i < 20000; ++i) v = v * 1664525u + 1013904223u;
  return static_cast<int>(v & 0xFFFF);
}

}  // namespace

TEST(Workers, EveryJobRunsOnceForAnyPoolSize) {
  for (int workers : {1, 2, 3, 8}) {
    SCOPED_TRACE(workers);
    WorkerPool* pool = nullptr;
    ASSERT_EQ(startWorkers(workers, &pool), kOk);
    EXPECT_EQ(platform::workerPoolSize(pool), workers);
    std::atomic<int> runs{0};
    std::vector<CountingJob> jobs(50);
    for (int round = 0; round < 2; ++round) {  // the same records again after a wait
      for (int i = 0; i < 50; ++i) {
        jobs[i] = CountingJob{{countRun, nullptr, 0, nullptr}, &runs, i + round, nullptr, -1};
        platform::workerPoolSubmit(pool, &jobs[i].job);
      }
      platform::workerPoolWait(pool);
      EXPECT_EQ(runs.load(), 50 * (round + 1));
      for (int i = 0; i < 50; ++i) EXPECT_EQ(jobs[i].result, expectedResult(i + round)) << i;
    }
    stopWorkers(pool);
  }
}

TEST(Workers, WaitForOneJobSeesItsResultAndJoinRunsWhatIsQueued) {
  WorkerPool* pool = nullptr;
  ASSERT_EQ(startWorkers(2, &pool), kOk);
  std::atomic<int> runs{0};
  std::vector<CountingJob> jobs(30);
  for (int i = 0; i < 30; ++i) {
    jobs[i] = CountingJob{{countRun, nullptr, 0, nullptr}, &runs, i, nullptr, -1};
    platform::workerPoolSubmit(pool, &jobs[i].job);
  }
  platform::workerPoolWaitFor(pool, &jobs[5].job);
  EXPECT_EQ(jobs[5].result, expectedResult(5));
  stopWorkers(pool);  // without a wait: the join still runs every queued job
  EXPECT_EQ(runs.load(), 30);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(jobs[i].result, expectedResult(i)) << i;
}

TEST(Workers, OneWorkerRunsJobsInTheOrderQueued) {
  WorkerPool* pool = nullptr;
  ASSERT_EQ(startWorkers(1, &pool), kOk);
  std::atomic<int> runs{0};
  std::vector<int> order;
  std::vector<CountingJob> jobs(20);
  for (int i = 0; i < 20; ++i) {
    jobs[i] = CountingJob{{countRun, nullptr, 0, nullptr}, &runs, i, &order, -1};
    platform::workerPoolSubmit(pool, &jobs[i].job);
  }
  platform::workerPoolWait(pool);
  ASSERT_EQ(order.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
  stopWorkers(pool);
}

namespace {
struct GateJob {
  WorkerJob job;
  std::atomic<bool>* open;
};
void waitAtGate(WorkerJob* j) {
  auto* g = reinterpret_cast<GateJob*>(j);
  while (!g->open->load()) {
  }
}
}  // namespace

// What a picture's coder relies on for its rows: a job put first runs before those waiting, a
// job no worker has started can be taken back and never runs, and one that has started cannot.
TEST(Workers, AJobPutFirstRunsFirstAndOneNotStartedCanBeTakenBack) {
  WorkerPool* pool = nullptr;
  ASSERT_EQ(startWorkers(1, &pool), kOk);
  std::atomic<bool> open{false};
  GateJob gate{{waitAtGate, nullptr, 0, nullptr}, &open};
  platform::workerPoolSubmit(pool, &gate.job);  // keeps the one worker busy
  std::atomic<int> runs{0};
  std::vector<int> order;
  std::vector<CountingJob> jobs(5);
  for (int i = 0; i < 5; ++i) jobs[i] = CountingJob{{countRun, nullptr, 0, nullptr}, &runs, i, &order, -1};
  platform::workerPoolSubmit(pool, &jobs[0].job);
  platform::workerPoolSubmit(pool, &jobs[1].job);
  platform::workerPoolSubmitFirst(pool, &jobs[2].job);
  platform::workerPoolSubmitFirst(pool, &jobs[3].job);
  platform::workerPoolSubmit(pool, &jobs[4].job);
  EXPECT_TRUE(platform::workerPoolRevoke(pool, &jobs[1].job));  // from the middle
  EXPECT_TRUE(platform::workerPoolRevoke(pool, &jobs[4].job));  // the last
  EXPECT_FALSE(platform::workerPoolRevoke(pool, &jobs[4].job)); // once only
  platform::workerPoolWaitFor(pool, &jobs[4].job);              // returns: it will never run
  open = true;
  platform::workerPoolWait(pool);
  EXPECT_EQ(order, (std::vector<int>{3, 2, 0}));
  EXPECT_FALSE(platform::workerPoolRevoke(pool, &jobs[0].job));  // finished
  // The queue emptied by taking its only job back: a wait returns.
  open = false;
  platform::workerPoolSubmit(pool, &gate.job);
  platform::workerPoolSubmit(pool, &jobs[1].job);
  EXPECT_TRUE(platform::workerPoolRevoke(pool, &jobs[1].job));
  open = true;
  platform::workerPoolWait(pool);
  EXPECT_EQ(runs.load(), 3);
  stopWorkers(pool);
}

// Rows decided ahead take only workers nothing else needs: a job submitted to wait for an idle
// worker runs after every job submitted in turn, also those submitted after it, also after the
// last of those was taken back.
TEST(Workers, JobsForIdleWorkersRunAfterEveryJobSubmittedInTurn) {
  WorkerPool* pool = nullptr;
  ASSERT_EQ(startWorkers(1, &pool), kOk);
  std::atomic<bool> open{false};
  GateJob gate{{waitAtGate, nullptr, 0, nullptr}, &open};
  platform::workerPoolSubmit(pool, &gate.job);
  std::atomic<int> runs{0};
  std::vector<int> order;
  std::vector<CountingJob> jobs(6);
  for (int i = 0; i < 6; ++i) jobs[i] = CountingJob{{countRun, nullptr, 0, nullptr}, &runs, i, &order, -1};
  platform::workerPoolSubmitIdle(pool, &jobs[0].job);
  platform::workerPoolSubmit(pool, &jobs[1].job);
  platform::workerPoolSubmitIdle(pool, &jobs[2].job);
  platform::workerPoolSubmitFirst(pool, &jobs[3].job);
  platform::workerPoolSubmit(pool, &jobs[4].job);
  EXPECT_TRUE(platform::workerPoolRevoke(pool, &jobs[4].job));  // the last in turn
  platform::workerPoolSubmit(pool, &jobs[5].job);
  open = true;
  platform::workerPoolWait(pool);
  EXPECT_EQ(order, (std::vector<int>{3, 1, 5, 0, 2}));
  EXPECT_EQ(runs.load(), 5);
  stopWorkers(pool);
}

// The join of a picture waits for it or for the half-pel planes other pictures wait for,
// whichever finishes first: the wait returns when either has finished, the other still held.
TEST(Workers, AWaitForEitherOfTwoJobsReturnsWhenOneHasFinished) {
  WorkerPool* pool = nullptr;
  ASSERT_EQ(startWorkers(2, &pool), kOk);
  for (int first = 0; first < 2; ++first) {
    SCOPED_TRACE(first);
    std::atomic<bool> open[2] = {false, false};
    GateJob gates[2] = {{{waitAtGate, nullptr, 0, nullptr}, &open[0]}, {{waitAtGate, nullptr, 0, nullptr}, &open[1]}};
    for (GateJob& g : gates) platform::workerPoolSubmit(pool, &g.job);
    open[first] = true;
    platform::workerPoolWaitForEither(pool, &gates[0].job, &gates[1].job);
    platform::workerPoolWaitForEither(pool, &gates[1].job, &gates[0].job);  // either order
    EXPECT_FALSE(open[1 - first].load());  // the other is still running
    open[1 - first] = true;
    platform::workerPoolWait(pool);
  }
  // One of them never queued (taken back) counts as finished.
  std::atomic<bool> open{false};
  GateJob busy[2] = {{{waitAtGate, nullptr, 0, nullptr}, &open}, {{waitAtGate, nullptr, 0, nullptr}, &open}};
  for (GateJob& g : busy) platform::workerPoolSubmit(pool, &g.job);
  std::atomic<int> runs{0};
  CountingJob waiting{{countRun, nullptr, 0, nullptr}, &runs, 0, nullptr, -1};
  platform::workerPoolSubmit(pool, &waiting.job);
  EXPECT_TRUE(platform::workerPoolRevoke(pool, &waiting.job));
  platform::workerPoolWaitForEither(pool, &busy[0].job, &waiting.job);
  open = true;
  stopWorkers(pool);
  EXPECT_EQ(runs.load(), 0);
}

TEST(Workers, APoolThatCannotBeHadIs5000WithNothingLeftRunning) {
  struct Case {
    const char* what;
    bool noMemory;
    long failingStart;
  };
  const Case cases[] = {
      {"no block", true, 0}, {"first thread refused", false, 1}, {"fourth thread refused", false, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.noMemory) memFailAllocation(1);
    if (c.failingStart) platform::threadFailStart(c.failingStart);
    WorkerPool* pool = reinterpret_cast<WorkerPool*>(1);
    EXPECT_EQ(startWorkers(6, &pool), kStatusNoMemory);
    EXPECT_EQ(pool, nullptr);
    memFailAllocation(0);
    platform::threadFailStart(0);
  }
  stopWorkers(nullptr);  // allowed
}

TEST(Workers, SettingZeroMeansOnePerProcessor) {
  EXPECT_GE(platform::processorCount(), 1);
  EXPECT_EQ(workersForSetting(0), std::min(platform::processorCount(), platform::kMaxWorkers));
  EXPECT_EQ(workersForSetting(-3), workersForSetting(0));
  EXPECT_EQ(workersForSetting(1), 1);
  EXPECT_EQ(workersForSetting(5), 5);
  EXPECT_EQ(workersForSetting(1000), platform::kMaxWorkers);
}
