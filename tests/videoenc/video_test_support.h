// Helpers shared by the video encoder's tests: files, a bit reader, a moving test picture and
// a one-call encoder run.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/memory.h"
#include "platform/platform.h"
#include "videoenc/video_encoder.h"

namespace mpeg1::videoenc::testing {

// Names unique to this process, so that builds testing side by side do not share files.
inline std::string tempPath(const std::string& name) {
  static const std::string run = std::to_string(
      std::chrono::steady_clock::now().time_since_epoch().count() ^ std::random_device{}());
  return (std::filesystem::temp_directory_path() / ("m1v_test_" + run + "_" + name)).string();
}

inline std::vector<std::uint8_t> readAll(const std::string& path) {
  std::vector<std::uint8_t> data;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return data;
  std::uint8_t buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
    data.insert(data.end(), buffer, buffer + n);
  std::fclose(f);
  return data;
}

class BitReader {
 public:
  explicit BitReader(const std::vector<std::uint8_t>& data, std::size_t bytePos = 0)
      : data_(data), pos_(bytePos * 8) {}
  std::uint32_t bits(int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++pos_) {
      const std::size_t byte = pos_ / 8;
      const int bit = byte < data_.size() ? (data_[byte] >> (7 - pos_ % 8)) & 1 : 0;
      v = (v << 1) | static_cast<std::uint32_t>(bit);
    }
    return v;
  }
  std::string bitString(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(bits(1) ? '1' : '0');
    return s;
  }
  void align() { pos_ = (pos_ + 7) / 8 * 8; }
  std::size_t bitPosition() const { return pos_; }

 private:
  const std::vector<std::uint8_t>& data_;
  std::size_t pos_;
};

// Byte offsets of every occurrence of a start code 00 00 01 xx.
inline std::vector<std::size_t> findStartCodes(const std::vector<std::uint8_t>& d, int code) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i + 3 < d.size(); ++i)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == code) at.push_back(i);
  return at;
}

// A textured picture whose parts move in different directions: the background drifts right,
// a disc moves down and left, a bar moves up, so that motion search has work to do.
inline void movingPattern(int w, int h, int frame, std::uint8_t* y, std::uint8_t* cb,
                          std::uint8_t* cr) {
  const double discY = 40 + 2.0 * frame, discX = w - 60 - 1.5 * frame;
  const double barY = h - 40 - 1.0 * frame;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      const double bx = c - frame;
      double v = 128 + 50 * std::sin(bx * 0.21) * std::cos(r * 0.17) + 20 * std::sin((bx + r) * 0.05);
      const double dy = r - discY, dx = c - discX;
      if (dy * dy + dx * dx < 900) v = 200 + 30 * std::sin(dx * 0.4 + dy * 0.3);
      if (r >= barY && r < barY + 12 && c > w / 4 && c < w / 2) v = 40 + (c % 8) * 4;
      y[r * w + c] = static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  for (int r = 0; r < h / 2; ++r)
    for (int c = 0; c < w / 2; ++c) {
      cb[r * (w / 2) + c] = static_cast<std::uint8_t>(128 + 40 * std::sin((c * 2 - frame) * 0.05));
      cr[r * (w / 2) + c] = static_cast<std::uint8_t>(128 + 40 * std::cos(r * 0.07 + frame * 0.1));
    }
}

struct EncodeResult {
  Status openStatus = 0, frameStatus = 0, closeStatus = 0;
  std::vector<std::uint8_t> stream;
  std::vector<PictureLogEntry> log;
};

using FrameSource = void (*)(int w, int h, int frame, std::uint8_t* y, std::uint8_t* cb,
                             std::uint8_t* cr);

// Encodes `frames` pictures of the coded size w x h (multiples of 16) made by `source`.
inline EncodeResult encodeFrames(const std::string& name, int w, int h, int frames, int level,
                                 int mode, FrameSource source = movingPattern,
                                 int announced = -1, int pps = 24, int declaredW = 0,
                                 int declaredH = 0,
                                 std::int16_t prediction = kPredictFromSource) {
  EncodeResult r;
  const std::string path = tempPath(name);
  const platform::FileHandle file = platform::fileCreate(path.c_str());
  VideoEncoder* e = nullptr;
  r.openStatus = openVideoEncoderAtLevel(
      file, static_cast<std::int16_t>(declaredW ? declaredW : w),
      static_cast<std::int16_t>(declaredH ? declaredH : h), announced < 0 ? frames : announced,
      static_cast<std::int16_t>(level), static_cast<std::int16_t>(mode),
      static_cast<std::int16_t>(pps), &e);
  if (r.openStatus == kOk) r.openStatus = setVideoPrediction(e, prediction);
  if (r.openStatus == kOk) {
    std::vector<std::uint8_t> y(static_cast<std::size_t>(w) * h), cb(y.size() / 4), cr(y.size() / 4);
    for (int f = 0; f < frames && r.frameStatus == kOk; ++f) {
      source(w, h, f, y.data(), cb.data(), cr.data());
      r.frameStatus = encodeVideoFrame(e, static_cast<std::int16_t>(f), y.data(), cb.data(), cr.data());
    }
    PictureLogEntry* log = nullptr;
    std::int32_t entries = 0;
    takePictureLog(e, &log, &entries);
    if (log) r.log.assign(log, log + entries);
    memFree(log);
    r.closeStatus = closeVideoEncoder(e);
  }
  platform::fileClose(file);
  r.stream = readAll(path);
  std::remove(path.c_str());
  return r;
}

// FNV-1a, to pin a stream's bytes in a test.
inline std::uint64_t fnv1a(const std::vector<std::uint8_t>& d) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint8_t b : d) h = (h ^ b) * 1099511628211ull;
  return h;
}

}  // namespace mpeg1::videoenc::testing
