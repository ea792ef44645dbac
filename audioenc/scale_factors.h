// Scale factors of Layer II: one index per subband for each third of a frame (12 time slots), and
// the selection information that says which of the three the frame carries.
#pragma once

#include <array>
#include <cstdint>

namespace mpeg1::audioenc {

inline constexpr int kSlots = 36;      // time slots per frame
inline constexpr int kPartSlots = 12;  // slots per part
inline constexpr int kScaleFactorCount = 64;

namespace detail {
// T[i] = 2 * 2^(-i/3): one of 1, 2^(-1/3) and 2^(-2/3) (to single precision) times a power of
// two, which single precision holds exactly, so the table is the same on every build without a
// call to the maths library. T[63] = 2^-20 continues the series below T[62].
constexpr std::array<float, kScaleFactorCount> makeScaleFactors() {
  constexpr float roots[3] = {1.0f, 0.793700525984099737f, 0.629960524947436582f};
  std::array<float, kScaleFactorCount> t{};
  float power = 2.0f;
  for (int i = 0; i < kScaleFactorCount; ++i) {
    if (i > 0 && i % 3 == 0) power *= 0.5f;
    t[i] = power * roots[i % 3];
  }
  return t;
}
}  // namespace detail

// The scale factors T[0..63], strictly decreasing: T[0] = 2, T[3] = 1, T[62] = 1.2015544e-6, and
// T[63] the floor that silence falls to.
inline constexpr std::array<float, kScaleFactorCount> kScaleFactors = detail::makeScaleFactors();

// Fills index[p][sb] for part p: the smallest table entry strictly above the part's peak
// (0 when the peak reaches T[0]; 63 when it lies below every entry, as silence does).
void computeScaleFactors(const float (*subband)[kSlots], int part, std::int16_t (*index)[32]);

// The index of the smallest entry strictly greater than `peak`.
std::int16_t scaleFactorIndexOf(float peak);

// Chooses each subband's selection information from the index differences between its parts,
// and where a factor is shared, puts the shared index in place of the parts' own. The factor a
// part shares is never smaller than its own, so normalising each part by the index left here
// keeps its samples below 1 and a decoder restores each part at its true level.
void computeScfsi(std::int16_t (*index)[32], std::int16_t* scfsi);

// Makes subband sb carry one factor for the whole frame, the largest of its three (selection
// code 2). Used only when a frame would not otherwise fit its length.
void shareOneScaleFactor(std::int16_t (*index)[32], std::int16_t* scfsi, int sb);

// Number of scale factors a selection code carries: 3, 2, 1 or 2.
inline int scaleFactorsCarried(int scfsi) { return scfsi == 0 ? 3 : scfsi == 2 ? 1 : 2; }

}  // namespace mpeg1::audioenc
