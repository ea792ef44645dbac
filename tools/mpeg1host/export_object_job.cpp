#include "tools/mpeg1host/export_job.h"

bool runObjectExport(const hostkit::Plugin&, const ExportJob&, FrameSource&, const std::string&,
                     const std::string&, ExportResult& result) {
  result.error = "--object: the export object is not in this build yet";
  return false;
}
