// The plug-in as a host sees it: loaded from its library, driven through PluginEntry only.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "tools/hostkit/hostkit.h"

namespace {

const hostkit::Plugin& plugin() {
  static hostkit::Plugin p;
  if (!p.loaded()) {
    std::string path = std::string(M1_BIN_DIR) + "/" + hostkit::Plugin::fileName();
    EXPECT_TRUE(p.load(path)) << p.error();
  }
  return p;
}

std::string tempName(const char* leaf) { return std::string(::testing::TempDir()) + "m1e_" + leaf; }

}  // namespace

TEST(Entry, OpsWithoutWorkReturnOneAndTouchNothing) {
  hostkit::Host host(plugin());
  HostRequest& r = host.request();
  // A request full of recognisable bytes: any write by the module shows.
  std::memset(&r, 0xA5, sizeof r);
  r.hostServices = nullptr;
  HostRequest before;
  std::memcpy(&before, &r, sizeof r);
  for (int op : {0, 11, -1, 4, 8, 10, 1000, -100000}) {
    EXPECT_EQ(plugin().call(op, &r), 1) << op;
    EXPECT_EQ(std::memcmp(&before, &r, sizeof r), 0) << op;
  }
}

TEST(Entry, ExportFrameWithExportObjectReturnsAtOnce) {
  hostkit::Host host(plugin());
  HostRequest& r = host.request();
  int dummy = 0;
  r.exportObject = &dummy;
  r.frameNumber = 1;
  r.frameBits = nullptr;  // would crash if read
  EXPECT_EQ(host.call(OP_EXPORT_FRAME), 1);
  EXPECT_EQ(r.moduleState, nullptr);
}

TEST(Entry, OptionsQuietDefaultsAndProfile) {
  hostkit::Host host(plugin());
  HostRequest& r = host.request();
  r.flags = REQ_QUIET;
  ASSERT_EQ(host.call(OP_OPTIONS), 1);
  ASSERT_NE(r.settings, nullptr);
  auto* s = static_cast<ExportSettings*>(r.settings);
  EXPECT_EQ(s->withAudio, 1);
  EXPECT_EQ(s->makeSystemStream, 0);
  EXPECT_EQ(s->keepVideoStream, 0);
  EXPECT_EQ(s->quality, 100);
  EXPECT_EQ(s->motionMode, 100);

  // The second call re-reads the profile into the same block.
  std::string profile = tempName("entry.ini");
  {
    std::ofstream f(profile);
    f << "[MPEG-1 Export]\nquality=42\n";
  }
  void* block = r.settings;
  r.profileName = profile.c_str();
  ASSERT_EQ(host.call(OP_OPTIONS), 1);
  EXPECT_EQ(r.settings, block);
  EXPECT_EQ(s->quality, 42);
  EXPECT_EQ(s->motionMode, 100);
  EXPECT_EQ(s->withAudio, 1);

  // Op 7 without a session frees the settings and says there was nothing to finish.
  EXPECT_EQ(host.call(OP_EXPORT_END), 0);
  EXPECT_EQ(r.settings, nullptr);
}

#if defined(__SSE2__) || defined(__x86_64__)
#include <xmmintrin.h>

TEST(Entry, TheHostsFloatingPointStateComesBack) {
  hostkit::Host host(plugin());
  const unsigned saved = _mm_getcsr();
  const unsigned hostState = 0x1F80 | 0x8040 | 0x6000;  // flush-to-zero, denormals-are-zero, truncate
  _mm_setcsr(hostState);
  host.request().flags = REQ_QUIET;
  const int32_t result = host.call(OP_OPTIONS);
  const unsigned after = _mm_getcsr();
  _mm_setcsr(saved);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(after, hostState);
  host.call(OP_EXPORT_END);
}
#endif
