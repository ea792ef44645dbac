#include "audioenc/scale_factors.h"

#include <cmath>

namespace mpeg1::audioenc {
namespace {

// The Layer II transmission patterns (ISO/IEC 11172-3, Annex C): for each pair of difference
// classes, [class of index0 - index1][class of index1 - index2], the selection code and the factor
// each part then uses: 0..2 that part's own, kMax the largest of the three. A shared factor is
// always the largest of the parts that share it.
struct Selection {
  std::int8_t scfsi;
  std::int8_t use[3];
};
constexpr std::int8_t kMax = 3;
constexpr Selection kSelection[5][5] = {
    {{0, {0, 1, 2}}, {3, {0, 1, 1}}, {3, {0, 1, 1}}, {3, {0, 2, 2}}, {0, {0, 1, 2}}},
    {{1, {0, 0, 2}}, {2, {0, 0, 0}}, {2, {0, 0, 0}}, {2, {kMax, kMax, kMax}}, {1, {0, 0, 2}}},
    {{2, {0, 0, 0}}, {2, {0, 0, 0}}, {2, {0, 0, 0}}, {2, {2, 2, 2}}, {1, {0, 0, 2}}},
    {{2, {1, 1, 1}}, {2, {1, 1, 1}}, {2, {1, 1, 1}}, {2, {2, 2, 2}}, {0, {0, 1, 2}}},
    {{0, {0, 1, 2}}, {3, {0, 1, 1}}, {3, {0, 1, 1}}, {3, {0, 2, 2}}, {0, {0, 1, 2}}},
};

int differenceClass(int d) {
  if (d <= -3) return 0;
  if (d < 0) return 1;
  if (d == 0) return 2;
  if (d < 3) return 3;
  return 4;
}

}  // namespace

std::int16_t scaleFactorIndexOf(float peak) {
  // Binary search for the number of entries strictly greater than the peak.
  int lo = 0, hi = kScaleFactorCount;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (kScaleFactors[mid] > peak)
      lo = mid + 1;
    else
      hi = mid;
  }
  return static_cast<std::int16_t>(lo == 0 ? 0 : lo - 1);
}

void computeScaleFactors(const float (*subband)[kSlots], int part, std::int16_t (*index)[32]) {
  for (int sb = 0; sb < 32; ++sb) {
    const float* s = subband[sb] + kPartSlots * part;
    float peak = 0.0f;
    for (int k = 0; k < kPartSlots; ++k) {
      const float a = std::fabs(s[k]);
      peak = a > peak ? a : peak;
    }
    index[part][sb] = scaleFactorIndexOf(peak);
  }
}

void computeScfsi(std::int16_t (*index)[32], std::int16_t* scfsi) {
  for (int sb = 0; sb < 32; ++sb) {
    const std::int16_t own[3] = {index[0][sb], index[1][sb], index[2][sb]};
    const Selection& sel =
        kSelection[differenceClass(own[0] - own[1])][differenceClass(own[1] - own[2])];
    std::int16_t largest = own[0];
    if (own[1] < largest) largest = own[1];
    if (own[2] < largest) largest = own[2];
    for (int p = 0; p < 3; ++p) index[p][sb] = sel.use[p] == kMax ? largest : own[sel.use[p]];
    scfsi[sb] = sel.scfsi;
  }
}

void shareOneScaleFactor(std::int16_t (*index)[32], std::int16_t* scfsi, int sb) {
  std::int16_t largest = index[0][sb];
  if (index[1][sb] < largest) largest = index[1][sb];
  if (index[2][sb] < largest) largest = index[2][sb];
  for (int p = 0; p < 3; ++p) index[p][sb] = largest;
  scfsi[sb] = 2;
}

}  // namespace mpeg1::audioenc
