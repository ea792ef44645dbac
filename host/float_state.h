// The floating-point state the module computes in.
#pragma once

#if defined(__SSE2__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace mpeg1::host {

// The encoders compute in SSE single and double precision and must round the same way under
// every host. A host may have turned on flush-to-zero, denormals-are-zero or another rounding
// mode: each call from the host runs with the default control state and gives the host its own
// back. Every way in from the host (the entry, the export object's call table) holds one.
class DefaultFloatingPoint {
 public:
#if defined(__SSE2__) || defined(__x86_64__)
  DefaultFloatingPoint() : saved_(_mm_getcsr()) { _mm_setcsr(0x1F80); }
  ~DefaultFloatingPoint() { _mm_setcsr(saved_); }
  DefaultFloatingPoint(const DefaultFloatingPoint&) = delete;
  DefaultFloatingPoint& operator=(const DefaultFloatingPoint&) = delete;

 private:
  unsigned saved_;
#endif
};

}  // namespace mpeg1::host
