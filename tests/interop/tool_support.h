// Running the project's programs and peer tools from tests.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace interop {

// The command's standard output (standard error goes where `stderrTo` says); `status` gets the
// exit status.
inline std::string run(const std::string& command, int* status = nullptr,
                       const char* stderrTo = "2>&1") {
  std::string full = command + " " + stderrTo;
  FILE* p = popen(full.c_str(), "r");
  std::string out;
  if (!p) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

inline bool have(const char* tool) {
  int status = 0;
  run(std::string("command -v ") + tool + " >/dev/null", &status);
  return status == 0;
}

inline std::string bin(const char* program) { return std::string(M1_BIN_DIR) + "/" + program; }

// Files of a shared temporary folder, which an earlier run may have left: the programs are run
// with -y where they write them.
inline std::string temp(const std::string& leaf) {
  return std::string(::testing::TempDir()) + "m1i_" + leaf;
}

}  // namespace interop
