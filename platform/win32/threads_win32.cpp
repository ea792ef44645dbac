// Win32 threads under the worker pool: critical sections, condition variables, and threads
// started through the C runtime so that its per-thread data is set up and released. The module
// starts and joins them only from the host's calls, never from DllMain, where the loader lock is
// held and a join would wait forever.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <process.h>

#include "platform/thread_primitives.h"

namespace mpeg1::platform::threads {

static_assert(sizeof(CRITICAL_SECTION) <= sizeof(LockSpace));
static_assert(sizeof(CONDITION_VARIABLE) <= sizeof(SignalSpace));
static_assert(sizeof(HANDLE) <= sizeof(ThreadId));

namespace {
CRITICAL_SECTION* asSection(LockSpace* l) { return reinterpret_cast<CRITICAL_SECTION*>(l->bytes); }
CONDITION_VARIABLE* asCondition(SignalSpace* s) {
  return reinterpret_cast<CONDITION_VARIABLE*>(s->bytes);
}

struct Start {
  void (*body)(void*);
  void* context;
  HANDLE copied;
};

unsigned __stdcall threadMain(void* p) {
  auto* s = static_cast<Start*>(p);
  void (*body)(void*) = s->body;
  void* context = s->context;
  SetEvent(s->copied);  // the starter's record may go from here on
  body(context);
  return 0;
}
}  // namespace

void lockInit(LockSpace* l) { InitializeCriticalSection(asSection(l)); }
void lockDestroy(LockSpace* l) { DeleteCriticalSection(asSection(l)); }
void lockEnter(LockSpace* l) { EnterCriticalSection(asSection(l)); }
void lockLeave(LockSpace* l) { LeaveCriticalSection(asSection(l)); }

void signalInit(SignalSpace* s) { InitializeConditionVariable(asCondition(s)); }
void signalDestroy(SignalSpace*) {}
void signalWait(SignalSpace* s, LockSpace* l) {
  SleepConditionVariableCS(asCondition(s), asSection(l), INFINITE);
}
void signalAll(SignalSpace* s) { WakeAllConditionVariable(asCondition(s)); }
void signalOne(SignalSpace* s) { WakeConditionVariable(asCondition(s)); }

bool threadStart(ThreadId* thread, void (*body)(void*), void* context) {
  Start s{body, context, CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  if (!s.copied) return false;
  const std::uintptr_t h = _beginthreadex(nullptr, 0, threadMain, &s, 0, nullptr);
  if (h) WaitForSingleObject(s.copied, INFINITE);
  CloseHandle(s.copied);
  if (!h) return false;
  *thread = static_cast<ThreadId>(h);
  return true;
}

void threadJoin(ThreadId thread) {
  HANDLE h = reinterpret_cast<HANDLE>(thread);
  WaitForSingleObject(h, INFINITE);
  CloseHandle(h);
}

void yieldProcessor() { SwitchToThread(); }

int onlineProcessors() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process) {
    int n = 0;
    for (; process; process &= process - 1) ++n;
    return n;
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

}  // namespace mpeg1::platform::threads
