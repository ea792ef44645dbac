#include "common/report.h"

namespace mpeg1 {

platform::InstanceHandle moduleInstance = nullptr;

int loadModuleString(int id, char* buffer, int size) {
  return platform::loadString(moduleInstance, id, buffer, size);
}

void reportError(std::int16_t code) {
  char caption[256];
  char text[256];
  loadModuleString(9001, caption, sizeof caption);
  loadModuleString(code, text, sizeof text);
  platform::messageBox(caption, text);
}

}  // namespace mpeg1
