// Random access through the reader: every picture read in any order equals the same picture of
// a decode from the start, the reads restart near the picture instead of at the file's start,
// and streams whose headers show damage fall back to decoding forward. Audio frames read at
// random equal their sequential decode too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "decoder/reader.h"
#include "decoder/reader_index.h"
#include "tests/decoder/decoder_test_support.h"

using namespace mpeg1;
using namespace mpeg1::decoder;
using decoder_test::TempDir;
using decoder_test::VideoStream;

namespace {

std::uint64_t hashOf(const std::uint8_t* p, std::size_t n) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

class OpenReader {
 public:
  explicit OpenReader(const std::string& path, std::int16_t reconstruction = kReconstructionFast) {
    reader.reconstruction = reconstruction;
    opened = readerOpen(&reader, path.c_str(), &info) != 0;
  }
  ~OpenReader() {
    if (!opened) return;
    readerEndStream(&reader, 0);
    readerEndStream(&reader, 1);
    readerClose(&reader);
  }
  // The hash of picture n's rows, 0 when the read fails.
  std::uint64_t picture(std::int32_t n) {
    ReaderData data{};
    if (!readerRead(&reader, 0, n, &data)) return 0;
    auto* p = static_cast<DecodedPicture*>(data.data);
    const std::size_t bytes = static_cast<std::size_t>((reader.video.width * 3 + 3) & ~3) *
                              static_cast<std::size_t>(reader.video.height);
    const std::uint64_t h = hashOf(static_cast<const std::uint8_t*>(p->bits), bytes);
    readerFreeData(&reader, 0, &data);
    return h;
  }
  std::uint64_t audio(std::int32_t i) {
    ReaderData data{};
    if (!readerRead(&reader, 1, i, &data)) return 0;
    auto* a = static_cast<DecodedAudio*>(data.data);
    const std::uint64_t h = hashOf(static_cast<const std::uint8_t*>(a->samples),
                                   static_cast<std::size_t>(a->byteCount));
    readerFreeData(&reader, 1, &data);
    return h;
  }
  std::int32_t pictures() const { return reader.video.pictureCount; }
  std::int32_t decoded() const { return reader.index ? reader.index->decodedPictures : -1; }
  std::int32_t entries() const { return reader.index ? reader.index->pictureCount : 0; }

  MpegReader reader{};
  ReaderFileInfo info{};
  bool opened = false;
};

std::vector<std::uint64_t> sequentialPictures(const std::string& path, std::int16_t mode) {
  OpenReader r(path, mode);
  std::vector<std::uint64_t> out;
  if (!r.opened) return out;
  for (std::int32_t n = 0; n < r.pictures(); ++n) out.push_back(r.picture(n));
  return out;
}

// Orders a host reads in: random, backwards one by one, the ends, jumps forward, and each
// picture twice in a row.
std::vector<std::vector<std::int32_t>> readOrders(std::int32_t count, unsigned seed) {
  std::vector<std::vector<std::int32_t>> orders;
  std::vector<std::int32_t> all(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) all[static_cast<std::size_t>(i)] = i;
  std::mt19937 random(seed);
  std::vector<std::int32_t> shuffled = all;
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  orders.push_back(shuffled);
  orders.emplace_back(all.rbegin(), all.rend());
  orders.push_back({count - 1, 0, count - 1, count / 2, 1, count - 2, 0});
  std::vector<std::int32_t> jumps;
  for (std::int32_t n = 0; n < count; n += 7) jumps.push_back(n);
  for (std::int32_t n = count - 1; n >= 0; n -= 5) jumps.push_back(n);
  orders.push_back(jumps);
  std::vector<std::int32_t> twice;
  for (std::int32_t n = count - 1; n >= 0; n -= 3) twice.insert(twice.end(), {n, n});
  orders.push_back(twice);
  return orders;
}

// Every order on a fresh reader gives each picture's sequential hash.
void expectRandomReadsExact(const std::string& path, unsigned seed = 1,
                            std::int16_t mode = kReconstructionFast) {
  const std::vector<std::uint64_t> expected = sequentialPictures(path, mode);
  ASSERT_FALSE(expected.empty());
  for (std::uint64_t h : expected) ASSERT_NE(h, 0u);
  const auto count = static_cast<std::int32_t>(expected.size());
  int orderNumber = 0;
  for (const std::vector<std::int32_t>& order : readOrders(count, seed)) {
    OpenReader r(path, mode);
    ASSERT_TRUE(r.opened);
    for (std::int32_t n : order)
      ASSERT_EQ(r.picture(n), expected[static_cast<std::size_t>(n)])
          << "picture " << n << " of order " << orderNumber;
    ++orderNumber;
  }
}

// ---- Streams written here: intra-coded pictures whose grey level names them ------------------

struct Layout {
  const char* name;
  int groups;
  const char* pattern;   // coding order of one group: I, P, B with their display slots
  bool closed;           // closed_gop
  bool headerEachGroup;  // a sequence header before every group
  bool newMatrix;        // group 2's header loads an intra matrix that later headers keep
};

// Pictures of 32 x 16 pels, one slice per row; picture k of the file has grey level 60 + k.
std::vector<std::uint8_t> layoutStream(const Layout& l) {
  VideoStream s;
  int grey = 0;
  for (int g = 0; g < l.groups; ++g) {
    if (g == 0 || l.headerEachGroup) {
      if (l.newMatrix && g >= 2) {
        // A sequence header with an intra matrix of 8s.
        s.startCode(0xB3).bits.put(32, 12).put(16, 12).put(1, 4).put(3, 4);
        s.bits.put(20000, 18).put(1, 1).put(20, 10).put(0, 1).put(1, 1);
        for (int k = 0; k < 64; ++k) s.bits.put(k == 0 ? 8 : 8 + k % 5, 8);
        s.bits.put(0, 1);
      } else {
        s.sequence(32, 16);
      }
    }
    s.group(l.closed || g == 0);
    for (const char* p = l.pattern; *p; ++p) {
      const int type = *p == 'I' ? 1 : *p == 'P' ? 2 : 3;
      s.flatPicture(type, 0, 2, 1, (grey++ % 120) - 68);
    }
  }
  s.end();
  return s.data();
}

class LayoutCase : public ::testing::TestWithParam<Layout> {};

TEST_P(LayoutCase, EveryOrderGivesTheSequentialPictures) {
  TempDir dir;
  const std::string es = dir.file("s.m1v"), ps = dir.file("s.mpg");
  const std::vector<std::uint8_t> stream = layoutStream(GetParam());
  decoder_test::writeFile(es, stream);
  decoder_test::writeFile(ps, decoder_test::systemStream(stream, 0xE0, 700));
  for (const std::string& path : {es, ps}) {
    SCOPED_TRACE(path);
    expectRandomReadsExact(path);
    OpenReader r(path);
    EXPECT_GE(r.entries(), GetParam().groups - 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LayoutCase,
    ::testing::Values(
        Layout{"OpenGroupsOneHeader", 8, "IPBBPBB", false, false, false},
        Layout{"OpenGroupsHeaderEachGroup", 8, "IPBBPBB", false, true, false},
        Layout{"ClosedGroupsLeadingB", 8, "IBBPBB", true, true, false},
        Layout{"IntraOnly", 12, "I", true, false, false},
        Layout{"OnlyAnchors", 6, "IPPP", false, false, false},
        Layout{"MatrixKeptByLaterHeaders", 8, "IPBB", false, true, true},
        Layout{"MatrixFromOneHeader", 8, "IPBB", false, false, true}),
    [](const ::testing::TestParamInfo<Layout>& i) { return std::string(i.param.name); });

// A read far into the file decodes about a group's worth of pictures, not the file up to it.
TEST(RandomAccess, FarPictureCostsAboutOneGroup) {
  TempDir dir;
  const std::string path = dir.file("long.m1v");
  decoder_test::writeFile(path, layoutStream({"", 60, "IPBBPBB", false, true, false}));
  OpenReader r(path);
  ASSERT_TRUE(r.opened);
  ASSERT_NE(r.picture(0), 0u);
  const std::int32_t before = r.decoded();
  ASSERT_NE(r.picture(400), 0u);
  EXPECT_LE(r.decoded() - before, 2 * 7 + 1);
  // Backwards one picture at a time: the pictures of the restart's run come from the cache.
  const std::int32_t scrub = r.decoded();
  for (std::int32_t n = 399; n >= 300; --n) ASSERT_NE(r.picture(n), 0u);
  EXPECT_LE(r.decoded() - scrub, 2 * 100);
}

// Sequential reads do not restart.
TEST(RandomAccess, SequentialReadsDecodeEachPictureOnce) {
  TempDir dir;
  const std::string path = dir.file("seq.m1v");
  decoder_test::writeFile(path, layoutStream({"", 10, "IPBBPBB", false, true, false}));
  OpenReader r(path);
  ASSERT_TRUE(r.opened);
  for (std::int32_t n = 0; n < r.pictures(); ++n) ASSERT_NE(r.picture(n), 0u);
  EXPECT_EQ(r.reader.index->entryRestarts, 0);
  EXPECT_LE(r.decoded(), r.pictures() + 1);
}

// Headers that show damage end the trusted part of the index: no picture after them is
// reached by a restart, and every picture still equals its sequential decode.
TEST(RandomAccess, DamageSeenInHeadersFallsBackToDecodingForward) {
  struct Damage {
    const char* name;
    void (*write)(VideoStream&);
  };
  const Damage cases[] = {
      {"SliceBelowThePicture", [](VideoStream& s) { s.slice(9).intraMacroblock(1, 0); }},
      {"SliceOfNoPicture",
       [](VideoStream& s) { s.startCode(0xB2).bits.put(7, 8); s.slice(1).intraMacroblock(1, 4); }},
      {"ReservedPictureType", [](VideoStream& s) { s.picture(6, 0).slice(1).intraMacroblock(1, 0); }},
      {"SequenceErrorCode", [](VideoStream& s) { s.startCode(0xB4); }},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    VideoStream s;
    s.sequence(32, 16);
    int grey = 0;
    for (int g = 0; g < 8; ++g) {
      s.group(g == 0);
      for (const char* p = "IPBB"; *p; ++p) {
        const int type = *p == 'I' ? 1 : *p == 'P' ? 2 : 3;
        s.flatPicture(type, 0, 2, 1, grey++ - 40);
        if (g == 3 && *p == 'I') d.write(s);
      }
    }
    s.end();
    TempDir dir;
    const std::string path = dir.file("d.m1v");
    decoder_test::writeFile(path, s.data());
    expectRandomReadsExact(path);
    OpenReader r(path);
    ASSERT_TRUE(r.opened);
    for (std::int32_t i = 0; i < r.entries(); ++i) EXPECT_LT(r.reader.index->pictures[i].display, 13);
  }
}

// Damage inside slice data does not show at open: an intra picture that lacks a macroblock
// shows there what its store held before, which differs between a decode from the start and a
// restart. The reads that meet it give up the index and decode from the start.
TEST(RandomAccess, DamageMetWhileDecodingFallsBackToTheDecodeFromTheStart) {
  VideoStream s;
  s.sequence(32, 16);
  int grey = 0;
  for (int g = 0; g < 8; ++g) {
    s.group(g == 0);
    for (const char* p = "IPBB"; *p; ++p) {
      const int type = *p == 'I' ? 1 : *p == 'P' ? 2 : 3;
      if (g == 4 && type == 1) {
        // Its second macroblock is missing.
        s.picture(1, 0).slice(1).intraMacroblock(1, grey++ - 40);
        continue;
      }
      s.flatPicture(type, 0, 2, 1, grey++ - 40);
    }
  }
  s.end();
  TempDir dir;
  const std::string path = dir.file("hole.m1v");
  decoder_test::writeFile(path, s.data());
  expectRandomReadsExact(path, 3);
  OpenReader r(path);
  ASSERT_TRUE(r.opened);
  ASSERT_GT(r.entries(), 4);
  ASSERT_NE(r.picture(18), 0u);  // through the damaged picture (display 16)
  EXPECT_EQ(r.entries(), 0);
}

// Bits flipped in an ffmpeg system stream (48 pictures, 176 x 120, open groups of 12, two B
// pictures, `-q:v 12`). In the first ten cases a picture's last slice runs out of the picture,
// which used to drop that picture from a decode from the start and move every later number by
// one, while the structure read at open still counted it; in the next two a damaged macroblock
// reads on through the picture start code behind it, which lost that picture; in the last a B
// picture lacks its first macroblocks, which used to take their direction from the B picture
// decoded before it. Each picture read in any order equals its sequential decode.
TEST(RandomAccess, DamageInsideSlicesKeepsTheNumbersOfTheDecodeFromTheStart) {
  struct Flip {
    std::int32_t byte, bit;
  };
  const std::vector<std::vector<Flip>> cases = {
      {{10037, 7}, {24534, 3}, {22589, 2}, {39488, 0}}, {{27024, 7}, {13219, 5}, {47565, 0}, {18256, 6}},
      {{11495, 3}, {33344, 4}, {2532, 6}},              {{35845, 3}, {14535, 4}},
      {{29532, 2}, {31650, 2}, {30173, 0}},             {{15460, 7}},
      {{13715, 5}, {42018, 3}, {40200, 3}, {35196, 0}}, {{7719, 5}, {13538, 0}, {30640, 2}, {17373, 0}},
      {{47970, 4}, {35825, 4}},                         {{19840, 1}, {29432, 6}, {46837, 1}, {32082, 1}},
      {{34804, 4}, {11179, 5}, {7291, 3}, {19226, 6}},  {{18141, 1}, {36772, 3}, {34553, 0}, {29012, 7}},
      {{22621, 7}, {38936, 2}, {17745, 1}, {41558, 1}},
  };
  const std::vector<std::uint8_t> clean = decoder_test::readFile(
      std::string(M1_SOURCE_DIR) + "/tests/decoder/fixtures/ffmpeg_open_groups.mpg");
  ASSERT_EQ(clean.size(), 53248u);
  for (std::size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(c);
    std::vector<std::uint8_t> damaged = clean;
    for (const Flip& f : cases[c]) damaged[static_cast<std::size_t>(f.byte)] ^= 1u << f.bit;
    TempDir dir;
    const std::string path = dir.file("flipped.mpg");
    decoder_test::writeFile(path, damaged);
    expectRandomReadsExact(path, static_cast<unsigned>(c));
  }
}

// A cut stream: the pictures up to the cut come as the sequential decode gives them, and so do
// the numbers behind it (the last picture repeated).
TEST(RandomAccess, CutStreamsMatchTheSequentialDecode) {
  const std::vector<std::uint8_t> whole = layoutStream({"", 6, "IPBBPBB", false, true, false});
  for (std::size_t cut : {whole.size() - 3, whole.size() * 2 / 3, whole.size() / 2 + 11}) {
    SCOPED_TRACE(cut);
    TempDir dir;
    const std::string path = dir.file("cut.m1v");
    decoder_test::writeFile(path, std::vector<std::uint8_t>(whole.begin(), whole.begin() +
                                                            static_cast<std::ptrdiff_t>(cut)));
    expectRandomReadsExact(path);
  }
}

// ---- Streams of the peer tools and of our own encoder ------------------------------------------

struct PeerStream {
  const char* name;
  const char* command;  // makes OUT (a shell command line; IN is a scratch name)
  const char* tool;     // needed on the path
};

class PeerCase : public ::testing::TestWithParam<PeerStream> {};

std::string expand(std::string text, const std::string& out, const std::string& in) {
  for (std::string::size_type at; (at = text.find("OUT")) != std::string::npos;) text.replace(at, 3, out);
  for (std::string::size_type at; (at = text.find("IN")) != std::string::npos;) text.replace(at, 2, in);
  return text;
}

TEST_P(PeerCase, EveryOrderGivesTheSequentialPictures) {
  const PeerStream& c = GetParam();
  if (!decoder_test::haveTool("ffmpeg") || !decoder_test::haveTool(c.tool))
    GTEST_SKIP() << "needs ffmpeg and " << c.tool;
  TempDir dir;
  const std::string out = dir.file("peer.mpg");
  const std::string command = expand(c.command, out, dir.file("scratch"));
  ASSERT_EQ(decoder_test::run(command), 0) << command;
  // Both reconstructions: each keeps its own arithmetic across a restart.
  for (std::int16_t mode : {kReconstructionFast, kReconstructionStandard}) {
    SCOPED_TRACE(mode == kReconstructionFast ? "fast" : "standard");
    expectRandomReadsExact(out, 7, mode);
    OpenReader r(out, mode);
    ASSERT_TRUE(r.opened);
    EXPECT_GE(r.entries(), 3);
    // Audio frames read at random equal their sequential decode.
    if (r.reader.audio.frameCount > 0) {
      std::vector<std::uint64_t> sequential;
      {
        OpenReader s(out, mode);
        for (std::int32_t i = 0; i < s.reader.audio.frameCount; ++i) sequential.push_back(s.audio(i));
      }
      const std::int32_t frames = r.reader.audio.frameCount;
      ASSERT_NE(r.audio(0), 0u);
      for (std::int32_t i : {frames - 1, 1, frames / 2, frames / 2 - 1, 33, 32, 31, 64, frames - 2, 2}) {
        if (i < 0 || i >= frames) continue;
        EXPECT_EQ(r.audio(i), sequential[static_cast<std::size_t>(i)]) << "audio frame " << i;
      }
    }
  }
}

#define LAVFI "ffmpeg -v error -y -f lavfi -i testsrc2=size=176x120:rate=25 "
#define TONE "-f lavfi -i sine=f=440:r=44100 "

INSTANTIATE_TEST_SUITE_P(
    Peers, PeerCase,
    ::testing::Values(
        PeerStream{"FfmpegOpenGroupsSystem",
                   LAVFI TONE "-frames:v 90 -t 3.6 -c:v mpeg1video -bf 2 -g 12 -c:a mp2 -ac 2 -b:a 128k -f mpeg OUT",
                   "ffmpeg"},
        PeerStream{"FfmpegClosedGroupsElementary",
                   LAVFI "-frames:v 80 -c:v mpeg1video -bf 2 -g 9 -flags +cgop -sc_threshold 1000000000 -f mpeg1video OUT",
                   "ffmpeg"},
        PeerStream{"FfmpegNoBPictures", LAVFI "-frames:v 60 -c:v mpeg1video -g 10 -f mpeg1video OUT",
                   "ffmpeg"},
        PeerStream{"MjpegtoolsVcd",
                   LAVFI "-vf scale=352:240 -frames:v 36 -f yuv4mpegpipe -pix_fmt yuv420p IN.y4m && "
                   "mpeg2enc -v 0 -f 1 -o IN.m1v < IN.y4m && "
                   "ffmpeg -v error -y " TONE "-t 1.5 -c:a mp2 -ac 2 -b:a 224k -ar 44100 -f mp2 IN.mp2 && "
                   "mplex -v 0 -f 1 -o OUT IN.m1v IN.mp2",
                   "mplex"}),
    [](const ::testing::TestParamInfo<PeerStream>& i) { return std::string(i.param.name); });

}  // namespace
