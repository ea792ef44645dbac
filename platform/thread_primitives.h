// What the worker pool needs of the system's threads, one small set per system (posix/ and
// win32/), so that the pool itself is written once. The objects live in blocks of the pool's
// own record; each system checks that its types fit.
#pragma once

#include <cstdint>

namespace mpeg1::platform::threads {

struct alignas(16) LockSpace {
  unsigned char bytes[64];
};
struct alignas(16) SignalSpace {
  unsigned char bytes[64];
};
using ThreadId = std::uintptr_t;

void lockInit(LockSpace* lock);
void lockDestroy(LockSpace* lock);
void lockEnter(LockSpace* lock);
void lockLeave(LockSpace* lock);

// A condition signalled under the lock.
void signalInit(SignalSpace* signal);
void signalDestroy(SignalSpace* signal);
void signalWait(SignalSpace* signal, LockSpace* lock);
void signalAll(SignalSpace* signal);
// Wakes one waiter (at least one), where any of them can take what was signalled.
void signalOne(SignalSpace* signal);

// Starts a thread running body(context); false when the system would not.
bool threadStart(ThreadId* thread, void (*body)(void* context), void* context);
void threadJoin(ThreadId thread);

int onlineProcessors();

// Gives this thread's processor to another thread that is ready to run, if there is one.
void yieldProcessor();

}  // namespace mpeg1::platform::threads
