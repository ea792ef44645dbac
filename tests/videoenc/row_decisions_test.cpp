// Rows of a picture decided ahead on worker threads from guessed states: the same decisions as
// one thread makes in order, whether the guesses are right, never right or right from some
// macroblock on, and whether the workers or the picture's own thread get to a row first.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "common/workers.h"
#include "videoenc/row_decisions.h"

namespace mpeg1::videoenc {
namespace {

// A chain whose state a "reset" pel forgets (the chains from any two states meet there) and
// every other pel mixes in (they stay apart).
struct ChainDecider {
  const std::vector<int>* pels;
  int columns;
  // Held at the first macroblock on the picture's thread until every other row has been
  // decided on the workers, so that all of them are decided from guesses. A speculative row
  // decides the last macroblock twice: the lead-in's, from the row above, and its own.
  std::thread::id pictureThread;
  std::atomic<int>* lastColumnsOnWorkers;
  int waitFor;

  struct State {
    std::uint32_t v;
    bool operator==(const State&) const = default;
  };
  struct Choice {
    std::uint32_t value;
  };
  static State initial() { return {7}; }
  Choice decide(State& s, int r, int c) const {
    const bool onPictureThread = std::this_thread::get_id() == pictureThread;
    if (waitFor > 0 && r == 0 && c == 0 && onPictureThread)
      while (lastColumnsOnWorkers->load() < waitFor) std::this_thread::yield();
    if (c == columns - 1 && !onPictureThread) lastColumnsOnWorkers->fetch_add(1);
    const int p = (*pels)[static_cast<std::size_t>(r) * columns + c];
    s.v = p == 0 ? 0u : s.v * 2654435761u + static_cast<std::uint32_t>(p);
    return {s.v ^ static_cast<std::uint32_t>(r * 131 + c)};
  }
};

std::vector<std::uint32_t> decideAll(const ChainDecider& d, int rows, int columns,
                                     platform::WorkerPool* pool, bool urgent = true) {
  RowDecisions<ChainDecider> decisions(d, rows, columns);
  EXPECT_EQ(decisions.start(pool, urgent), kOk);
  std::vector<std::uint32_t> out;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) out.push_back(decisions.at(r, c).value);
  return out;
}

TEST(RowDecisions, WorkersGiveTheDecisionsOfOneThread) {
  struct Case {
    const char* name;
    int resetEvery;  // 0: never (the guesses never meet the truth), 1: every pel
    bool holdFirstRow;
  };
  const Case cases[] = {{"guesses never right", 0, true},  {"right at once", 1, true},
                        {"right from a reset on", 7, true}, {"never right, racing", 0, false},
                        {"resets, racing", 5, false}};
  struct Size {
    int rows, columns;
  };
  const Size sizes[] = {{1, 5}, {2, 1}, {3, 2}, {12, 9}, {16, 45}};
  for (const Case& k : cases) {
    for (const Size& z : sizes) {
      SCOPED_TRACE(std::string(k.name) + " " + std::to_string(z.rows) + "x" + std::to_string(z.columns));
      std::vector<int> pels(static_cast<std::size_t>(z.rows) * z.columns);
      std::uint32_t seed = 12345;
      for (std::size_t i = 0; i < pels.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        const int p = 1 + static_cast<int>((seed >> 16) % 250);
        pels[i] = k.resetEvery > 0 && (seed >> 8) % k.resetEvery == 0 ? 0 : p;
      }
      std::atomic<int> started{0};
      ChainDecider d{&pels, z.columns, std::this_thread::get_id(), &started, 0};
      const std::vector<std::uint32_t> one = decideAll(d, z.rows, z.columns, nullptr);
      for (const int workers : {2, 3, 8, 16}) {
        for (const bool urgent : {true, false}) {  // rows ahead of or behind waiting jobs
          SCOPED_TRACE(std::to_string(workers) + (urgent ? " workers, rows first" : " workers, rows last"));
          platform::WorkerPool* pool = nullptr;
          ASSERT_EQ(startWorkers(workers, &pool), kOk);
          started = 0;
          d.waitFor = k.holdFirstRow ? 2 * (z.rows - 1) : 0;
          const RowDecisionCounts before = rowDecisionCounts();
          EXPECT_EQ(decideAll(d, z.rows, z.columns, pool, urgent), one);
          const RowDecisionCounts after = rowDecisionCounts();
          stopWorkers(pool);
          const long speculated = after.rowsSpeculated - before.rowsSpeculated;
          const long redecided = after.redecided - before.redecided;
          EXPECT_EQ(speculated + after.rowsTakenBack - before.rowsTakenBack, z.rows > 1 ? z.rows - 1 : 0);
          if (d.waitFor > 0) {
            EXPECT_EQ(speculated, z.rows - 1);
            if (k.resetEvery == 1) {
              EXPECT_EQ(redecided, 0);
            }
            // Narrower rows are led into from their row above's start, where the first guess is
            // the truth.
            if (k.resetEvery == 0 && z.columns >= 3) {
              EXPECT_EQ(redecided, static_cast<long>(z.rows - 1) * z.columns);
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace mpeg1::videoenc
