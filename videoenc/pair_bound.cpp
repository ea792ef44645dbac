#include "videoenc/pair_bound.h"

namespace mpeg1::videoenc {

void partSums(const std::uint8_t* area, std::int32_t stride, std::int32_t out[16]) {
  for (int k = 0; k < 16; ++k) out[k] = 0;
  for (int y = 0; y < 16; ++y, area += stride)
    for (int x = 0; x < 16; ++x) out[(y / 4) * 4 + x / 4] += area[x];
}

bool PlaneParts::fill(const std::uint8_t* plane, std::int32_t stride, int top, int bottom,
                      int left, int right) {
  const int rows = bottom - top + 1, cols = right - left + 1;
  if (rows < 16 || cols < 16 || rows > kSide || cols > kSide) return false;
  top_ = top;
  left_ = left;
  std::uint16_t across[kSide * kSide];  // sums of 4 pels along each row
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* p = plane + static_cast<std::intptr_t>(top + y) * stride + left;
    for (int x = 0; x + 4 <= cols; ++x)
      across[y * kSide + x] = static_cast<std::uint16_t>(p[x] + p[x + 1] + p[x + 2] + p[x + 3]);
  }
  for (int y = 0; y + 4 <= rows; ++y)
    for (int x = 0; x + 4 <= cols; ++x) {
      const std::uint16_t* c = across + y * kSide + x;
      sums_[y * kSide + x] = static_cast<std::uint16_t>(c[0] + c[kSide] + c[2 * kSide] + c[3 * kSide]);
    }
  return true;
}

void PlaneParts::parts(int y, int x, std::int32_t out[16]) const {
  const std::uint16_t* s = sums_ + (y - top_) * kSide + (x - left_);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = s[4 * i * kSide + 4 * j];
}

PairBound::PairBound(const std::int32_t target[16]) {
  for (int k = 0; k < 16; ++k) {
    target_[k] = target[k];
    least_[k] = 16 * 255;
    largest_[k] = 0;
  }
}

void PairBound::addBackward(const std::int32_t parts[16]) {
  for (int k = 0; k < 16; ++k) {
    if (parts[k] < least_[k]) least_[k] = parts[k];
    if (parts[k] > largest_[k]) largest_[k] = parts[k];
  }
}

std::int64_t PairBound::twiceLowerBound(const std::int32_t forward[16]) const {
  std::int64_t twice = 0;
  for (int k = 0; k < 16; ++k) {
    // Twice the prediction part's sum lies within [P + Q, P + Q + 16].
    const std::int32_t below = forward[k] + least_[k] - 2 * target_[k];
    const std::int32_t above = 2 * target_[k] - (forward[k] + largest_[k] + 16);
    twice += below > 0 ? below : above > 0 ? above : 0;
  }
  return twice;
}

}  // namespace mpeg1::videoenc
