// The macroblock decisions of a picture (motion search and mode), made ahead of its coding and,
// with worker threads, for several rows at once, with the same result as one thread.
//
// Each macroblock's decision depends on the pixels and on a small state carried from the
// macroblock before it in raster order (the vector its search starts from, and for B pictures
// what a skip would repeat), across the ends of rows too. A row can therefore only be decided
// exactly once the row above it is. The rows below the first are decided speculatively on the
// workers, each from a guessed state; the picture's own thread then takes the rows in order and
// checks, macroblock by macroblock, the state it really enters each with against the one the
// speculation assumed: where they differ it decides that macroblock again from the true state,
// and from the first macroblock where they agree the rest of the row stands as speculated (a
// decision depends only on its state and the pixels, so the same state gives the same decision
// from there on). A row no worker has started yet is taken back and decided on the picture's
// thread directly.
//
// A decider D provides:
//   D::State   copyable, with ==; D::initial() the state before the first macroblock;
//   D::Choice  what the coder needs of one macroblock;
//   Choice D::decide(State& s, int row, int column) const: the decision at (row, column) from s,
//              s advanced past it; callable from several threads at once.
#pragma once

#include <cstddef>
#include <type_traits>

#include "common/memory.h"
#include "common/status.h"
#include "platform/platform.h"

namespace mpeg1::videoenc {


// Counts of the speculation's outcome, for the benchmarks and the tests.
struct RowDecisionCounts {
  long rowsSpeculated;   // decided on a worker from a guess
  long rowsTakenBack;    // decided on the picture's thread, exactly, no worker had started them
  long redecided;        // macroblocks decided again because the guess was wrong
};
RowDecisionCounts rowDecisionCounts();
void countRowDecisions(long speculated, long takenBack, long redecided);

template <class D>
class RowDecisions {
 public:
  using State = typename D::State;
  using Choice = typename D::Choice;
  static_assert(std::is_trivially_copyable_v<State> && std::is_trivially_copyable_v<Choice>,
                "the records live in a plain block");

  RowDecisions(const D& decider, int rows, int columns)
      : d_(decider), rows_(rows), columns_(columns), state_(D::initial()) {}
  RowDecisions(const RowDecisions&) = delete;
  RowDecisions& operator=(const RowDecisions&) = delete;
  ~RowDecisions() {
    finish();
    memFree(block_);
  }

  // Starts the speculative rows on `pool` (none, or a picture of one row: every decision is
  // made on the caller's thread as it is asked for): ahead of the jobs waiting there when
  // `urgent`, else behind them, so that they use workers nothing else needs. 5000 when the
  // records cannot be had.
  Status start(platform::WorkerPool* pool, bool urgent = true) {
    if (!pool || rows_ < 2 || platform::workerPoolSize(pool) < 2) return kOk;
    const std::size_t mbs = static_cast<std::size_t>(rows_) * columns_;
    const std::size_t choiceBytes = align(mbs * sizeof(Choice));
    const std::size_t stateBytes = align(static_cast<std::size_t>(rows_) * (columns_ + 1) * sizeof(State));
    block_ = memAlloc(choiceBytes + stateBytes + static_cast<std::size_t>(rows_) * sizeof(RowJob));
    if (!block_) return kStatusNoMemory;
    auto* bytes = static_cast<unsigned char*>(block_);
    choices_ = reinterpret_cast<Choice*>(bytes);
    states_ = reinterpret_cast<State*>(bytes + choiceBytes);
    jobs_ = reinterpret_cast<RowJob*>(bytes + choiceBytes + stateBytes);
    pool_ = pool;
    for (int r = 1; r < rows_; ++r) {
      jobs_[r].work = platform::WorkerJob{runRow, nullptr, 0, nullptr};
      jobs_[r].owner = this;
      jobs_[r].row = r;
    }
    // First row first either way.
    if (urgent) {
      for (int r = rows_ - 1; r >= 1; --r) platform::workerPoolSubmitFirst(pool_, &jobs_[r].work);
    } else {
      for (int r = 1; r < rows_; ++r) platform::workerPoolSubmitIdle(pool_, &jobs_[r].work);
    }
    return kOk;
  }

  // The decision at (row, column); asked for in raster order, each once.
  const Choice& at(int row, int column) {
    if (!pool_) {
      live_ = d_.decide(state_, row, column);
      return live_;
    }
    if (column == 0) settleRow(row);
    return choices_[static_cast<std::size_t>(row) * columns_ + column];
  }

  // Every row job taken back or finished: nothing refers to this record any more.
  void finish() {
    if (!pool_) return;
    for (int r = 1; r < rows_; ++r)
      if (!platform::workerPoolRevoke(pool_, &jobs_[r].work))
        platform::workerPoolWaitFor(pool_, &jobs_[r].work);
    countRowDecisions(speculated_, takenBack_, redecided_);
    pool_ = nullptr;
  }

 private:
  struct RowJob {
    platform::WorkerJob work;  // first: the record is found from it
    RowDecisions* owner;
    int row;
  };

  // Macroblocks at the end of the row above that a speculative row is decided from before its
  // own first one, so that its guessed state has had time to meet the true one: measured on
  // moving scenes, a quarter of a row (at most eight) halves the macroblocks decided again, for
  // a few more decided ahead.
  int leadIn() const {
    const int n = columns_ / 4;
    return n < 2 ? 2 : (n > 8 ? 8 : n);
  }

  static std::size_t align(std::size_t n) { return (n + 15) / 16 * 16; }

  Choice* rowChoices(int r) { return choices_ + static_cast<std::size_t>(r) * columns_; }
  State* rowStates(int r) { return states_ + static_cast<std::size_t>(r) * (columns_ + 1); }

  static void runRow(platform::WorkerJob* work) {
    auto* job = reinterpret_cast<RowJob*>(work);
    job->owner->speculate(job->row);
  }

  // Row r from a guess: the initial state carried through the last macroblocks of the row above.
  void speculate(int r) {
    State s = D::initial();
    const int from = columns_ > leadIn() ? columns_ - leadIn() : 0;
    for (int c = from; c < columns_; ++c) d_.decide(s, r - 1, c);
    Choice* choices = rowChoices(r);
    State* states = rowStates(r);
    for (int c = 0; c < columns_; ++c) {
      states[c] = s;
      choices[c] = d_.decide(s, r, c);
    }
    states[columns_] = s;
  }

  // Makes row r's decisions those of one thread; state_ holds the state it is entered with.
  void settleRow(int r) {
    Choice* choices = rowChoices(r);
    if (r > 0 && !platform::workerPoolRevoke(pool_, &jobs_[r].work)) {
      platform::workerPoolWaitFor(pool_, &jobs_[r].work);
      ++speculated_;
      const State* states = rowStates(r);
      for (int c = 0; c < columns_; ++c) {
        if (state_ == states[c]) {
          state_ = states[columns_];
          return;
        }
        choices[c] = d_.decide(state_, r, c);
        ++redecided_;
      }
      return;
    }
    if (r > 0) ++takenBack_;
    for (int c = 0; c < columns_; ++c) choices[c] = d_.decide(state_, r, c);
  }

  const D& d_;
  const int rows_, columns_;
  State state_;
  Choice live_{};
  void* block_ = nullptr;
  Choice* choices_ = nullptr;
  State* states_ = nullptr;
  RowJob* jobs_ = nullptr;
  platform::WorkerPool* pool_ = nullptr;
  long speculated_ = 0, takenBack_ = 0, redecided_ = 0;
};

}  // namespace mpeg1::videoenc
