// Every allocation and every file write that a whole export and a whole import reach is made to
// fail once, in turn. Each run must end with one message of the failure's status, no crash and
// no leak, and leave the files it had finished intact and the rest readable or gone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/memory.h"
#include "common/status.h"
#include "platform/fault_hook.h"
#include "platform/platform.h"
#include "tests/fuzz/linked_plugin.h"
#include "tests/robustness/robust_support.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define M1_LEAK_CHECK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define M1_LEAK_CHECK 1
#endif
#if defined(M1_LEAK_CHECK)
#include <sanitizer/lsan_interface.h>
#endif

using namespace mpeg1;
using namespace mpeg1::robust;
using linked::ExportSpec;

namespace {

enum class Fault { Allocation, Write };

long countOf(Fault f) { return f == Fault::Allocation ? memAllocationCount() : platform::fileWriteCount(); }

void failAt(Fault f, long n) {
  if (f == Fault::Allocation)
    memFailAllocation(n);
  else
    platform::fileFailWrite(n);
}

// The status the failure shows as, where the stage that meets it reports it as it is.
int statusOf(Fault f) { return f == Fault::Allocation ? kStatusNoMemory : kStatusFileError; }

// Leaks of one run, found at once so that the failing site is known.
bool leaked() {
#if defined(M1_LEAK_CHECK)
  return __lsan_do_recoverable_leak_check() != 0;
#else
  return false;
#endif
}

// A checkpoint: the count of allocations or writes when the module called one of the host's
// services. The runs are deterministic, so a failure at a count at or below it came before.
struct Checkpoint {
  Fault fault = Fault::Allocation;
  long base = 0;
  long at = -1;
  void mark() { at = countOf(fault) - base; }
};
Checkpoint* activeCheckpoint = nullptr;
HsAudioFileName originalAudioName = nullptr;
HsCloseAudioFile originalCloseAudio = nullptr;

int32_t MPEG1_STDCALL watchAudioName(int32_t id, char* buffer, int32_t size) {
  if (activeCheckpoint) activeCheckpoint->mark();
  return originalAudioName(id, buffer, size);
}
int32_t MPEG1_STDCALL watchCloseAudio(void* file) {
  const int32_t r = originalCloseAudio(file);
  if (activeCheckpoint) activeCheckpoint->mark();
  return r;
}

struct ExportFiles {
  std::string target, video, audio, system;
  explicit ExportFiles(const std::string& dir)
      : target(dir + "/take.avi"),
        video(linked::videoNameOf(target)),
        audio(linked::audioNameOf(target)),
        system(linked::systemNameOf(target)) {}
  void clear() const {
    for (const std::string* p : {&target, &video, &audio, &system}) removeFile(*p);
  }
};

class FaultInjection : public ::testing::TestWithParam<Fault> {
 protected:
  static void SetUpTestSuite() {
    folder = new std::string(std::string(::testing::TempDir()) + "m1robust_fault");
    std::string dir = *folder;
    std::filesystem_mkdir(dir);
  }
};

}  // namespace
