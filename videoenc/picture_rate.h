// Picture rates as exact fractions. A video stream declares one of eight rates by a 4-bit code;
// 23.976, 29.97 and 59.94 are 24000/1001, 30000/1001 and 60000/1001 pictures per second, whose
// periods are no whole number of milliseconds (nor, at 23.976 and 59.94, of 90 kHz ticks), so
// every time derived from a rate is computed from its fraction. Header-only: the encoder, the
// multiplexer and the host all time their work by it.
#pragma once

#include <cstdint>

namespace mpeg1::videoenc {

// A plain record (the export session that holds it is zero-filled memory): zero is no rate.
struct PictureRate {
  std::int32_t num;  // pictures per `den` seconds
  std::int32_t den;
  PictureRate() = default;
  // Whole rates convert implicitly: a rate of 25 is 25/1.
  constexpr PictureRate(std::int32_t pictures, std::int32_t seconds = 1)
      : num(pictures), den(seconds) {}
  constexpr bool valid() const { return num > 0 && den > 0; }
  constexpr double perSecond() const { return static_cast<double>(num) / den; }
};

// The same rate, whatever the fractions' terms (50/2 is 25).
constexpr bool operator==(PictureRate a, PictureRate b) {
  return std::int64_t{a.num} * b.den == std::int64_t{b.num} * a.den;
}

namespace detail {
inline constexpr PictureRate kCodeRates[9] = {{24, 1},    {24000, 1001}, {24, 1},
                                              {25, 1},    {30000, 1001}, {30, 1},
                                              {50, 1},    {60000, 1001}, {60, 1}};
}  // namespace detail

// The rate of picture_rate code 1..8; 24 for any other code.
constexpr PictureRate rateOfCode(int code) {
  return code >= 1 && code <= 8 ? detail::kCodeRates[code] : detail::kCodeRates[2];
}

// The code 1..8 of one of the eight rates; -1 for every other rate.
constexpr int pictureRateCode(PictureRate rate) {
  if (!rate.valid()) return -1;
  for (int code = 1; code <= 8; ++code)
    if (detail::kCodeRates[code] == rate) return code;
  return -1;
}
constexpr bool declarable(PictureRate rate) { return pictureRateCode(rate) > 0; }

// The start of picture n in 90 kHz ticks, n x 90000 x den / num rounded down (before the first
// picture too): exact at every rate, with no drift over a long clip.
constexpr std::int64_t pictureTicks(PictureRate rate, std::int64_t n) {
  const std::int64_t scaled = n * 90000 * rate.den;
  return scaled >= 0 ? scaled / rate.num : -((-scaled + rate.num - 1) / rate.num);
}

// Whether group time codes at this rate drop picture numbers (29.97 and 59.94: a drop-frame time
// code keeps to the clock over a long clip).
constexpr bool dropFrameTimeCode(PictureRate rate) {
  return rate == PictureRate{30000, 1001} || rate == PictureRate{60000, 1001};
}

// The nominal count of pictures a second that the time code runs through: 30 at 29.97, 24 at
// 23.976, the rate itself at whole rates.
constexpr int timeCodeBase(PictureRate rate) {
  if (!rate.valid()) return 24;
  const std::int64_t base = (std::int64_t{rate.num} + rate.den - 1) / rate.den;
  return base < 1 ? 1 : base > 60 ? 60 : static_cast<int>(base);
}

struct TimeCode {
  std::int16_t hours, minutes, seconds, pictures;
};

// The time code of the picture that follows `count` pictures. Drop-frame time codes skip picture
// numbers 0 and 1 (0 to 3 at 59.94) at the start of every minute but each tenth. The hours count
// on without limit; the group header keeps their low five bits.
constexpr TimeCode timeCodeAfter(PictureRate rate, std::int32_t count) {
  const std::int64_t base = timeCodeBase(rate);
  std::int64_t label = count < 0 ? 0 : count;
  if (dropFrameTimeCode(rate)) {
    const std::int64_t dropped = base / 15;  // 2 at 29.97, 4 at 59.94
    const std::int64_t perMinute = 60 * base - dropped;
    const std::int64_t perTenMinutes = 10 * 60 * base - 9 * dropped;
    const std::int64_t tens = label / perTenMinutes;
    const std::int64_t rest = label % perTenMinutes;
    label += 9 * dropped * tens;
    if (rest > dropped) label += dropped * ((rest - dropped) / perMinute);
  }
  const std::int64_t seconds = label / base;
  return TimeCode{static_cast<std::int16_t>(seconds / 3600),
                  static_cast<std::int16_t>(seconds / 60 % 60),
                  static_cast<std::int16_t>(seconds % 60), static_cast<std::int16_t>(label % base)};
}

}  // namespace mpeg1::videoenc
