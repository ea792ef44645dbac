#include "videoenc/row_decisions.h"

#include <atomic>

namespace mpeg1::videoenc {
namespace {
std::atomic<long> speculatedRows{0}, takenBackRows{0}, redecidedMacroblocks{0};
}  // namespace

RowDecisionCounts rowDecisionCounts() {
  return {speculatedRows.load(), takenBackRows.load(), redecidedMacroblocks.load()};
}

void countRowDecisions(long speculated, long takenBack, long redecided) {
  speculatedRows += speculated;
  takenBackRows += takenBack;
  redecidedMacroblocks += redecided;
}

}  // namespace mpeg1::videoenc
