// The reader's two reconstructions on a small stored stream (176 x 144, IBBP with half-pel
// vectors, and Layer II audio): the fast one's pictures and samples are exactly what they were
// before the standard one existed, and the standard one's are pinned too, so that every build
// (32-bit, Windows) is held to the same bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "decoder/reader.h"
#include "decoder/video_dsp.h"

using namespace mpeg1::decoder;

namespace {

struct Digest {
  std::uint64_t pictures = 14695981039346656037ull, audio = 14695981039346656037ull;
  int pictureCount = 0, frameCount = 0;
};

void mix(std::uint64_t& h, const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
}

Digest decodeAll(std::int16_t reconstruction) {
  Digest d;
  const std::string file = std::string(M1_SOURCE_DIR) + "/tests/decoder/fixtures/half_pel_ibbp.mpg";
  MpegReader reader{};
  reader.reconstruction = reconstruction;
  ReaderFileInfo info{};
  if (!readerOpen(&reader, file.c_str(), &info)) return d;
  ReaderStreamInfo video{}, audio{};
  readerStreamInfo(&reader, 0, &video);
  const std::size_t rowBytes = static_cast<std::size_t>(bitmapStride(reader.video.width));
  for (std::uint32_t n = 0; n < video.unitCount; ++n) {
    ReaderData data{};
    if (!readerRead(&reader, 0, static_cast<std::int32_t>(n), &data)) break;
    const auto* picture = static_cast<const DecodedPicture*>(data.data);
    mix(d.pictures, picture->bits, rowBytes * reader.video.height);
    readerFreeData(&reader, 0, &data);
    ++d.pictureCount;
  }
  readerEndStream(&reader, 0);
  readerStreamInfo(&reader, 1, &audio);
  for (std::uint32_t n = 0; n < audio.unitCount; ++n) {
    ReaderData data{};
    if (!readerRead(&reader, 1, static_cast<std::int32_t>(n), &data)) break;
    const auto* pcm = static_cast<const DecodedAudio*>(data.data);
    mix(d.audio, pcm->samples, static_cast<std::size_t>(pcm->byteCount));
    readerFreeData(&reader, 1, &data);
    ++d.frameCount;
  }
  readerEndStream(&reader, 1);
  readerClose(&reader);
  return d;
}

TEST(ReconstructionModes, EachGivesItsOwnPinnedOutput) {
  struct Case {
    const char* name;
    std::int16_t reconstruction;
    std::uint64_t pictures, audio;
  };
  const Case cases[] = {
      // Taken from the decoder as it was before the standard reconstruction was added.
      {"fast", kReconstructionFast, 0x7ee7d08542815db6ull, 0xbe5052ea7269d394ull},
      {"standard", kReconstructionStandard, 0x5e48024d2a193696ull, 0x003e47f9cfad644cull},
  };
  for (const Case& c : cases) {
    const Digest d = decodeAll(c.reconstruction);
    std::printf("%-8s %d pictures %016llx, %d frames %016llx\n", c.name, d.pictureCount,
                static_cast<unsigned long long>(d.pictures), d.frameCount,
                static_cast<unsigned long long>(d.audio));
    EXPECT_EQ(d.pictureCount, 12) << c.name;
    EXPECT_GT(d.frameCount, 15) << c.name;
    EXPECT_EQ(d.pictures, c.pictures) << c.name;
    EXPECT_EQ(d.audio, c.audio) << c.name;
  }
}

}  // namespace
