#include "audioenc/wave_input.h"

#include <cstring>

namespace mpeg1::audioenc {
namespace {

std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

bool readExactly(platform::FileHandle f, void* buffer, std::int32_t bytes) {
  return platform::fileRead(f, buffer, bytes) == bytes;
}

// Moves forward by `bytes`, which may exceed what a 32-bit signed offset holds.
bool skip(platform::FileHandle f, std::uint64_t bytes) {
  while (bytes) {
    const std::uint64_t step = bytes > 0x40000000u ? 0x40000000u : bytes;
    if (platform::fileSeek(f, static_cast<std::int32_t>(step), platform::SeekFrom::Current) < 0)
      return false;
    bytes -= step;
  }
  return true;
}

// Reads chunk headers until one with identifier `id`; passes over the others by their sizes,
// odd sizes padded to even as RIFF lays them out.
bool findChunk(platform::FileHandle f, const char* id, std::uint32_t* size) {
  std::uint8_t head[8];
  for (;;) {
    if (!readExactly(f, head, 8)) return false;
    *size = le32(head + 4);
    if (std::memcmp(head, id, 4) == 0) return true;
    if (!skip(f, std::uint64_t{*size} + (*size & 1u))) return false;
  }
}

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

}  // namespace

Status readWaveHeader(WaveInput* in) {
  const platform::FileHandle f = in->file;
  std::uint8_t riff[12];
  if (!readExactly(f, riff, 12)) return kStatusFileError;
  // The RIFF identifier and size are not checked: the form type alone says what the file is.
  if (std::memcmp(riff + 8, "WAVE", 4) != 0) return kStatusNotWave;

  std::uint32_t size = 0;
  if (!findChunk(f, "fmt ", &size)) return kStatusFileError;
  if (size < 16) return kStatusNotWave;
  std::uint8_t fmt[40] = {};
  const std::uint32_t kept = size < sizeof fmt ? size : sizeof fmt;
  if (!readExactly(f, fmt, static_cast<std::int32_t>(kept))) return kStatusFileError;
  if (!skip(f, std::uint64_t{size - kept} + (size & 1u))) return kStatusFileError;

  const std::uint16_t tag = le16(fmt);
  const std::uint16_t channels = le16(fmt + 2);
  const std::uint32_t rate = le32(fmt + 4);
  const std::uint16_t bits = le16(fmt + 14);
  if (rate != 32000 && rate != 44100 && rate != 48000) return kStatusUnsupportedSampleRate;
  // An extensible format is plain PCM when its sub-format GUID starts with the PCM tag.
  const bool pcm =
      tag == kFormatPcm || (tag == kFormatExtensible && size >= 40 && le16(fmt + 24) == kFormatPcm);
  if (!pcm || (channels != 1 && channels != 2) || (bits != 8 && bits != 16))
    return kStatusUnsupportedWaveFormat;

  if (!findChunk(f, "data", &size)) return kStatusFileError;
  in->sampleRate = static_cast<std::int32_t>(rate);
  in->bitsPerSample = static_cast<std::int16_t>(bits);
  in->stereo = channels == 2 ? 1 : 0;
  in->dataBytesLeft = size;
  const std::uint32_t frameBytes =
      static_cast<std::uint32_t>(kFrameSamples) * channels * (bits / 8);
  in->frameCount = static_cast<std::int32_t>(size / frameBytes + (size % frameBytes ? 1 : 0));
  in->endOfData = false;
  in->truncated = false;
  return kOk;
}

Status skipPcmSamples(WaveInput* in, std::int32_t positions) {
  const std::uint32_t positionBytes = (in->stereo ? 2u : 1u) * (in->bitsPerSample == 16 ? 2u : 1u);
  std::uint32_t bytes = positions > 0 ? static_cast<std::uint32_t>(positions) * positionBytes : 0;
  if (bytes > in->dataBytesLeft) bytes = in->dataBytesLeft;
  std::uint8_t buffer[512];
  while (bytes > 0) {
    const std::uint32_t n = bytes < sizeof buffer ? bytes : sizeof buffer;
    const std::int32_t got = platform::fileRead(in->file, buffer, static_cast<std::int32_t>(n));
    if (got < 0) return kStatusFileError;
    in->dataBytesLeft -= static_cast<std::uint32_t>(got);
    if (static_cast<std::uint32_t>(got) < n) {
      in->truncated = true;  // the next frame's read finds the end and says so
      break;
    }
    bytes -= n;
  }
  return kOk;
}

Status readPcmFrame(WaveInput* in, float* left, float* right) {
  const int channels = in->stereo ? 2 : 1;
  const int sampleBytes = in->bitsPerSample == 16 ? 2 : 1;
  const int positionBytes = channels * sampleBytes;
  const std::uint32_t frameBytes = static_cast<std::uint32_t>(kFrameSamples * positionBytes);
  const std::uint32_t wanted = in->dataBytesLeft < frameBytes ? in->dataBytesLeft : frameBytes;

  std::uint8_t buffer[kFrameSamples * 4];
  std::int32_t got = 0;
  if (wanted) {
    got = platform::fileRead(in->file, buffer, static_cast<std::int32_t>(wanted));
    if (got < 0) return kStatusFileError;
  }
  in->lastBytesRead = got;
  in->dataBytesLeft -= static_cast<std::uint32_t>(got);
  if (static_cast<std::uint32_t>(got) < frameBytes) in->endOfData = true;
  if (static_cast<std::uint32_t>(got) < wanted) in->truncated = true;

  // Only whole sample positions count; the rest of the frame is silence.
  const int positions = got / positionBytes;
  float* out[2] = {left, right};
  if (sampleBytes == 2) {
    for (int i = 0; i < positions; ++i)
      for (int c = 0; c < channels; ++c) {
        const std::uint8_t* p = buffer + i * positionBytes + 2 * c;
        const auto s = static_cast<std::int16_t>(le16(p));
        out[c][i] = static_cast<float>(s) / 32768.0f;
      }
  } else {
    // Unsigned with 128 as zero: moved to the signed 16-bit range, -32768 .. +32512.
    for (int i = 0; i < positions; ++i)
      for (int c = 0; c < channels; ++c) {
        const int s = (buffer[i * positionBytes + c] - 128) * 256;
        out[c][i] = static_cast<float>(s) / 32768.0f;
      }
  }
  for (int c = 0; c < channels; ++c)
    for (int i = positions; i < kFrameSamples; ++i) out[c][i] = 0.0f;
  return kOk;
}

}  // namespace mpeg1::audioenc
