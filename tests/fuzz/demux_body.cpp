// The demultiplexer on its own for both sides and two request sizes, then the word refills that
// the decoders run on top of it.
#include <cstdlib>
#include <vector>

#include "decoder/bit_reader.h"
#include "decoder/stream_input.h"
#include "tests/fuzz/fuzz_bodies.h"

namespace mpeg1::fuzz {

namespace {

// An elementary stream's last chunk may come with up to 12 bytes more than asked (its zero fill
// and the end markers); a delivery beyond that writes past what a caller provides.
constexpr std::int32_t kDeliverySlack = 12;

void demultiplexAll(platform::FileHandle file, decoder::StreamSide side, std::int32_t request,
                    std::size_t fileSize) {
  decoder::StreamInput input;
  if (decoder::createStreamInput(input, file, decoder::kInputBufferBytes, side) != kOk) return;
  std::vector<std::uint8_t> dest(static_cast<std::size_t>(request) + kDeliverySlack);
  // Every whole delivery consumes about a request of the file: far more calls than that is a
  // demultiplexer that no longer moves.
  const std::size_t limit = fileSize / static_cast<std::size_t>(request / 2) + 8;
  for (std::size_t calls = 0;; ++calls) {
    if (calls > limit) std::abort();
    const std::int32_t got = decoder::demultiplex(input, dest.data(), request);
    if (got < 0 || got > request + kDeliverySlack) std::abort();
    if (got < request) break;  // a short delivery: the stream has ended
  }
  decoder::destroyStreamInput(input);
}

void refillAll(platform::FileHandle file, decoder::StreamSide side, std::size_t fileSize) {
  decoder::StreamInput input;
  if (decoder::createStreamInput(input, file, decoder::kInputBufferBytes, side) != kOk) return;
  decoder::loadPosition(input);
  const std::size_t limit = fileSize / 4000 + 16;
  for (std::size_t calls = 0;; ++calls) {
    if (calls > limit) std::abort();
    // Consume what is there, reading every word, then ask for more.
    std::uint32_t sum = 0;
    while (!decoder::atEnd()) {
      sum += decoder::getBits(32);
      decoder::skipBits(0);
    }
    (void)sum;
    const Status status =
        side == decoder::StreamSide::Video ? decoder::refillVideo() : decoder::refillAudio();
    if (status != kOk) break;
  }
  decoder::savePosition(input);
  decoder::destroyStreamInput(input);
}

}  // namespace

int fuzzDemux(const std::uint8_t* data, std::size_t size) {
  InputFile file("demux", data, size);
  if (!file.ok()) return 0;
  const platform::FileHandle f = platform::fileOpenRead(file.path());
  if (f == platform::kNoFile) return 0;
  for (decoder::StreamSide side : {decoder::StreamSide::Video, decoder::StreamSide::Audio}) {
    // The decoders' own request, and a small one that cuts nearly every packet.
    for (std::int32_t request : {((decoder::kInputBufferBytes + 3) / 4 - 1) * 4, 64}) {
      if (platform::fileSeek(f, 0, platform::SeekFrom::Begin) != 0) std::abort();
      demultiplexAll(f, side, request, size);
    }
    if (platform::fileSeek(f, 0, platform::SeekFrom::Begin) != 0) std::abort();
    refillAll(f, side, size);
  }
  platform::fileClose(f);
  return 0;
}

}  // namespace mpeg1::fuzz
