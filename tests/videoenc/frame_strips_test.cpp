// Strips of a frame shared between the caller's thread and helpers on a pool: every strip of every
// frame runs once, with that frame's body and context, and is done when the call returns, while
// helpers queued for earlier frames start late and the workers have other jobs to run.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <vector>

#include "common/workers.h"
#include "videoenc/frame_strips.h"

namespace mpeg1::videoenc {
namespace {

struct Frame {
  int number;
  std::vector<int> runs;  // each strip's count of runs, written by whoever claimed it
};

void countRun(void* context, int strip) {
  auto* f = static_cast<Frame*>(context);
  ++f->runs[static_cast<std::size_t>(strip)];
}

void countRunOfOther(void* context, int strip) {
  auto* f = static_cast<Frame*>(context);
  f->runs[static_cast<std::size_t>(strip)] += 1000;  // a body of another frame: caught below
}

// Jobs that keep the workers busy for a while, so that helpers wait in the queue behind the
// running ones and start when their frame is long done.
struct BusyJob {
  platform::WorkerJob work;
  std::atomic<int>* sink;
  int spins;
};

void runBusy(platform::WorkerJob* work) {
  auto* j = reinterpret_cast<BusyJob*>(work);
  unsigned v = 0;
  for (int i = 0; i < j->spins; ++i) v += static_cast<unsigned>(i) ^ (v >> 3);
  j->sink->fetch_add(static_cast<int>(v & 0xFFFF), std::memory_order_relaxed);
}

TEST(FrameStrips, EveryStripOfEveryFrameRunsOnceWithItsOwnBody) {
  for (int workers : {1, 2, 5}) {
    for (int helpers : {0, 1, kMaxStripHelpers}) {
      platform::WorkerPool* pool = nullptr;
      ASSERT_EQ(startWorkers(workers, &pool), kOk);
      StripRunner runner;
      initStripRunner(&runner, pool, helpers);
      std::mt19937 rng(static_cast<unsigned>(workers * 10 + helpers));
      std::atomic<int> sink{0};
      std::vector<BusyJob> busy(64);
      for (int n = 0; n < 400; ++n) {
        // Now and then the workers get long jobs ahead of the helpers queued after them.
        if (n % 50 == 0) {
          platform::workerPoolWait(pool);
          for (BusyJob& j : busy) {
            j = BusyJob{platform::WorkerJob{runBusy, nullptr, 0, nullptr}, &sink,
                        static_cast<int>(rng() % 20000)};
            platform::workerPoolSubmit(pool, &j.work);
          }
        }
        // One strip, a few, many, and now and then more than a frame may have.
        const int pick = static_cast<int>(rng() % 8);
        const int strips = pick == 0 ? 1 : (pick == 7 ? kMaxStrips + 5 : static_cast<int>(rng() % 300) + 2);
        const int expected = strips > kMaxStrips ? kMaxStrips : strips;
        Frame frame{n, std::vector<int>(static_cast<std::size_t>(expected), 0)};
        Frame other{-1, std::vector<int>(static_cast<std::size_t>(expected), 0)};
        runStrips(&runner, strips, n % 3 == 2 ? countRunOfOther : countRun, n % 3 == 2 ? &other : &frame);
        const std::vector<int> once(static_cast<std::size_t>(expected), 1);
        const std::vector<int> none(static_cast<std::size_t>(expected), 0);
        const std::vector<int> other1000(static_cast<std::size_t>(expected), 1000);
        if (n % 3 == 2) {
          ASSERT_EQ(other.runs, other1000) << "frame " << n << ", " << strips << " strips";
          ASSERT_EQ(frame.runs, none);
        } else {
          ASSERT_EQ(frame.runs, once) << "frame " << n << ", " << strips << " strips, " << workers
                                      << " workers, " << helpers << " helpers";
        }
      }
      // The helpers left queued run, finding no strip, before the threads are joined; the runner
      // is still there for them.
      stopWorkers(pool);
    }
  }
}

}  // namespace
}  // namespace mpeg1::videoenc
