// The import reader on a whole file, as the import operations drive it.
#include <cstdlib>
#include <cstring>

#include "decoder/reader.h"
#include "tests/fuzz/fuzz_bodies.h"

namespace mpeg1::fuzz {

namespace {

// Pixels one input may make the reader convert (eight of the largest pictures let through). A few bytes can
// declare a 4095 x 4095 picture and a picture start code costs four: without a budget one input
// could legitimately take seconds under the sanitizers, which would hide real hangs behind
// honest work. The first picture is always read, whatever its size.
constexpr double kPixelBudget = 2.0 * 1024 * 1024;

// Reads every byte of what a read handed out, so that a block shorter than its record claims
// shows up under the address sanitizer, and checks the record's own arithmetic.
void touchPicture(const decoder::MpegReader& reader, const decoder::ReaderData& d) {
  if (d.dataSize != decoder::kDecodedPictureSize || !d.data) std::abort();
  const auto* p = static_cast<const decoder::DecodedPicture*>(d.data);
  if (!p->bitmap || p->bits != static_cast<std::uint8_t*>(p->bitmap) + 40) std::abort();
  const std::int32_t w = reader.video.width, h = reader.video.height;
  if (p->right != w - 1 || p->bottom != h - 1) std::abort();
  const std::size_t stride = ((static_cast<std::size_t>(w) * 24 + 31) / 32) * 4;
  const auto* bytes = static_cast<const volatile std::uint8_t*>(p->bitmap);
  unsigned sum = 0;
  for (std::size_t i = 0; i < 40 + stride * static_cast<std::size_t>(h); i += 61) sum += bytes[i];
  if (h > 0) sum += bytes[40 + stride * static_cast<std::size_t>(h) - 1];
  (void)sum;
}

void touchAudio(const decoder::MpegReader& reader, const decoder::ReaderData& d) {
  if (d.dataSize != decoder::kDecodedAudioSize || !d.data) std::abort();
  const auto* a = static_cast<const decoder::DecodedAudio*>(d.data);
  if (!a->format || !a->samples) std::abort();
  if (a->byteCount <= 0 || a->byteCount > decoder::kPcmBufferBytes) std::abort();
  if (a->format->bitsPerSample != static_cast<std::uint16_t>(reader.audioBits)) std::abort();
  const auto* bytes = static_cast<const volatile std::uint8_t*>(a->samples);
  unsigned sum = 0;
  for (std::int32_t i = 0; i < decoder::kPcmBufferBytes; i += 7) sum += bytes[i];
  (void)sum;
}

}  // namespace

int fuzzReader(const std::uint8_t* data, std::size_t size) {
  if (declaresLargePictures(data, size)) return 0;
  silenceMessages();
  InputFile file("reader", data, size);
  if (!file.ok()) return 0;
  decoder::MpegReader reader{};
  // Both reconstructions, chosen by the input's length: the same bytes are read either way.
  reader.reconstruction = (size & 1) ? decoder::kReconstructionStandard : decoder::kReconstructionFast;
  decoder::ReaderFileInfo info{};
  if (!decoder::readerOpen(&reader, file.path(), &info)) return 0;
  if (info.streamCount > 2 || info.scale != 100) std::abort();

  for (std::int16_t stream = 0; stream < 2; ++stream) {
    decoder::ReaderStreamInfo si{};
    decoder::readerStreamInfo(&reader, stream, &si);
  }

  // Every picture in order, then one step back, which restarts from the beginning.
  const double pixels = static_cast<double>(reader.video.width) * reader.video.height;
  double spent = 0;
  std::int32_t read = 0;
  for (std::int32_t i = 0; i < reader.video.pictureCount && spent <= kPixelBudget; ++i) {
    decoder::ReaderData d{};
    spent += pixels > 0 ? pixels : 1;
    if (!decoder::readerRead(&reader, 0, i, &d)) break;
    touchPicture(reader, d);
    decoder::readerFreeData(&reader, 0, &d);
    ++read;
  }
  if (read > 2 && spent + pixels * 2 <= kPixelBudget) {
    decoder::ReaderData d{};
    if (decoder::readerRead(&reader, 0, 1, &d)) {
      touchPicture(reader, d);
      decoder::readerFreeData(&reader, 0, &d);
    }
  }
  // Out of order, as an editing host reads: the last picture, one in the middle, then back to
  // the second; each may start over at an I picture the open found.
  const std::int32_t count = reader.video.pictureCount;
  for (std::int32_t n : {count - 1, count / 2, 1}) {
    if (read <= 2 || spent + pixels * 16 > kPixelBudget) break;
    spent += pixels * 16;
    decoder::ReaderData d{};
    if (!decoder::readerRead(&reader, 0, n, &d)) break;
    touchPicture(reader, d);
    decoder::readerFreeData(&reader, 0, &d);
  }
  decoder::readerEndStream(&reader, 0);

  // Audio frames out of order too: the last, then one that starts over.
  for (std::int32_t i : {reader.audio.frameCount - 1, reader.audio.frameCount / 2}) {
    if (i <= 0) break;
    decoder::ReaderData d{};
    if (!decoder::readerRead(&reader, 1, i, &d)) break;
    touchAudio(reader, d);
    decoder::readerFreeData(&reader, 1, &d);
  }
  decoder::readerEndStream(&reader, 1);

  for (std::int32_t i = 0; i < reader.audio.frameCount; ++i) {
    decoder::ReaderData d{};
    if (!decoder::readerRead(&reader, 1, i, &d)) break;
    touchAudio(reader, d);
    decoder::readerFreeData(&reader, 1, &d);
  }
  decoder::readerEndStream(&reader, 1);
  decoder::readerClose(&reader);
  return 0;
}

}  // namespace mpeg1::fuzz
