// Draws a fuzz target's choices from the front of its input; what is left is the payload (pixels,
// colours, text). Past the end every draw gives 0, so that a short input still makes a case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "videoenc/video_encoder.h"

namespace mpeg1::fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t byte() { return used_ < size_ ? data_[used_++] : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
  std::uint32_t u32() { return u16() | (static_cast<std::uint32_t>(u16()) << 16); }
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  // 0 .. n - 1.
  std::uint32_t below(std::uint32_t n) { return n ? byte() % n : 0; }
  bool flag() { return byte() & 1; }
  // One of a table's entries.
  template <typename T, std::size_t N>
  T oneOf(const T (&table)[N]) { return table[byte() % N]; }

  // Fills `out` from the rest of the input, repeating it when it runs short (zeros when nothing
  // is left), so that pixels of any size have data.
  void fill(std::uint8_t* out, std::size_t n) {
    const std::size_t left = size_ - used_;
    if (left == 0) {
      std::memset(out, 0, n);
      return;
    }
    // The bytes left, repeated from where the last fill stopped, copied a run at a time: the
    // frames' rows are most of what a target fills, and a test per byte was a tenth of its time.
    const std::uint8_t* from = data_ + used_;
    std::size_t at = fillPhase_ % left;
    fillPhase_ += n;
    while (n > 0) {
      const std::size_t run = n < left - at ? n : left - at;
      std::memcpy(out, from + at, run);
      out += run;
      n -= run;
      at = 0;
    }
  }
  std::size_t left() const { return size_ - used_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t used_ = 0;
  std::size_t fillPhase_ = 0;
};

// A scratch name of this process's own beside the InputFile's, for the files an export makes.
std::string scratchName(const char* tag);
// Removes the files an export to `target` may have made.
void removeExportOutputs(const std::string& target);
// The host's profile for an export target, chosen by `choice`: most choices give the video
// encoder one thread (a pool of one per processor for every input would cost more than the
// coding of its few small pictures, and many fuzzing jobs would each spread over every core);
// rare ones ask for two or three workers, for the stamped picture rates and for prediction
// from the reconstruction, so that those paths are fuzzed too. Written once a process.
// *reconstructed tells whether the profile predicts from the reconstruction: that search costs
// about fifteen times the default's under the sanitizers, so the targets keep its pictures
// small.
const char* exportProfile(std::uint8_t choice, bool* reconstructed);
// Picture sizes for a profile that predicts from the reconstruction: a macroblock each way, for
// sizes that fit (those that do not are left to be refused).
inline void keepReconstructedSmall(bool reconstructed, std::int32_t& w, std::int32_t& h) {
  if (!reconstructed || w < 1 || h < 1 || w > 4095 || h > 4095) return;
  if (w > 16) w = 16;
  if (h > 16) h = 16;
}
// Picture sizes for the motion settings whose B pictures take the joint search (each pair of
// vectors is scored): under the sanitizers a strip of 256 macroblocks took more than a second.
// Those that fit are kept to 16 macroblocks, as long a strip as keeps every edge of the search.
inline void keepJointSearchSmall(std::int32_t motionSetting, std::int32_t& w, std::int32_t& h) {
  if (videoenc::motionModeFromSetting(static_cast<std::int16_t>(motionSetting)) != 6) return;
  if (w < 1 || h < 1 || w > 4095 || h > 4095) return;
  if (std::int64_t{w} * h <= 16 * 256) return;
  (w > h ? w : h) = static_cast<std::int32_t>(16 * 256 / (w > h ? h : w));
}

}  // namespace mpeg1::fuzz
