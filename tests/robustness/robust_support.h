// What the robustness tests share: the messages the module showed, as status codes; files in a
// folder of the test's own; and a check that a file the module wrote reads back whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mpeg1::robust {

// Installs a message hook for its lifetime and keeps each message as the status code whose
// text it is (-1 for a text that is no status's).
class Messages {
 public:
  Messages();
  ~Messages();
  Messages(const Messages&) = delete;
  Messages& operator=(const Messages&) = delete;
  const std::vector<int>& codes() const { return codes_; }
  void clear() { codes_.clear(); }
  std::string describe() const;  // "5000, 9000" for a failure message

 private:
  static void hook(void* self, const char* caption, const char* text);
  std::vector<int> codes_;
};

// A fresh folder under the test temporary folder, named after the running test and this
// process.
std::string freshFolder(const std::string& leaf);

std::vector<std::uint8_t> readFile(const std::string& path);
bool exists(const std::string& path);
void removeFile(const std::string& path);

// What the module's own reader finds when it reads a file to its end: 0 pictures and frames
// when it does not open. `complete` is false when a read in the middle failed. Its messages go
// wherever the current hook sends them.
struct ReadBack {
  bool opened = false;
  bool complete = false;
  std::int32_t pictures = 0, audioFrames = 0;
  std::int32_t width = 0, height = 0;
};
ReadBack readBack(const std::string& path);

// The peak resident memory of this process so far, in kilobytes.
long peakResidentKb();

}  // namespace mpeg1::robust
