// Helpers of the decoder tests: bit strings, temporary files, peer tools.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "common/status.h"
#include "platform/platform.h"

namespace decoder_test {

// Writes fields most significant bit first; "0000 01" style strings or (value, bits) pairs.
class Bits {
 public:
  Bits& put(std::uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) bit((value >> i) & 1);
    return *this;
  }
  Bits& put(const char* pattern) {
    for (; *pattern; ++pattern)
      if (*pattern == '0' || *pattern == '1') bit(*pattern - '0');
    return *this;
  }
  Bits& bytes(std::initializer_list<int> list) {
    for (int b : list) put(static_cast<std::uint32_t>(b), 8);
    return *this;
  }
  // Pads with zero bits to a byte boundary.
  Bits& align() {
    while (count_ % 8) bit(0);
    return *this;
  }
  const std::vector<std::uint8_t>& data() {
    return data_;
  }
  int bitCount() const { return count_; }

 private:
  void bit(int b) {
    if (count_ % 8 == 0) data_.push_back(0);
    if (b) data_.back() |= static_cast<std::uint8_t>(0x80 >> (count_ % 8));
    ++count_;
  }
  std::vector<std::uint8_t> data_;
  int count_ = 0;
};

// Writes small MPEG-1 video elementary streams of intra-coded macroblocks whose blocks hold a
// DC value only: every pel of a macroblock is 128 + the DC differential of its slice's first
// block, so a picture's grey level names it.
class VideoStream {
 public:
  Bits bits;

  VideoStream& startCode(int code) {
    bits.align().bytes({0, 0, 1, code});
    return *this;
  }
  VideoStream& sequence(int width, int height, int rateCode = 3) {
    startCode(0xB3).bits.put(width, 12).put(height, 12).put(1, 4).put(rateCode, 4);
    bits.put(20000, 18).put(1, 1).put(20, 10).put(0, 1).put(0, 1).put(0, 1);
    return *this;
  }
  VideoStream& group(bool closed = true) {
    startCode(0xB8).bits.put(0, 1).put(0, 5).put(0, 6).put(1, 1).put(0, 6).put(0, 6);
    bits.put(closed ? 1 : 0, 1).put(0, 1);
    return *this;
  }
  VideoStream& picture(int type, int temporalReference, int fCode = 1) {
    pictureType_ = type;
    startCode(0x00).bits.put(temporalReference, 10).put(type, 3).put(0xFFFF, 16);
    if (type == 2 || type == 3) bits.put(0, 1).put(fCode, 3);
    if (type == 3) bits.put(0, 1).put(fCode, 3);
    bits.put(0, 1);  // no extra information
    return *this;
  }
  VideoStream& slice(int verticalPosition, int quantizer = 8) {
    startCode(verticalPosition).bits.put(quantizer, 5).put(0, 1);
    return *this;
  }
  // An intra macroblock `increment` addresses after the last; `dcDiff` for its first block.
  VideoStream& intraMacroblock(int increment, int dcDiff) {
    addressIncrement(increment);
    if (pictureType_ == 4) {
      // D pictures: a 1-bit type, DC coefficients alone, and an end-of-macroblock bit.
      bits.put("1");
      luminanceDc(dcDiff);
      for (int i = 1; i < 4; ++i) bits.put("100");
      bits.put("00").put("00").put("1");
      return *this;
    }
    if (pictureType_ == 1) bits.put("1");
    else bits.put("0001 1");
    luminanceDc(dcDiff);
    bits.put("10");
    for (int i = 1; i < 4; ++i) bits.put("100").put("10");
    for (int i = 4; i < 6; ++i) bits.put("00").put("10");
    return *this;
  }
  // A whole picture of one grey level 128 + dcDiff: one slice per row.
  VideoStream& flatPicture(int type, int temporalReference, int mbWidth, int mbHeight, int dcDiff) {
    picture(type, temporalReference);
    for (int row = 0; row < mbHeight; ++row) {
      slice(row + 1);
      for (int column = 0; column < mbWidth; ++column) intraMacroblock(1, column == 0 ? dcDiff : 0);
    }
    return *this;
  }
  VideoStream& end() {
    startCode(0xB7);
    return *this;
  }
  const std::vector<std::uint8_t>& data() { return bits.align().data(); }

  void addressIncrement(int increment) {
    while (increment > 33) {
      bits.put("0000 0001 000");
      increment -= 33;
    }
    static const char* const kCodes[] = {"",          "1",         "011",       "010",
                                         "0011",      "0010",      "0001 1",    "0001 0",
                                         "0000 111",  "0000 110",  "0000 1011", "0000 1010",
                                         "0000 1001", "0000 1000", "0000 0111", "0000 0110"};
    bits.put(kCodes[increment]);  // the tests need no more than 15
  }
  void luminanceDc(int d) {
    static const char* const kSizes[] = {"100", "00", "01", "101", "110", "1110", "1111 0",
                                         "1111 10", "1111 110"};
    int magnitude = d < 0 ? -d : d;
    int size = 0;
    while ((1 << size) <= magnitude) ++size;
    bits.put(kSizes[size]);
    if (size) bits.put(static_cast<std::uint32_t>(d > 0 ? d : d + (1 << size) - 1), size);
  }

 private:
  int pictureType_ = 1;
};

// Wraps an elementary stream into a system stream: one pack, then packets of up to `payload`
// bytes of stream `id` (no time stamps).
inline std::vector<std::uint8_t> systemStream(const std::vector<std::uint8_t>& es, int id = 0xE0,
                                              std::size_t payload = 2000) {
  std::vector<std::uint8_t> out;
  for (std::size_t at = 0; at < es.size(); at += payload) {
    out.insert(out.end(), {0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0, 1});
    std::size_t n = std::min(payload, es.size() - at);
    std::size_t length = n + 1;
    out.insert(out.end(), {0, 0, 1, static_cast<std::uint8_t>(id),
                           static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length),
                           0x0F});
    out.insert(out.end(), es.begin() + static_cast<std::ptrdiff_t>(at),
               es.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  out.insert(out.end(), {0, 0, 1, 0xB9});
  return out;
}

// A directory of its own under the system's temporary directory, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      auto candidate = std::filesystem::temp_directory_path() /
                       ("m1dec-" + std::to_string(random()) + std::to_string(random()));
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) path_ = candidate;
    }
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline bool haveTool(const char* name) {
  std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

inline int run(const std::string& command) { return std::system(command.c_str()); }

// Collects the message boxes shown while it lives.
class MessageLog {
 public:
  MessageLog() { mpeg1::platform::setMessageHook(&MessageLog::hook, this); }
  ~MessageLog() { mpeg1::platform::setMessageHook(nullptr, nullptr); }
  const std::vector<std::string>& texts() const { return texts_; }
  void clear() { texts_.clear(); }

 private:
  static void hook(void* self, const char*, const char* text) {
    static_cast<MessageLog*>(self)->texts_.push_back(text ? text : "");
  }
  std::vector<std::string> texts_;
};

}  // namespace decoder_test
