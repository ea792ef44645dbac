// How the host's frames become the pictures of the video stream. A stream declares one of eight
// picture rates; a host whose frames come at another rate has each frame repeated (or, above the
// declared rate, dropped) as its time falls on the declared rate's pictures, so that the video
// lasts as long as the host's frames and keeps time with their sound.
#pragma once

#include <cstdint>

#include "videoenc/picture_rate.h"

namespace mpeg1::host {

using videoenc::PictureRate;

// A rate as a host writes it: "30000/1001", "25", or a decimal ("29.97", "12.5"). The decimals of
// 23.976, 29.97 and 59.94 stand for their exact fractions. False for anything else, and for
// rates outside 1/1000 to 1000 pictures a second.
bool parsePictureRate(const char* text, PictureRate* rate);

// The optional `PictureRate` key of the export section in the host's profile; false without a
// profile, a key or a usable value.
bool readPictureRateKey(const char* profileName, PictureRate* rate);

// The rate of the host's frames. The stated rate (the profile key; an invalid rate when there is
// none) counts when it agrees with the host's frame duration in whole milliseconds, or when the
// host gives no duration. Otherwise the duration decides: a duration that one of the eight
// declarable rates rounds or truncates to stands for that rate (the whole rate of a pair that
// share it: 33 ms is 30, not 29.97), any other is its own rate of 1000/ms.
PictureRate hostFrameRate(std::int32_t frameMs, PictureRate stated);

// The declarable rate the stream is coded at for host frames at `host`: the host's own when it
// is declarable, else the one that keeps the clip's duration best, with the fewest repeats (15 ->
// 30, 12 -> 24, 10 -> 30, 20 -> 60, 12.5 -> 25, 100 -> 50, 120 -> 60). exact: the host's rate is
// known as a fraction (the profile's), so that a 1001-rate may be chosen; a rate known by its
// milliseconds alone chooses among the whole rates.
PictureRate declaredRateFor(PictureRate host, bool exact);

// The pictures coded for the host's first `frames` frames: the pictures of the declared rate that
// start before the time of frame `frames`.
std::int64_t picturesForFrames(PictureRate host, PictureRate declared, std::int64_t frames);

struct PictureTiming {
  PictureRate host;
  PictureRate declared;
};
// Both rates for an export whose host gives `frameMs` and the profile `profileName` (or none).
PictureTiming pictureTiming(std::int32_t frameMs, const char* profileName);

}  // namespace mpeg1::host
