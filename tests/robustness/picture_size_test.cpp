// Every picture size the sequence header can carry, at its edges and at the sizes whose block
// counts pass 16 bits: each exports through op 2 and through the export object, imports back
// with its picture count and size, and decodes in ffmpeg without an error. A size beyond 4095
// is refused with its message before the host's target or any output is touched.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/status.h"
#include "tests/fuzz/linked_plugin.h"
#include "tests/robustness/robust_support.h"
#if !defined(_WIN32)
#include "tests/interop/tool_support.h"
#endif

using namespace mpeg1;
using namespace mpeg1::robust;
using linked::ExportCase;

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define M1_UNDER_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define M1_UNDER_SANITIZER 1
#endif

struct SizeCase {
  const char* name;
  std::int32_t width, height;
  bool fits;
};

// 2040 x 2040 codes as 2048 x 2048: both have 65,536 blocks of 8 x 8, which a 16-bit count wraps
// to 0; 2560 x 1440 and 3840 x 2160 pass 32,767 blocks, which it turns negative; 4095 x 4095 has
// 262,144. 4096 x 1024 and 1024 x 4096 are a pel beyond what the header can carry.
const SizeCase kSizes[] = {
    {"1x1", 1, 1, true},
    {"16x16", 16, 16, true},
    {"4095x1", 4095, 1, true},
    {"1x4095", 1, 4095, true},
    {"2040x2040", 2040, 2040, true},
    {"2048x2048", 2048, 2048, true},
    {"4096x1024", 4096, 1024, false},
    {"1024x4096", 1024, 4096, false},
    {"2560x1440", 2560, 1440, true},
    {"3840x2160", 3840, 2160, true},
    {"4095x4095", 4095, 4095, true},
};

// Four frames give an I, a P and two B pictures with the export's pattern; the coarsest quality
// and the quickest search keep the large sizes fast.
constexpr std::int32_t kFrames = 4;

ExportCase job(const std::string& target, const SizeCase& c, std::int32_t frames) {
  ExportCase j;
  j.target = target;
  j.width = c.width;
  j.height = c.height;
  j.frames = frames;
  j.makeSystemStream = 0;
  j.keepVideoStream = 1;
  j.quality = 1;
  j.motionMode = 1;
  return j;
}

// What op 3 says of a file, and the size of its last picture as op 1 delivers it.
struct Imported {
  std::int32_t pictures = 0, width = 0, height = 0;
  std::int32_t lastWidth = 0, lastRows = 0;
};

Imported importBack(const std::string& file) {
  Imported d;
  hostkit::Host host(linked::linkedPlugin());
  host.request().fileName = file.c_str();
  if (!host.call(OP_DESCRIBE)) return d;
  d.pictures = host.request().frameCount;
  d.width = host.request().width;
  d.height = host.request().height;
  std::free(host.request().colourTable);
  host.reset();
  HostRequest& r = host.request();
  r.fileName = file.c_str();
  r.flags = REQ_PICTURE_BY_PICTURE;
  host.useRowSink(true);
  // The first picture opens the file; then the last, which the decoder reaches through all.
  r.frameNumber = 1;
  if (host.call(OP_IMPORT)) {
    host.rows.clear();
    r.frameNumber = d.pictures;
    if (host.call(OP_IMPORT) && !host.rows.empty()) {
      d.lastWidth = host.rows.front().pixelsPerRow;
      for (const auto& rows : host.rows) d.lastRows += rows.rowCount;
    }
  }
  host.call(OP_IMPORT_CLOSE);
  return d;
}

// Slice start codes (00 00 01 01 .. AF) in a video stream.
std::int32_t sliceCount(const std::string& file) {
  const std::vector<std::uint8_t> b = readFile(file);
  std::int32_t n = 0;
  for (std::size_t i = 0; i + 3 < b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] >= 0x01 && b[i + 3] <= 0xAF) ++n;
  return n;
}

class PictureSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(PictureSizes, ExportImportAndPeerDecode) {
  const SizeCase& c = GetParam();
#if defined(M1_UNDER_SANITIZER)
  if (std::int64_t{c.width} * c.height > 4 * 1024 * 1024)
    GTEST_SKIP() << "pictures above 4 Mpel run in the builds without sanitizers";
#endif
  const std::string dir = freshFolder(c.name);
  for (const bool object : {false, true}) {
    SCOPED_TRACE(object ? "export object" : "ops 2 and 7");
    const std::string t = dir + (object ? "/object.avi" : "/request.avi");
    { std::ofstream(t) << "the host's own file"; }
    // The object exports fewer frames: what differs from op 2 is how a frame arrives. Above
    // 4 Mpel (the slowest cases, under Wine most of all) three pictures in all: the slice layout
    // of P and B pictures is the same at every size past 65,536 blocks, which 2048 x 2048 has.
    const bool large = std::int64_t{c.width} * c.height > 4 * 1024 * 1024;
    const std::int32_t frames = object ? (large ? 1 : 2) : (large ? 2 : kFrames);
    Messages messages;
    const linked::ExportOutcome out =
        object ? linked::runObjectExport(job(t, c, frames)) : linked::runExport(job(t, c, frames));
    const std::string video = linked::videoNameOf(t);
    if (!c.fits) {
      EXPECT_TRUE(out.refused);
      EXPECT_EQ(out.framesAccepted, 0);
      EXPECT_EQ(messages.describe(), std::to_string(kStatusPictureSizeOutOfRange));
      EXPECT_FALSE(exists(video));
      // Op 2 refuses at the first frame, before the session starts: the target stays. (The
      // export object took the target over at op 5, before any size was known.)
      if (!object) { EXPECT_TRUE(exists(t)); }
      continue;
    }
    EXPECT_FALSE(out.refused);
    EXPECT_EQ(out.framesAccepted, frames);
    EXPECT_EQ(out.endResult, 1);
    EXPECT_EQ(messages.describe(), "none");

    // One slice a picture, whatever the size: a slice never ends inside a picture.
    EXPECT_EQ(sliceCount(video), frames);

    const Imported back = importBack(video);
    EXPECT_EQ(back.pictures, frames);
    EXPECT_EQ(back.width, c.width);
    EXPECT_EQ(back.height, c.height);
    EXPECT_EQ(back.lastWidth, c.width);
    EXPECT_EQ(back.lastRows, c.height);

#if !defined(_WIN32)
    if (!interop::have("ffprobe")) {
      std::printf("ffprobe is not installed: the peer decode is not checked\n");
      continue;
    }
    int status = 0;
    // Every picture decoded, and nothing said about the stream on the way.
    const std::string report = interop::run(
        "ffprobe -v error -count_frames -select_streams v -show_entries stream=width,height,"
        "nb_read_frames -of csv=p=0 '" + video + "'", &status, "2>&1");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(report, std::to_string(c.width) + "," + std::to_string(c.height) + "," +
                          std::to_string(frames) + "\n");
#endif
  }
}

INSTANTIATE_TEST_SUITE_P(Robustness, PictureSizes, ::testing::ValuesIn(kSizes),
                         [](const ::testing::TestParamInfo<SizeCase>& i) { return std::string(i.param.name); });

}  // namespace
