// The module's one exported entry and the dispatch of operation codes.
#include "common/memory.h"
#include "common/report.h"
#include "common/status.h"
#include "host/operations.h"
#include "host/settings.h"

#include "host/float_state.h"

using namespace mpeg1;

namespace {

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
  host::DefaultFloatingPoint defaults;
  return dispatch(op, request);
}

