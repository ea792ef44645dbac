#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <random>
#include <string>

#include "platform/platform.h"
#include "tests/fuzz/fuzz_bodies.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/linked_plugin.h"

namespace mpeg1::fuzz {

namespace {
long messages = 0;
void countMessage(void*, const char*, const char*) { ++messages; }

std::string tempDirectory() {
#if defined(_WIN32)
  const char* t = std::getenv("TEMP");
  std::string d = t && *t ? t : ".";
  if (d.back() != '\\' && d.back() != '/') d += '\\';
  return d;
#else
  // Memory-backed where there is one: the reader opens the file for every input.
  if (FILE* probe = std::fopen("/dev/shm/.m1fuzz-probe", "wb")) {
    std::fclose(probe);
    std::remove("/dev/shm/.m1fuzz-probe");
    return "/dev/shm/";
  }
  const char* t = std::getenv("TMPDIR");
  std::string d = t && *t ? t : "/tmp";
  if (d.back() != '/') d += '/';
  return d;
#endif
}
}  // namespace

bool declaresLargePictures(const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i + 7 <= size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1 || data[i + 3] != 0xB3) continue;
    const std::uint32_t w = (std::uint32_t{data[i + 4]} << 4) | (data[i + 5] >> 4);
    const std::uint32_t h = ((std::uint32_t{data[i + 5]} & 15) << 8) | data[i + 6];
    if (w * h > 512 * 512) return true;
  }
  return false;
}

void silenceMessages() { platform::setMessageHook(&countMessage, nullptr); }
long messageCount() { return messages; }

std::string scratchName(const char* tag) {
  static const std::string dir = tempDirectory();
  // One name per process: parallel fuzzing jobs must not share their files.
  static const std::string token = std::to_string(std::random_device{}());
  return dir + "m1fuzz-" + tag + "-" + token;
}

void removeExportOutputs(const std::string& target) {
  std::remove(target.c_str());
  std::remove(linked::videoNameOf(target).c_str());
  std::remove(linked::audioNameOf(target).c_str());
  std::remove(linked::systemNameOf(target).c_str());
}

const char* exportProfile(std::uint8_t choice, bool* reconstructed) {
  static const char* const kProfiles[] = {
      "[MPEG-1 Export]\nThreads=1\n",
      "[MPEG-1 Export]\nThreads=2\n",
      "[MPEG-1 Export]\nThreads=3\nPrediction=reconstructed\n",
      "[MPEG-1 Export]\nThreads=1\nPrediction=reconstructed\n",
      "[MPEG-1 Export]\nThreads=1\nPictureRate=25\n",
      "[MPEG-1 Export]\nThreads=1\nPictureRate=29.97\n",
      "[MPEG-1 Export]\nThreads=2\nPictureRate=30000/1001\n",
  };
  constexpr std::size_t kCount = sizeof kProfiles / sizeof kProfiles[0];
  // Removed when the process ends.
  static struct Names {
    std::string at[kCount];
    ~Names() {
      for (const std::string& n : at)
        if (!n.empty()) std::remove(n.c_str());
    }
  } written;
  std::string* names = written.at;
  // Threads=1 for seven in eight inputs; the others spread over the rest.
  const std::size_t i = choice < 224 ? 0 : 1 + choice % (kCount - 1);
  *reconstructed = std::strstr(kProfiles[i], "reconstructed") != nullptr;
  if (names[i].empty()) {
    const std::string name = scratchName("profile") + "-" + std::to_string(i) + ".ini";
    FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) return nullptr;
    std::fputs(kProfiles[i], f);
    if (std::fclose(f) != 0) return nullptr;
    names[i] = name;
  }
  return names[i].c_str();
}

InputFile::InputFile(const char* tag, const std::uint8_t* data, std::size_t size) {
  path_ = scratchName(tag);
  FILE* f = std::fopen(path_.c_str(), "wb");
  if (!f) return;
  ok_ = size == 0 || std::fwrite(data, 1, size, f) == size;
  ok_ = std::fclose(f) == 0 && ok_;
}

InputFile::~InputFile() { std::remove(path_.c_str()); }

}  // namespace mpeg1::fuzz
