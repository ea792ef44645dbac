// The reader's conversion thread: with a worker converting picture N while picture N + 1
// decodes, every read in any order gives the bitmap, the failures and the reads' counts that the
// host's thread alone gives. The streams hold runs of B pictures, which the decoder puts into the
// store just converted, and damaged B pictures, which show what that store held.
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

// What a sequence of reads showed: each read's bitmap rows (empty when it failed), then the
// reader's count of decoded pictures.
std::vector<std::vector<std::uint8_t>> readAll(const std::string& path, std::int16_t threads,
                                               std::int16_t reconstruction,
                                               const std::vector<std::int32_t>& order) {
  std::vector<std::vector<std::uint8_t>> out;
  MpegReader reader{};
  reader.reconstruction = reconstruction;
  reader.threads = threads;
  ReaderFileInfo info{};
  if (!readerOpen(&reader, path.c_str(), &info)) return out;
  const std::size_t bytes = static_cast<std::size_t>((reader.video.width * 3 + 3) & ~3) *
                            static_cast<std::size_t>(reader.video.height);
  for (std::int32_t n : order) {
    ReaderData data{};
    if (!readerRead(&reader, 0, n, &data)) {
      out.emplace_back();
      continue;
    }
    const auto* rows = static_cast<const std::uint8_t*>(static_cast<DecodedPicture*>(data.data)->bits);
    out.emplace_back(rows, rows + bytes);
    readerFreeData(&reader, 0, &data);
  }
  const std::int32_t decoded = reader.index ? reader.index->decodedPictures : -1;
  out.emplace_back(reinterpret_cast<const std::uint8_t*>(&decoded),
                   reinterpret_cast<const std::uint8_t*>(&decoded) + sizeof decoded);
  readerEndStream(&reader, 0);
  readerClose(&reader);
  return out;
}

std::int32_t pictureCount(const std::string& path) {
  MpegReader reader{};
  ReaderFileInfo info{};
  if (!readerOpen(&reader, path.c_str(), &info)) return 0;
  const std::int32_t n = reader.video.pictureCount;
  readerClose(&reader);
  return n;
}

// Forward, forward with each picture twice, backwards, random, jumps both ways, and forward then
// back.
std::vector<std::vector<std::int32_t>> orders(std::int32_t count) {
  std::vector<std::vector<std::int32_t>> all(6);
  for (std::int32_t n = 0; n < count; ++n) {
    all[0].push_back(n);
    all[1].insert(all[1].end(), {n, n});
    all[2].push_back(count - 1 - n);
    all[3].push_back(n);
  }
  std::shuffle(all[3].begin(), all[3].end(), std::mt19937(7));
  all[4] = {0, 5, 6, count - 1, 2, 3, count / 2, count / 2 + 1, 1, count + 3, -1, 0, 1};
  all[5] = all[0];
  all[5].insert(all[5].end(), all[2].begin(), all[2].end());
  return all;
}

void expectSameForAnyThreadCount(const std::string& path) {
  const std::int32_t count = pictureCount(path);
  ASSERT_GT(count, 2);
  for (std::int16_t mode : {kReconstructionFast, kReconstructionStandard}) {
    int k = 0;
    for (const std::vector<std::int32_t>& order : orders(count)) {
      const auto one = readAll(path, 1, mode, order);
      ASSERT_EQ(one.size(), order.size() + 1);
      const auto two = readAll(path, 2, mode, order);
      ASSERT_EQ(two.size(), one.size());
      for (std::size_t i = 0; i < one.size(); ++i)
        ASSERT_TRUE(one[i] == two[i])
            << (i < order.size() ? "read " + std::to_string(i) + " (picture " +
                                       std::to_string(order[i]) + ")"
                                 : std::string("decoded count"))
            << " of order " << k << ", reconstruction " << mode;
      ++k;
    }
  }
}

// 48 x 32 pels: I P then runs of three B pictures (each a new grey level), a last P. With
// `damaged`, every second B picture holds its first row of macroblocks only: its second row shows
// what the store held, the B picture before it.
std::vector<std::uint8_t> bRunStream(bool damaged) {
  VideoStream s;
  s.sequence(48, 32).group();
  int grey = -60;
  s.flatPicture(1, 0, 3, 2, grey += 9);
  s.flatPicture(2, 4, 3, 2, grey += 9);
  for (int run = 0; run < 3; ++run) {
    for (int b = 0; b < 3; ++b) {
      if (damaged && b % 2 == 1) {
        s.picture(3, b + 1).slice(1);
        grey += 9;
        for (int column = 0; column < 3; ++column) s.intraMacroblock(1, column == 0 ? grey : 0);
      } else {
        s.flatPicture(3, b + 1, 3, 2, grey += 9);
      }
    }
    s.flatPicture(2, 4, 3, 2, grey += 9);
  }
  s.end();
  return s.data();
}

// Groups of I P B B, 32 x 16 pels; the fifth group's I picture lacks its second macroblock,
// damage that only its decode shows (the reader then gives up its restart points).
std::vector<std::uint8_t> holeStream() {
  VideoStream s;
  s.sequence(32, 16);
  int grey = 0;
  for (int g = 0; g < 8; ++g) {
    s.group(g == 0);
    for (const char* p = "IPBB"; *p; ++p) {
      const int type = *p == 'I' ? 1 : *p == 'P' ? 2 : 3;
      if (g == 4 && type == 1)
        s.picture(1, 0).slice(1).intraMacroblock(1, grey++ - 40);
      else
        s.flatPicture(type, 0, 2, 1, grey++ - 40);
    }
  }
  s.end();
  return s.data();
}

TEST(Threads, ImportConversionGivesTheSameReadsForBRuns) {
  TempDir dir;
  const struct {
    const char* name;
    std::vector<std::uint8_t> stream;
  } cases[] = {{"whole B pictures", bRunStream(false)},
               {"damaged B pictures", bRunStream(true)},
               {"an I picture short of a macroblock", holeStream()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("stream.m1v");
    decoder_test::writeFile(path, c.stream);
    expectSameForAnyThreadCount(path);
  }
}

TEST(Threads, ImportConversionGivesTheSameReadsForASystemStream) {
  expectSameForAnyThreadCount(std::string(M1_SOURCE_DIR) +
                              "/tests/decoder/fixtures/half_pel_ibbp.mpg");
}

// A coded stream with bits flipped and bytes cut: slices leave their pictures, pictures lose
// macroblocks, reads fail, and the random access falls back to decoding from the start.
TEST(Threads, ImportConversionGivesTheSameReadsForDamagedStreams) {
  if (!decoder_test::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  const std::string clean = dir.file("clean.m1v");
  const std::string command =
      "ffmpeg -v error -y -f lavfi -i testsrc2=size=96x64:rate=25 -frames:v 30 -c:v mpeg1video "
      "-threads 1 -bf 3 -g 10 -q:v 4 -f mpeg1video \"" + clean + "\"";
  ASSERT_EQ(decoder_test::run(command), 0) << command;
  const std::vector<std::uint8_t> bytes = decoder_test::readFile(clean);
  ASSERT_GT(bytes.size(), 2000u);
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::vector<std::uint8_t> damaged = bytes;
    for (int i = 0; i < 12; ++i) {
      const std::size_t at = 200 + random() % (damaged.size() - 400);
      if (i % 3 == 2)
        damaged.erase(damaged.begin() + static_cast<std::ptrdiff_t>(at),
                      damaged.begin() + static_cast<std::ptrdiff_t>(at + 1 + random() % 40));
      else
        damaged[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
    }
    const std::string path = dir.file("damaged" + std::to_string(seed) + ".m1v");
    decoder_test::writeFile(path, damaged);
    expectSameForAnyThreadCount(path);
  }
}

}  // namespace
