#include "host/picture_timing.h"

#include <cmath>
#include <cstdlib>

#include "host/settings.h"
#include "platform/platform.h"

namespace mpeg1::host {
namespace {

constexpr std::int64_t kMaxTerm = 1000000;

std::int64_t gcd(std::int64_t a, std::int64_t b) {
  while (b) {
    const std::int64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// Digits with an optional decimal part, as a fraction; false when there are none or too many.
bool parseNumber(const char*& p, std::int64_t& num, std::int64_t& den, bool& decimal) {
  num = 0;
  den = 1;
  decimal = false;
  int digits = 0;
  for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
    num = num * 10 + (*p - '0');
    if (num > kMaxTerm * 1000) return false;
  }
  if (*p == '.') {
    decimal = true;
    for (++p; *p >= '0' && *p <= '9'; ++p, ++digits) {
      if (den >= kMaxTerm) return false;
      num = num * 10 + (*p - '0');
      den *= 10;
    }
  }
  return digits > 0;
}

void skipSpaces(const char*& p) {
  while (*p == ' ' || *p == '\t') ++p;
}

}  // namespace

bool parsePictureRate(const char* text, PictureRate* rate) {
  if (!text) return false;
  const char* p = text;
  skipSpaces(p);
  std::int64_t num, den, num2 = 1, den2 = 1;
  bool decimal, decimal2 = false;
  if (!parseNumber(p, num, den, decimal)) return false;
  skipSpaces(p);
  if (*p == '/') {
    ++p;
    skipSpaces(p);
    if (!parseNumber(p, num2, den2, decimal2)) return false;
    skipSpaces(p);
  }
  if (*p != 0) return false;
  // (num / den) / (num2 / den2)
  std::int64_t n = num * den2, d = den * num2;
  if (n <= 0 || d <= 0) return false;
  const std::int64_t g = gcd(n, d);
  n /= g;
  d /= g;
  if (n > kMaxTerm || d > kMaxTerm) return false;
  const double perSecond = static_cast<double>(n) / static_cast<double>(d);
  if (perSecond < 0.001 || perSecond > 1000.0) return false;
  PictureRate result{static_cast<std::int32_t>(n), static_cast<std::int32_t>(d)};
  if (decimal || decimal2) {
    // 29.97 is how people write 30000/1001; the exact rate is what they mean.
    for (int code = 1; code <= 8; ++code) {
      const PictureRate r = videoenc::rateOfCode(code);
      if (r.den == 1001 && std::fabs(r.perSecond() - perSecond) < 0.006) result = r;
    }
  }
  *rate = result;
  return true;
}

bool readPictureRateKey(const char* profileName, PictureRate* rate) {
  if (!profileName) return false;
  char text[64];
  if (!platform::profileReadString(profileName, kProfileSection, kKeyPictureRate, text,
                                   static_cast<std::int32_t>(sizeof text)))
    return false;
  return parsePictureRate(text, rate);
}

PictureRate hostFrameRate(std::int32_t frameMs, PictureRate stated) {
  if (stated.valid()) {
    if (frameMs <= 0) return stated;
    // Hosts round or truncate their frame duration to the millisecond.
    const double period = 1000.0 / stated.perSecond();
    if (std::fabs(period - frameMs) < 1.0) return stated;
  }
  if (frameMs <= 0) return PictureRate{24, 1};
  for (int code = 1; code <= 8; ++code) {
    const PictureRate r = videoenc::rateOfCode(code);
    if (r.den != 1) continue;  // each fractional rate shares its milliseconds with a whole one
    const double period = 1000.0 / r.perSecond();
    if (std::lround(period) == frameMs || static_cast<std::int32_t>(period) == frameMs) return r;
  }
  return PictureRate{1000, frameMs};
}

PictureRate declaredRateFor(PictureRate host, bool exact) {
  if (!host.valid()) return PictureRate{24, 1};
  if (videoenc::declarable(host)) return host;
  // Each candidate shows every host frame about q times (or every q-th frame, above it); the
  // further q is from a whole number the more uneven the repeats. The evenest wins, then the
  // fewest repeats. A rate known only by its milliseconds is not exact enough to choose a
  // 1001-rate by.
  PictureRate best{24, 1};
  double bestUnevenness = 1e9, bestRatio = 1e9;
  for (int code = 1; code <= 8; ++code) {
    const PictureRate r = videoenc::rateOfCode(code);
    if (!exact && r.den != 1) continue;
    const double up = r.perSecond() / host.perSecond();
    const double q = up >= 1.0 ? up : 1.0 / up;
    const double unevenness = std::fabs(q - std::round(q)) / q;
    const bool better = unevenness < bestUnevenness - 1e-9 ||
                        (unevenness < bestUnevenness + 1e-9 && q < bestRatio);
    if (better) {
      best = r;
      bestUnevenness = unevenness;
      bestRatio = q;
    }
  }
  return best;
}

std::int64_t picturesForFrames(PictureRate host, PictureRate declared, std::int64_t frames) {
  if (frames <= 0) return 0;
  if (host == declared) return frames;
  const std::int64_t a = std::int64_t{declared.num} * host.den;
  const std::int64_t b = std::int64_t{declared.den} * host.num;
  return (frames * a + b - 1) / b;
}

PictureTiming pictureTiming(std::int32_t frameMs, const char* profileName) {
  PictureRate stated{0, 0};
  readPictureRateKey(profileName, &stated);
  PictureTiming t;
  t.host = hostFrameRate(frameMs, stated);
  t.declared = declaredRateFor(t.host, stated.valid() && t.host == stated);
  return t;
}

}  // namespace mpeg1::host
