// The module's memory helpers. Every allocation of the module goes through them, so that "no
// memory" is a real, testable path: a test can make the n-th allocation from now fail.
#pragma once

#include <cstddef>

namespace mpeg1 {

using MemHandle = void*;

// A fixed block, locked at once. None when memory is short.
void* memAlloc(std::size_t bytes);
// A fixed, zero-filled block of count x size bytes (none also when the product overflows).
void* memAllocZeroed(std::size_t count, std::size_t size);
// A movable, zero-filled block, locked: the kind of block that crosses to the host.
void* memAllocShared(std::size_t bytes);
// Resizes a block from any of the above, keeping its contents; none (and the old block still
// valid) when memory is short.
void* memResize(void* pointer, std::size_t bytes);
// Frees a block from any of the above; none is allowed.
void memFree(void* pointer);
// The handle of a locked block, found from its pointer.
MemHandle memHandleOf(const void* pointer);

// Test hook: the n-th allocation (1 = the next one) from now fails, as do none after it unless
// `sticky`. 0 turns the hook off. Resizes count as allocations.
void memFailAllocation(long n, bool sticky = false);
// Allocations made (successful or failed) since the process started; lets a test find every
// allocation site reached by a run.
long memAllocationCount();

// Allocations made by work running on worker threads are counted and failed apart: their places
// among the caller's allocations depend on the threads' timing, so the count above stays what a
// run on one thread has, and a test failing its n-th allocation fails the same site every time.
// The scope marks the work of a worker thread; the hook works as memFailAllocation does.
class WorkerAllocationScope {
 public:
  WorkerAllocationScope();
  ~WorkerAllocationScope();
  WorkerAllocationScope(const WorkerAllocationScope&) = delete;
  WorkerAllocationScope& operator=(const WorkerAllocationScope&) = delete;
};
void memFailWorkerAllocation(long n, bool sticky = false);
long memWorkerAllocationCount();

// Owns a block from the helpers for one scope.
class MemBlock {
 public:
  MemBlock() = default;
  explicit MemBlock(void* p) : p_(p) {}
  MemBlock(const MemBlock&) = delete;
  MemBlock& operator=(const MemBlock&) = delete;
  MemBlock(MemBlock&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  MemBlock& operator=(MemBlock&& o) noexcept {
    if (this != &o) {
      memFree(p_);
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  ~MemBlock() { memFree(p_); }
  void* get() const { return p_; }
  template <class T>
  T* as() const { return static_cast<T*>(p_); }
  void* release() {
    void* p = p_;
    p_ = nullptr;
    return p;
  }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  void* p_ = nullptr;
};

}  // namespace mpeg1
