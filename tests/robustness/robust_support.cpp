#include "tests/robustness/robust_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "common/report.h"
#include "decoder/reader.h"
#include "platform/platform.h"

#if defined(__linux__)
#include <sys/resource.h>
#elif defined(_WIN32)
#include <windows.h>
#include <psapi.h>
#endif

namespace mpeg1::robust {

namespace {
// Every status the module has a message for.
const int kCodes[] = {101,  102,  1003, 1004, 1005, 1006, 1007, 1008, 2000, 2001, 2002,
                      2003, 2101, 2102, 2103, 2104, 2105, 2106, 2107, 3000, 4000, 5000,
                      6000, 6001, 6002, 8001, 8002, 8003, 8004, 8005, 8006, 8007, 8008,
                      8009, 8010, 8020, 9000, 9002, 65530};
}  // namespace

Messages::Messages() { platform::setMessageHook(&Messages::hook, this); }
Messages::~Messages() { platform::setMessageHook(nullptr, nullptr); }

void Messages::hook(void* self, const char*, const char* text) {
  int code = -1;
  char buffer[256];
  for (int c : kCodes) {
    if (platform::loadString(platform::moduleHandle(), c, buffer, sizeof buffer) > 0 &&
        std::strcmp(buffer, text) == 0) {
      code = c;
      break;
    }
  }
  static_cast<Messages*>(self)->codes_.push_back(code);
}

std::string Messages::describe() const {
  std::string s;
  for (int c : codes_) s += (s.empty() ? "" : ", ") + std::to_string(c);
  return s.empty() ? "none" : s;
}

namespace {
// The folders of this process go when its tests have run, unless one failed: then they are
// kept for a look at what the module left. (A test environment's end, not a static object's
// destructor: the test framework may be gone by then.)
std::vector<std::filesystem::path> folders;

class FolderCleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    if (::testing::UnitTest::GetInstance()->Failed()) return;
    std::error_code ec;
    for (const auto& f : folders) std::filesystem::remove_all(f, ec);
    folders.clear();
  }
};
[[maybe_unused]] ::testing::Environment* const folderCleanup =
    ::testing::AddGlobalTestEnvironment(new FolderCleanup);
}  // namespace

std::string freshFolder(const std::string& leaf) {
  namespace fs = std::filesystem;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  for (char& c : name)
    if (c == '/') c = '_';
  // One folder per process as well: other builds' runs of the same test share the temporary
  // folder, and must not write into this run's files.
  static const std::string token = std::to_string(std::random_device{}());
  const fs::path parent = fs::path(::testing::TempDir()) / ("m1robust_" + name + "_" + token);
  const fs::path dir = parent / leaf;
  folders.push_back(parent);
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  return dir.string();
}

std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }
void removeFile(const std::string& path) { std::remove(path.c_str()); }

ReadBack readBack(const std::string& path) {
  ReadBack r;
  decoder::MpegReader reader{};
  decoder::ReaderFileInfo info{};
  if (!decoder::readerOpen(&reader, path.c_str(), &info)) return r;
  r.opened = true;
  r.complete = true;
  r.width = reader.video.width;
  r.height = reader.video.height;
  // Every unit of a stream (0 video, 1 audio) in order, until one does not read.
  const auto readAll = [&](std::int16_t stream, std::int32_t count, std::int32_t& read) {
    for (std::int32_t i = 0; i < count; ++i) {
      decoder::ReaderData d{};
      if (!decoder::readerRead(&reader, stream, i, &d)) {
        r.complete = false;
        break;
      }
      decoder::readerFreeData(&reader, stream, &d);
      ++read;
    }
    decoder::readerEndStream(&reader, stream);
  };
  readAll(0, reader.video.pictureCount, r.pictures);
  readAll(1, reader.audio.frameCount, r.audioFrames);
  decoder::readerClose(&reader);
  return r;
}

long peakResidentKb() {
#if defined(__linux__)
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
#elif defined(_WIN32)
  PROCESS_MEMORY_COUNTERS counters{};
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
  return static_cast<long>(counters.PeakWorkingSetSize / 1024);
#else
  return -1;
#endif
}

}  // namespace mpeg1::robust
