// Small WAVE files for the audio encoder's tests, written byte by byte so that a test can shape
// every chunk (odd sizes, extra chunks, cut-off files).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace m1test {

using Bytes = std::vector<std::uint8_t>;

inline void put16(Bytes& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(Bytes& b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
inline void putId(Bytes& b, const char* id) { b.insert(b.end(), id, id + 4); }

inline void putChunk(Bytes& b, const char* id, const Bytes& body, bool pad = true) {
  putId(b, id);
  put32(b, static_cast<std::uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  if (pad && (body.size() & 1)) b.push_back(0);
}

struct WaveShape {
  unsigned formatTag = 1;
  unsigned channels = 2;
  std::uint32_t sampleRate = 44100;
  unsigned bits = 16;
  unsigned fmtExtra = 0;            // bytes after the 16 of the format (18-byte chunk: 2)
  bool listBeforeData = false;      // an odd-sized LIST chunk between fmt and data
  bool listAfterData = false;       // a chunk after the samples
  std::int64_t dataSizeField = -1;  // the data chunk's size field; -1: the true size
};

inline Bytes fmtBody(const WaveShape& s) {
  Bytes f;
  put16(f, s.formatTag);
  put16(f, s.channels);
  put32(f, s.sampleRate);
  put32(f, s.sampleRate * s.channels * s.bits / 8);
  put16(f, s.channels * s.bits / 8);
  put16(f, s.bits);
  for (unsigned i = 0; i < s.fmtExtra; ++i) f.push_back(0);
  if (s.formatTag == 0xFFFE && s.fmtExtra >= 24) {
    f[16] = 22;  // cbSize
    f[24] = 1;   // the sub-format GUID begins with the PCM tag
  }
  return f;
}

// A whole file: RIFF header, fmt, optional LIST, data (with `samples` as raw bytes).
inline Bytes makeWave(const WaveShape& s, const Bytes& samples) {
  Bytes body;
  putId(body, "WAVE");
  putChunk(body, "fmt ", fmtBody(s));
  if (s.listBeforeData) putChunk(body, "LIST", Bytes{'I', 'N', 'F', 'O', 'x'});
  putId(body, "data");
  put32(body, s.dataSizeField >= 0 ? static_cast<std::uint32_t>(s.dataSizeField)
                                   : static_cast<std::uint32_t>(samples.size()));
  body.insert(body.end(), samples.begin(), samples.end());
  if (samples.size() & 1) body.push_back(0);
  if (s.listAfterData) putChunk(body, "LIST", Bytes(64, 0x55));
  Bytes file;
  putId(file, "RIFF");
  put32(file, static_cast<std::uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// Interleaved 16-bit samples as bytes.
inline Bytes pcm16(const std::vector<std::int16_t>& samples) {
  Bytes b;
  for (std::int16_t v : samples) put16(b, static_cast<std::uint16_t>(v));
  return b;
}

// `seconds` of a sine of `hz` at `amplitude` (1 = full scale) in each channel, 8 or 16 bits;
// `amplitudeAt` may vary the amplitude with the sample index.
template <class Amplitude>
inline Bytes sineSamples(unsigned channels, std::uint32_t rate, unsigned bits, double seconds,
                         double hz, Amplitude amplitudeAt) {
  const auto n = static_cast<std::size_t>(seconds * rate);
  Bytes b;
  const double pi = 3.14159265358979323846;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = amplitudeAt(i) * std::sin(2 * pi * hz * static_cast<double>(i) / rate);
    for (unsigned c = 0; c < channels; ++c) {
      if (bits == 16) {
        long s = std::lround(v * 32767.0);
        put16(b, static_cast<std::uint16_t>(static_cast<std::int16_t>(s)));
      } else {
        long s = std::lround(v * 127.0) + 128;
        b.push_back(static_cast<std::uint8_t>(s));
      }
    }
  }
  return b;
}

inline Bytes sineSamples(unsigned channels, std::uint32_t rate, unsigned bits, double seconds,
                         double hz, double amplitude) {
  return sineSamples(channels, rate, bits, seconds, hz, [=](std::size_t) { return amplitude; });
}

inline bool writeFile(const std::string& name, const Bytes& bytes) {
  std::ofstream f(name, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

inline Bytes readFile(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A fresh name in the build's temporary folder for this test binary.
inline std::string tempName(const std::string& leaf) {
  const std::filesystem::path dir = std::filesystem::path(M1_BIN_DIR) / ".." / "tmp-audioenc";
  std::filesystem::create_directories(dir);
  return (dir / leaf).string();
}

// The Layer II frames of a stream, walked by their headers: their count, or -1 when a header
// is broken or the last frame is cut short.
struct StreamWalk {
  int frames = 0;
  bool valid = true;
  std::vector<int> lengths;
  std::vector<int> padding;
  std::size_t tailBytes = 0;  // bytes after the last whole frame
};

inline StreamWalk walkLayer2(const Bytes& s) {
  static const int kRates[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
  static const int kFreq[3] = {44100, 48000, 32000};
  StreamWalk w;
  std::size_t pos = 0;
  while (pos < s.size()) {
    w.tailBytes = s.size() - pos;
    if (pos + 4 > s.size() || s[pos] != 0xFF || (s[pos + 1] & 0xFE) != 0xFC) {
      w.valid = false;
      return w;
    }
    const int bi = s[pos + 2] >> 4, fi = (s[pos + 2] >> 2) & 3, pad = (s[pos + 2] >> 1) & 1;
    if (bi == 0 || bi == 15 || fi == 3) {
      w.valid = false;
      return w;
    }
    const int len = 144 * kRates[bi] * 1000 / kFreq[fi] + pad;
    if (pos + static_cast<std::size_t>(len) > s.size()) {
      w.valid = false;
      return w;
    }
    w.lengths.push_back(len);
    w.padding.push_back(pad);
    ++w.frames;
    pos += static_cast<std::size_t>(len);
    w.tailBytes = 0;
  }
  return w;
}

}  // namespace m1test
