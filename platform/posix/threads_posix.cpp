// POSIX threads under the worker pool.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

#include "platform/thread_primitives.h"

namespace mpeg1::platform::threads {

static_assert(sizeof(pthread_mutex_t) <= sizeof(LockSpace) && alignof(pthread_mutex_t) <= 16);
static_assert(sizeof(pthread_cond_t) <= sizeof(SignalSpace) && alignof(pthread_cond_t) <= 16);
static_assert(sizeof(pthread_t) <= sizeof(ThreadId));

namespace {
pthread_mutex_t* asMutex(LockSpace* l) { return reinterpret_cast<pthread_mutex_t*>(l->bytes); }
pthread_cond_t* asCond(SignalSpace* s) { return reinterpret_cast<pthread_cond_t*>(s->bytes); }

struct Start {
  void (*body)(void*);
  void* context;
};

// The start record is the new thread's to free: the starter goes on at once rather than waiting
// for each thread to be scheduled (a pool's threads start one after another).
void* threadMain(void* p) {
  const Start start = *static_cast<Start*>(p);
  std::free(p);
  start.body(start.context);
  return nullptr;
}
}  // namespace

void lockInit(LockSpace* l) { new (l->bytes) pthread_mutex_t(PTHREAD_MUTEX_INITIALIZER); }
void lockDestroy(LockSpace* l) { pthread_mutex_destroy(asMutex(l)); }
void lockEnter(LockSpace* l) { pthread_mutex_lock(asMutex(l)); }
void lockLeave(LockSpace* l) { pthread_mutex_unlock(asMutex(l)); }

void signalInit(SignalSpace* s) { new (s->bytes) pthread_cond_t(PTHREAD_COND_INITIALIZER); }
void signalDestroy(SignalSpace* s) { pthread_cond_destroy(asCond(s)); }
void signalWait(SignalSpace* s, LockSpace* l) { pthread_cond_wait(asCond(s), asMutex(l)); }
void signalAll(SignalSpace* s) { pthread_cond_broadcast(asCond(s)); }
void signalOne(SignalSpace* s) { pthread_cond_signal(asCond(s)); }

bool threadStart(ThreadId* thread, void (*body)(void*), void* context) {
  auto* start = static_cast<Start*>(std::malloc(sizeof(Start)));
  if (!start) return false;
  *start = Start{body, context};
  pthread_t t;
  if (pthread_create(&t, nullptr, threadMain, start) != 0) {
    std::free(start);
    return false;
  }
  *thread = static_cast<ThreadId>(t);
  return true;
}

void threadJoin(ThreadId thread) { pthread_join(static_cast<pthread_t>(thread), nullptr); }

void yieldProcessor() { sched_yield(); }

int onlineProcessors() {
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
#endif
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace mpeg1::platform::threads
