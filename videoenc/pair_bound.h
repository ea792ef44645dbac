// A lower bound on the scores of bidirectional predictions, from sums of pels alone, which lets
// the joint B search leave out forward vectors that cannot beat the best pair so far.
//
// Take a 16 x 16 area as sixteen 4 x 4 parts. Whatever backward area q goes with a forward area
// p, the pels of a part of their prediction, (p + q + 1) >> 1, sum to between (P + Q) / 2 and
// (P + Q + 16) / 2, P and Q being the part's sums in p and q; the part's differences from the
// target then sum to at least the distance of that range from the target part's sum T. With Q
// between the least and the largest sum the part has among the backward areas, the sixteen
// distances add up to a lower bound of the score of p with any of those areas.
#pragma once

#include <cstdint>

namespace mpeg1::videoenc {

// The sixteen part sums of a 16 x 16 area, row by row (each at most 16 x 255).
void partSums(const std::uint8_t* area, std::int32_t stride, std::int16_t out[16]);

// The sums of every 4 x 4 block of a rectangle of a plane, from which the part sums of each
// 16 x 16 area inside it are read without adding its pels again.
class PlaneParts {
 public:
  static constexpr int kSide = 64;  // the largest rectangle

  // The rectangle rows top..bottom, columns left..right of the plane. False when it is larger
  // than kSide or smaller than one area.
  bool fill(const std::uint8_t* plane, std::int32_t stride, int top, int bottom, int left,
            int right);
  // The part sums of the 16 x 16 area whose first pel is (y, x) of the plane, inside the
  // rectangle.
  void parts(int y, int x, std::int16_t out[16]) const;
  // The least and the largest sum of each part among the areas whose first pel lies in rows
  // top..bottom, columns left..right (all inside the rectangle).
  void partRanges(int top, int bottom, int left, int right, std::int16_t least[16],
                  std::int16_t largest[16]) const;

 private:
  int top_ = 0, left_ = 0;
  std::int16_t sums_[kSide * kSide];
};

class PairBound {
 public:
  // The target's part sums; no backward area yet.
  explicit PairBound(const std::int16_t target[16]);
  // Backward areas whose parts' sums lie within these ranges (one area: its sums as both).
  void addBackward(const std::int16_t least[16], const std::int16_t largest[16]);
  // Twice the bound for a forward area (whole numbers).
  std::int32_t twiceLowerBound(const std::int16_t forward[16]) const;
  // True when no pair of this forward area with any of the backward areas scores below best.
  bool cannotBeat(const std::int16_t forward[16], std::int32_t best) const {
    return twiceLowerBound(forward) >= 2 * std::int64_t{best};
  }

 private:
  // Twice the target's sums, and the least and the largest backward sums plus 16.
  std::int16_t twiceTarget_[16], least_[16], largestAndRounding_[16];
};

}  // namespace mpeg1::videoenc
