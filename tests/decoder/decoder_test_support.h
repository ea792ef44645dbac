// Helpers of the decoder tests: bit strings, temporary files, peer tools.
#pragma once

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
