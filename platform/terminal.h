// The terminal a person may be sitting at: the module's text forms ask questions there when no
// window system is at hand. Standard input carries the answers and standard error the form, so
// that standard output stays free for a host's own data.
#pragma once

namespace mpeg1::platform {

// True when standard input and standard error are both terminals: someone can read a form on
// standard error and answer it on standard input.
bool interactiveTerminal();

// Reads one line from standard input into `buffer` (at most size - 1 characters and a
// terminator), without its line end; the rest of a longer line is read and dropped. False at the
// end of the input or on a read error, with an empty buffer.
bool terminalReadLine(char* buffer, int size);

// Writes `text` to standard error as it stands.
void terminalWrite(const char* text);

}  // namespace mpeg1::platform
