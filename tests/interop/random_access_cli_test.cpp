// Our own export read at random: through hostkit's picture-by-picture driver (op 1 and op 3, as
// an editing host scrubs) and through mpeg1host import --picture N,M,... and --pictures A-B;
// every picture equals the one a whole import in file order gives.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/interop/tool_support.h"
#include "tests/interop/plugin_support.h"
#include "tools/hostkit/hostkit.h"
#include "tools/hostkit/picture_import.h"

using interop::bin;
using interop::run;
using interop::plugin;
using interop::temp;

namespace {

// This run's own files in the shared temporary folder: other builds may run these tests at once.
std::string own(const std::string& leaf) { return temp(std::to_string(getpid()) + "_" + leaf); }

// A system stream of 120 pictures (our default pattern, open groups of nine) with audio.
const std::string& exported() {
  static std::string file;
  // The path is set before the export runs, so a failed export is reported once and not tried
  // again: later calls just return the same path.
  if (file.empty()) {
    file = own("random_access.mpg");
    int status = 0;
    const std::string log = run(bin("mpeg1host") + " export -y '" + file +
                                "' --pattern 96x64:120 --tone 5 --quality 60", &status);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
    // function has to return one.
    EXPECT_EQ(status, 0) << log;
    // Registered after `file` is constructed, so at exit the handler runs before the string is
    // destroyed. Its own call to exported() finds the path set and does not export again.
    std::atexit([] { std::remove(exported().c_str()); });
  }
  return file;
}

// The pictures read in `order` through the driver, by number.
std::vector<std::vector<uint8_t>> readThroughHost(const std::vector<int32_t>& order,
                                                  const char* profile = nullptr) {
  hostkit::Host host(plugin());
  // The request keeps a bare pointer into the static string, which outlives this host.
  host.request().fileName = exported().c_str();
  host.request().flags = REQ_PICTURE_BY_PICTURE;
  host.request().profileName = profile;
  hostkit::PictureImport reads(host);
  // Slots are indexed by picture number, counted from 1, so the highest number needs one slot
  // more: an order containing 120 gives 121 slots, with slot 0 unused.
  std::vector<std::vector<uint8_t>> pictures(order.empty() ? 0 : *std::max_element(order.begin(), order.end()) + 1);
  const bool read = reads.readInOrder(order, [&](int32_t n, const hostkit::Bitmap& picture) {
    EXPECT_GT(picture.width, 0) << "picture " << n;
    std::vector<uint8_t>& slot = pictures[static_cast<size_t>(n)];
    // An order may name a picture twice; the second read must give the same rows as the first,
    // whatever was read in between.
    if (!slot.empty()) { EXPECT_EQ(slot, picture.rows) << "picture " << n << " read again"; }
    slot = picture.rows;
    return true;
  });
  EXPECT_TRUE(read);
  return pictures;
}

std::vector<int32_t> oneTo(int32_t count) {
  std::vector<int32_t> all;
  for (int32_t n = 1; n <= count; ++n) all.push_back(n);
  return all;
}

}  // namespace

TEST(RandomAccess, HostReadsInAnyOrderGiveTheSequentialPictures) {
  const std::vector<int32_t> forward = oneTo(120);
  const auto expected = readThroughHost(forward);
  std::vector<int32_t> shuffled = forward;
  // The fixed seed repeats the same order on each run with a given standard library, so a failure
  // can be reproduced.
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(18));
  std::vector<int32_t> backwards(forward.rbegin(), forward.rend());
  // Long jumps between both ends and the middle, with 1 read three times and 120 twice, which also
  // exercises the repeat check in readThroughHost.
  std::vector<int32_t> ends = {120, 1, 119, 2, 60, 1, 120, 59, 61, 1};
  for (const std::vector<int32_t>* order : {&shuffled, &backwards, &ends}) {
    const auto got = readThroughHost(*order);
    // Only the numbers in the order are compared: slots of pictures that were not asked for stay
    // empty.
    for (int32_t n : *order) EXPECT_EQ(got[static_cast<size_t>(n)], expected[static_cast<size_t>(n)]) << n;
  }
}

TEST(RandomAccess, ImportCommandReadsTheListAndTheRangeInTheirOrder) {
  const std::string whole = own("ra_whole.y4m");
  int status = 0;
  std::string log = run(bin("mpeg1host") + " import -y '" + exported() + "' --y4m '" + whole + "'", &status);
  ASSERT_EQ(status, 0) << log;
  std::vector<hostkit::Bitmap> frames;
  {
    hostkit::Y4mReader in;
    std::string error;
    ASSERT_TRUE(in.open(whole, error)) << error;
    for (hostkit::Bitmap f; in.next(f, error);) frames.push_back(f);
  }
  // The cases below index up to frames[119], so a short import must stop the test here.
  ASSERT_EQ(frames.size(), 120u);
  struct Case {
    const char* option;
    std::vector<int32_t> order;
  };
  // The written order must follow the option: repeats are kept, and a range whose first number is
  // the larger counts down.
  const Case cases[] = {
      {"--picture 120,3,1,64,63,1", {120, 3, 1, 64, 63, 1}},
      {"--pictures 40-31", {40, 39, 38, 37, 36, 35, 34, 33, 32, 31}},
      {"--pictures 117-120", {117, 118, 119, 120}},
      {"--picture 77", {77}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    const std::string part = own("ra_part.y4m");
    log = run(bin("mpeg1host") + " import -y '" + exported() + "' " + c.option + " --y4m '" + part + "'",
              &status);
    ASSERT_EQ(status, 0) << log;
    hostkit::Y4mReader in;
    std::string error;
    ASSERT_TRUE(in.open(part, error)) << error;
    size_t i = 0;
    for (hostkit::Bitmap f; in.next(f, error); ++i) {
      // Stops before c.order[i] would be read past its end when the import writes too many
      // pictures; the count after the loop catches too few.
      ASSERT_LT(i, c.order.size());
      // Picture numbers start at 1 and the frames at 0: picture 120 is frames[119].
      EXPECT_EQ(f.rows, frames[static_cast<size_t>(c.order[i] - 1)].rows) << "picture " << c.order[i];
    }
    EXPECT_EQ(i, c.order.size());
    std::remove(part.c_str());
  }
  std::remove(whole.c_str());
  // Just outside 1 to 120 at both ends, an empty list entry, a range without its second number or
  // with a letter there, and both options at once.
  for (const char* bad : {"--picture 0", "--picture 3,,4", "--pictures 5", "--pictures 2-x",
                          "--picture 2 --pictures 1-3", "--picture 121"}) {
    run(bin("mpeg1host") + " import -y '" + exported() + "' " + bad + " --y4m '" + own("ra_bad.y4m") + "'",
        &status);
    EXPECT_NE(status, 0) << bad;
  }
}
