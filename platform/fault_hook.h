// Test hook of the platform layer: a file write that fails on demand, so that "a file could not
// be written" (2000) is a real, testable path at every write a run makes, as memFailAllocation
// makes "no memory" one. The normal path pays one counter increment per write.
#pragma once

namespace mpeg1::platform {

// The n-th file write (1 = the next one) from now fails, writing nothing, as do none after it
// unless `sticky`. 0 turns the hook off. Writes of the RIFF chunk writer count too.
void fileFailWrite(long n, bool sticky = false);
// File writes attempted (successful or failed) since the process started.
long fileWriteCount();

// For the platform's fileWrite: counts the write and tells whether it is to fail.
bool fileWriteShouldFail();

// The n-th thread start (1 = the next one) from now fails, as do all after it when `sticky`;
// 0 turns the hook off. Lets a test reach the path where the system refuses a thread.
void threadFailStart(long n, bool sticky = false);
// For the worker pool: counts the start and tells whether it is to fail.
bool threadStartShouldFail();

}  // namespace mpeg1::platform
