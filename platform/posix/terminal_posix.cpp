// POSIX side of the terminal: unbuffered reads and writes on descriptors 0 and 2, so that what a
// form prints is on the screen before it waits for the answer.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/terminal.h"

namespace mpeg1::platform {

bool interactiveTerminal() { return ::isatty(0) == 1 && ::isatty(2) == 1; }

bool terminalReadLine(char* buffer, int size) {
  if (!buffer || size <= 0) return false;
  int n = 0;
  bool any = false;
  for (;;) {
    char c;
    ssize_t got = ::read(0, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // A last line without its line end still counts; nothing at all is the end of the input.
      buffer[n] = 0;
      return any;
    }
    any = true;
    if (c == '\n') break;
    if (n < size - 1) buffer[n++] = c;
  }
  if (n > 0 && buffer[n - 1] == '\r') --n;
  buffer[n] = 0;
  return true;
}

void terminalWrite(const char* text) {
  if (!text) return;
  std::size_t left = std::strlen(text);
  while (left > 0) {
    ssize_t put = ::write(2, text, left);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    text += put;
    left -= static_cast<std::size_t>(put);
  }
}

}  // namespace mpeg1::platform
