// Windows side of the terminal. The module shows its real dialogs here, so no text form is
// offered: a console is never taken as a place to ask. The reads and writes work on the standard
// handles through the runtime, for whoever fills in a console form later.
#include <cstdio>
#include <cstring>

#include "platform/terminal.h"

namespace mpeg1::platform {

bool interactiveTerminal() { return false; }

bool terminalReadLine(char* buffer, int size) {
  if (!buffer || size <= 0) return false;
  buffer[0] = 0;
  if (!std::fgets(buffer, size, stdin)) {
    buffer[0] = 0;
    return false;
  }
  std::size_t n = std::strlen(buffer);
  bool whole = n > 0 && buffer[n - 1] == '\n';
  while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r')) buffer[--n] = 0;
  if (!whole) {
    int c;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n') {
    }
  }
  return true;
}

void terminalWrite(const char* text) {
  if (!text) return;
  std::fputs(text, stderr);
  std::fflush(stderr);
}

}  // namespace mpeg1::platform
