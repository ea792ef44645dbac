// The plug-in beside the programs, loaded once for the tests that talk to it directly.
#pragma once

#include <gtest/gtest.h>

#include "tests/interop/tool_support.h"
#include "tools/hostkit/hostkit.h"

namespace interop {

inline const hostkit::Plugin& plugin() {
  static hostkit::Plugin p;
  if (!p.loaded()) {
    EXPECT_TRUE(p.load(bin(hostkit::Plugin::fileName().c_str()))) << p.error();
  }
  return p;
}

}  // namespace interop
