// The module's one exported entry and the dispatch of operation codes.
#include "common/memory.h"
#include "common/report.h"
#include "common/status.h"
#include "host/operations.h"
#include "host/settings.h"

#if defined(__SSE2__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

using namespace mpeg1;

namespace {

// The encoders compute in SSE single and double precision and must round the same way under
// every host. A host may have turned on flush-to-zero, denormals-are-zero or another rounding
// mode: each call runs with the default control state and gives the host its own back.
class DefaultFloatingPoint {
 public:
#if defined(__SSE2__) || defined(__x86_64__)
  DefaultFloatingPoint() : saved_(_mm_getcsr()) { _mm_setcsr(0x1F80); }
  ~DefaultFloatingPoint() { _mm_setcsr(saved_); }

 private:
  unsigned saved_;
#endif
};

int32_t dispatch(int32_t op, HostRequest* request) {
  switch (op) {
    case OP_IMPORT: return host::importOp(request);
    case OP_EXPORT_FRAME:
      if (request->exportObject) return 1;  // the export object takes the frames
      return host::exportFrame(request);
    case OP_DESCRIBE: return host::describeOp(request);
    case OP_EXPORT_OBJECT: return host::createExportObject(request);
    case OP_IMPORT_CLOSE: return host::closeImportOp(request);
    case OP_EXPORT_END:
      return request->callTable ? host::destroyExportObject(request) : host::endExport(request);
    case OP_OPTIONS: return host::optionsOp(request);
    default: return 1;  // 0, 4, 8, 10 and every unknown code: nothing to do
  }
}

}  // namespace

extern "C" MPEG1_EXPORT int32_t MPEG1_STDCALL PluginEntry(int32_t op, HostRequest* request) {
  moduleInstance = platform::moduleHandle();
  DefaultFloatingPoint defaults;
  return dispatch(op, request);
}

