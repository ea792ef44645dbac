#include "videoenc/pair_bound.h"

#include <algorithm>

namespace mpeg1::videoenc {

void partSums(const std::uint8_t* area, std::int32_t stride, std::int16_t out[16]) {
  std::int32_t sums[16] = {};
  for (int y = 0; y < 16; ++y, area += stride)
    for (int x = 0; x < 16; ++x) sums[(y / 4) * 4 + x / 4] += area[x];
  for (int k = 0; k < 16; ++k) out[k] = static_cast<std::int16_t>(sums[k]);
}

bool PlaneParts::fill(const std::uint8_t* plane, std::int32_t stride, int top, int bottom,
                      int left, int right) {
  const int rows = bottom - top + 1, cols = right - left + 1;
  if (rows < 16 || cols < 16 || rows > kSide || cols > kSide) return false;
  top_ = top;
  left_ = left;
  std::int16_t across[kSide * kSide];  // sums of 4 pels along each row
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* p = plane + static_cast<std::intptr_t>(top + y) * stride + left;
    for (int x = 0; x + 4 <= cols; ++x)
      across[y * kSide + x] = static_cast<std::int16_t>(p[x] + p[x + 1] + p[x + 2] + p[x + 3]);
  }
  for (int y = 0; y + 4 <= rows; ++y)
    for (int x = 0; x + 4 <= cols; ++x) {
      const std::int16_t* c = across + y * kSide + x;
      sums_[y * kSide + x] = static_cast<std::int16_t>(c[0] + c[kSide] + c[2 * kSide] + c[3 * kSide]);
    }
  return true;
}

void PlaneParts::parts(int y, int x, std::int16_t out[16]) const {
  const int row = y - top_, column = x - left_;
  for (int i = 0; i < 4; ++i) {
    const std::int16_t* s = sums_ + (row + 4 * i) * kSide + column;
    for (int j = 0; j < 4; ++j) out[4 * i + j] = s[4 * j];
  }
}

void PlaneParts::partRanges(int top, int bottom, int left, int right, std::int16_t least[16],
                            std::int16_t largest[16]) const {
  // The parts' windows are one window moved by 4 rows and 4 columns at a time: first each row's
  // least and largest over the columns of every part column, then those over the rows.
  const int rows = bottom - top + 1 + 12;
  std::int16_t rowLeast[4][kSide], rowLargest[4][kSide];
  for (int r = 0; r < rows; ++r) {
    const std::int16_t* row = sums_ + (top - top_ + r) * kSide;
    for (int j = 0; j < 4; ++j) {
      std::int16_t lo = 16 * 255, hi = 0;
      for (int c = left - left_ + 4 * j; c <= right - left_ + 4 * j; ++c) {
        lo = std::min(lo, row[c]);
        hi = std::max(hi, row[c]);
      }
      rowLeast[j][r] = lo;
      rowLargest[j][r] = hi;
    }
  }
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      std::int16_t lo = 16 * 255, hi = 0;
      for (int r = 4 * i; r <= bottom - top + 4 * i; ++r) {
        lo = std::min(lo, rowLeast[j][r]);
        hi = std::max(hi, rowLargest[j][r]);
      }
      least[4 * i + j] = lo;
      largest[4 * i + j] = hi;
    }
}

PairBound::PairBound(const std::int16_t target[16]) {
  for (int k = 0; k < 16; ++k) {
    twiceTarget_[k] = static_cast<std::int16_t>(2 * target[k]);
    least_[k] = 16 * 255;
    largestAndRounding_[k] = 16;
  }
}

void PairBound::addBackward(const std::int16_t least[16], const std::int16_t largest[16]) {
  for (int k = 0; k < 16; ++k) {
    least_[k] = std::min(least_[k], least[k]);
    largestAndRounding_[k] = std::max(largestAndRounding_[k], static_cast<std::int16_t>(largest[k] + 16));
  }
}

std::int32_t PairBound::twiceLowerBound(const std::int16_t forward[16]) const {
  // Twice the prediction part's sum lies within [P + Q, P + Q + 16]: its distance from twice the
  // target's. At most one of the two is above 0, as the least sum is not above the largest.
  // Each term lies within -8,176..8,160, so sixteen-bit lanes hold it.
  std::int16_t terms[16];
  for (int k = 0; k < 16; ++k) {
    const auto below = static_cast<std::int16_t>(forward[k] + least_[k] - twiceTarget_[k]);
    const auto above = static_cast<std::int16_t>(twiceTarget_[k] - forward[k] - largestAndRounding_[k]);
    terms[k] = static_cast<std::int16_t>(std::max<std::int16_t>(below, 0) + std::max<std::int16_t>(above, 0));
  }
  std::int32_t twice = 0;
  for (int k = 0; k < 16; ++k) twice += terms[k];
  return twice;
}

}  // namespace mpeg1::videoenc
