#include "tests/mux/stream_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace muxtest {

std::string tempPath(const std::string& leaf) {
  return std::string(::testing::TempDir()) + "m1mux_" + leaf;
}

Bytes readBytes(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& name, const Bytes& bytes) {
  std::ofstream f(name, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool fileThere(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return f.good();
}

// ---- Video --------------------------------------------------------------------------------

std::vector<VideoUnit> videoUnits(const Bytes& v) {
  std::vector<VideoUnit> units;
  std::int32_t unitStart = -1;     // where the headers before the next picture begin
  std::int32_t codedBefore = 0;    // pictures coded before the current group
  std::int32_t gopBase = 0;
  const std::int32_t n = static_cast<std::int32_t>(v.size());
  auto closeLast = [&](std::int32_t at) {
    if (!units.empty() && units.back().end < 0) units.back().end = at;
  };
  for (std::int32_t i = 0; i + 3 < n; ++i) {
    if (v[i] != 0 || v[i + 1] != 0 || v[i + 2] != 1) continue;
    const std::uint8_t code = v[i + 3];
    if (code == 0xB3 || code == 0xB8) {
      closeLast(i);
      if (unitStart < 0) unitStart = i;
      if (code == 0xB8) gopBase = codedBefore;
    } else if (code == 0x00 && i + 5 < n) {
      closeLast(i);
      const int temporalRef = v[i + 4] << 2 | v[i + 5] >> 6;
      const int type = (v[i + 5] >> 3) & 7;
      VideoUnit u;
      u.start = unitStart >= 0 ? unitStart : i;
      u.end = -1;
      u.displayNumber = static_cast<std::int16_t>(gopBase + temporalRef);
      u.type = type == 1 ? 'I' : type == 2 ? 'P' : 'B';
      units.push_back(u);
      unitStart = -1;
      ++codedBefore;
    } else if (code == 0xB7) {
      closeLast(i);
    }
    i += 2;
  }
  closeLast(n);
  return units;
}

std::vector<PictureLogEntry> pictureLog(const std::vector<VideoUnit>& units) {
  std::vector<PictureLogEntry> log;
  for (const VideoUnit& u : units) {
    PictureLogEntry e{};
    e.displayNumber = u.displayNumber;
    e.pictureType = static_cast<std::int16_t>(u.type);
    e.codedBytes = u.end - u.start;
    log.push_back(e);
  }
  return log;
}

Bytes synthVideo(const std::vector<std::int32_t>& unitBytes) {
  Bytes v;
  for (std::int32_t bytes : unitBytes) {
    const std::size_t at = v.size();
    v.resize(at + static_cast<std::size_t>(bytes), 0x55);
    const std::uint8_t code[4] = {0, 0, 1, 0};
    std::copy(code, code + std::min<std::int32_t>(4, bytes), v.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return v;
}

// ---- Audio --------------------------------------------------------------------------------

namespace {
constexpr int kKbps[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
constexpr int kRates[4] = {44100, 48000, 32000, 0};
}  // namespace

AudioFrames audioFrames(const Bytes& a) {
  AudioFrames f;
  std::int32_t at = 0;
  const std::int32_t n = static_cast<std::int32_t>(a.size());
  while (at + 4 <= n) {
    if (a[at] != 0xFF || (a[at + 1] & 0xFE) != 0xFC) break;
    const int kbps = kKbps[a[at + 2] >> 4];
    const int rate = kRates[(a[at + 2] >> 2) & 3];
    if (!kbps || !rate) break;
    const std::int32_t bytes = 144000 * kbps / rate + ((a[at + 2] >> 1) & 1);
    if (at + bytes > n) break;
    const int channels = (a[at + 3] >> 6) == 3 ? 1 : 2;
    f.info.sampleRate = rate;
    f.info.channels = static_cast<std::int16_t>(channels);
    f.info.bitRatePerChannel = kbps * 1000 / channels;
    f.starts.push_back(at);
    at += bytes;
    f.end = at;
  }
  f.info.frameCount = static_cast<std::int32_t>(f.starts.size());
  f.info.level = 1;
  return f;
}

Bytes synthAudio(int frames, int sampleRate, int kbps, int channels) {
  const int rateIndex = sampleRate == 44100 ? 0 : sampleRate == 48000 ? 1 : 2;
  int kbpsIndex = 0;
  for (int i = 1; i < 15; ++i)
    if (kKbps[i] == kbps) kbpsIndex = i;
  Bytes a;
  std::int64_t rest = 0;  // remainder of 144000 * kbps / rate, in units of 1 / rate
  for (int k = 0; k < frames; ++k) {
    const std::int64_t whole = 144000LL * kbps / sampleRate;
    rest += 144000LL * kbps % sampleRate;
    const bool pad = rest >= sampleRate;
    if (pad) rest -= sampleRate;
    const std::size_t at = a.size();
    a.resize(at + static_cast<std::size_t>(whole + (pad ? 1 : 0)), 0x00);
    a[at] = 0xFF;
    a[at + 1] = 0xFD;  // MPEG-1 Layer II, no CRC
    a[at + 2] = static_cast<std::uint8_t>(kbpsIndex << 4 | rateIndex << 2 | (pad ? 2 : 0));
    a[at + 3] = static_cast<std::uint8_t>(channels == 1 ? 0xC0 : 0x00);
  }
  return a;
}

// ---- System stream ------------------------------------------------------------------------

namespace {

std::int64_t stampAt(const Bytes& b, std::size_t p) {
  return (std::int64_t{b[p] >> 1 & 7} << 30) | (std::int64_t{b[p + 1]} << 22) |
         (std::int64_t{b[p + 2] >> 1} << 15) | (std::int64_t{b[p + 3]} << 7) | (b[p + 4] >> 1);
}

bool markersOk(const Bytes& b, std::size_t p) { return (b[p] & 1) && (b[p + 2] & 1) && (b[p + 4] & 1); }

}  // namespace

SystemStream readSystemStream(const Bytes& b) {
  SystemStream s;
  std::size_t p = 0;
  std::int32_t scr = 0;
  std::int64_t packOffset = 0;
  auto fail = [&](const std::string& why) {
    s.error = why + " at " + std::to_string(p);
    return s;
  };
  while (p + 4 <= b.size()) {
    if (b[p] != 0 || b[p + 1] != 0 || b[p + 2] != 1) return fail("no start code");
    const std::uint8_t code = b[p + 3];
    if (code == 0xB9) {
      s.endCode = true;
      p += 4;
      if (p != b.size()) return fail("bytes after the end code");
      s.ok = true;
      return s;
    }
    if (code == 0xBA) {
      if (p + 12 > b.size()) return fail("short pack header");
      if ((b[p + 4] & 0xF0) != 0x20 || !markersOk(b, p + 4) || !(b[p + 9] & 0x80) || !(b[p + 11] & 1))
        return fail("pack header markers");
      scr = static_cast<std::int32_t>(stampAt(b, p + 4));
      const std::int32_t rate = ((b[p + 9] & 0x7F) << 15 | b[p + 10] << 7 | b[p + 11] >> 1) * 50;
      if (s.muxRate && rate != s.muxRate) return fail("mux rate changes");
      s.muxRate = rate;
      s.packOffsets.push_back(static_cast<std::int64_t>(p));
      s.scrs.push_back(scr);
      packOffset = static_cast<std::int64_t>(p);
      p += 12;
      continue;
    }
    if (p + 6 > b.size()) return fail("short packet");
    const std::size_t length = static_cast<std::size_t>(b[p + 4] << 8 | b[p + 5]);
    const std::size_t end = p + 6 + length;
    if (end > b.size()) return fail("packet past the end");
    if (code == 0xBB) {
      for (std::size_t q = p + 12; q + 3 <= end; q += 3) {
        const std::int32_t scale = b[q + 1] >> 5 & 1;
        const std::int32_t size = (b[q + 1] & 0x1F) << 8 | b[q + 2];
        if (b[q] == 0xC0) s.audioBound = size * (scale ? 1024 : 128);
        if (b[q] == 0xE0) s.videoBound = size * (scale ? 1024 : 128);
      }
      p = end;
      continue;
    }
    Packet k;
    k.streamId = code;
    k.offset = static_cast<std::int64_t>(p);
    k.packScr = scr;
    k.packOffset = packOffset;
    std::size_t q = p + 6;
    if (code != 0xBF && code != 0xBE) {
      while (q < end && b[q] == 0xFF) ++q;
      if (q < end && (b[q] & 0xC0) == 0x40) {
        const std::int32_t scale = b[q] >> 5 & 1;
        k.stdBytes = ((b[q] & 0x1F) << 8 | b[q + 1]) * (scale ? 1024 : 128);
        q += 2;
      }
      if ((b[q] & 0xF0) == 0x20) {
        if (!markersOk(b, q)) return fail("PTS markers");
        k.pts = k.dts = stampAt(b, q);
        q += 5;
      } else if ((b[q] & 0xF0) == 0x30) {
        if (!markersOk(b, q) || (b[q + 5] & 0xF0) != 0x10 || !markersOk(b, q + 5))
          return fail("PTS/DTS markers");
        k.pts = stampAt(b, q);
        k.dts = stampAt(b, q + 5);
        q += 10;
      } else if (b[q] == 0x0F) {
        q += 1;
      } else {
        return fail("packet header");
      }
    }
    k.payloadOffset = static_cast<std::int32_t>(q);
    k.payloadBytes = static_cast<std::int32_t>(end - q);
    s.packets.push_back(k);
    p = end;
  }
  return fail("no end code");
}

Bytes payloadOf(const Bytes& mpg, const SystemStream& s, std::uint8_t streamId) {
  Bytes out;
  for (const Packet& k : s.packets)
    if (k.streamId == streamId)
      out.insert(out.end(), mpg.begin() + k.payloadOffset, mpg.begin() + k.payloadOffset + k.payloadBytes);
  return out;
}

// ---- Decoder buffers ----------------------------------------------------------------------

namespace {

// One stream's bytes as they arrive: for each packet, its payload's place in the elementary
// stream and the arrival time of its first byte.
struct Arrivals {
  std::vector<std::int64_t> esStart;  // elementary stream offset of the packet's first byte
  std::vector<double> time;           // ticks
  std::vector<std::int32_t> bytes;
  std::int32_t declared = 0;          // buffer size in the packets
};

struct Unit {
  std::int64_t start, end;
  double removal;
};

}  // namespace

std::string checkDecoderBuffers(const Bytes& mpg, int picturesPerSecond) {
  const SystemStream s = readSystemStream(mpg);
  if (!s.ok) return "unreadable: " + s.error;
  const double tickPerByte = 90000.0 / s.muxRate;
  Arrivals video, audio;
  std::int64_t videoBytes = 0, audioBytes = 0;
  for (const Packet& k : s.packets) {
    Arrivals* a = k.streamId == 0xE0 ? &video : k.streamId == 0xC0 ? &audio : nullptr;
    if (!a) continue;
    // The SCR is the arrival of the pack header's byte 8; then one byte per 1 / muxRate.
    const double t = k.packScr + (k.payloadOffset - (k.packOffset + 8)) * tickPerByte;
    std::int64_t& total = a == &video ? videoBytes : audioBytes;
    a->esStart.push_back(total);
    a->time.push_back(t);
    a->bytes.push_back(k.payloadBytes);
    if (a->declared && k.stdBytes != a->declared) return "buffer size changes";
    a->declared = k.stdBytes;
    total += k.payloadBytes;
  }
  const Bytes v = payloadOf(mpg, s, 0xE0), au = payloadOf(mpg, s, 0xC0);

  // Units and their removal times: stamps belong to the first unit that starts in a packet.
  auto stampsOf = [&](std::uint8_t id, std::int64_t unitStart, bool useDts, double* out) {
    std::int64_t at = 0;
    for (const Packet& k : s.packets) {
      if (k.streamId != id) continue;
      if (unitStart >= at && unitStart < at + k.payloadBytes) {
        if (k.pts < 0) return false;
        // Only when no earlier unit also starts in this packet.
        *out = static_cast<double>(useDts ? k.dts : k.pts);
        return true;
      }
      at += k.payloadBytes;
    }
    return false;
  };
  std::vector<Unit> videoUnitsOut, audioUnitsOut;
  {
    const std::vector<VideoUnit> vu = videoUnits(v);
    double last = 0;
    std::int64_t lastPacket = -1;
    for (std::size_t i = 0; i < vu.size(); ++i) {
      double t = 0;
      // Which packet holds the unit's first byte: the first unit there takes the stamps.
      std::int64_t at = 0, packetIndex = -1, idx = 0;
      for (std::size_t j = 0; j < video.bytes.size(); ++j) {
        if (vu[i].start >= at && vu[i].start < at + video.bytes[j]) packetIndex = static_cast<std::int64_t>(j);
        at += video.bytes[j];
        ++idx;
      }
      const bool first = packetIndex != lastPacket;
      lastPacket = packetIndex;
      if (first && stampsOf(0xE0, vu[i].start, true, &t)) {
        last = t;
      } else {
        if (i == 0) return "first picture has no stamp";
        last += 90000.0 / picturesPerSecond;
      }
      videoUnitsOut.push_back({vu[i].start, vu[i].end, last});
    }
  }
  {
    const AudioFrames af = audioFrames(au);
    const double period = 1152.0 * 90000.0 / af.info.sampleRate;
    double last = 0;
    for (std::size_t i = 0; i < af.starts.size(); ++i) {
      const std::int64_t start = af.starts[i];
      const std::int64_t end = i + 1 < af.starts.size() ? af.starts[i + 1] : af.end;
      bool first = true;
      if (i > 0) {
        // Another frame starting in the same packet took the stamp.
        std::int64_t at = 0;
        for (std::size_t j = 0; j < audio.bytes.size(); ++j) {
          if (start >= at && start < at + audio.bytes[j]) first = af.starts[i - 1] < at;
          at += audio.bytes[j];
        }
      }
      double t = 0;
      if (first && stampsOf(0xC0, start, false, &t)) {
        if (i > 0 && std::abs(t - (last + period)) > 1.5)
          return "audio stamp of frame " + std::to_string(i) + " off by " + std::to_string(t - last - period);
        last = t;
      } else {
        if (i == 0) return "first audio frame has no stamp";
        last += period;
      }
      audioUnitsOut.push_back({start, end, last});
    }
  }

  // Arrival of elementary stream byte `offset` (its last bit), and bytes arrived by time t.
  auto arrivalOf = [&](const Arrivals& a, std::int64_t offset) {
    for (std::size_t j = 0; j < a.esStart.size(); ++j)
      if (offset < a.esStart[j] + a.bytes[j]) return a.time[j] + (offset - a.esStart[j] + 1) * tickPerByte;
    return 1e18;
  };
  auto arrivedBy = [&](const Arrivals& a, double t) {
    std::int64_t n = 0;
    for (std::size_t j = 0; j < a.esStart.size(); ++j) {
      if (t < a.time[j]) break;
      const double done = (t - a.time[j]) / tickPerByte;
      n = a.esStart[j] + std::min<std::int64_t>(a.bytes[j], static_cast<std::int64_t>(done));
    }
    return n;
  };
  auto check = [&](const char* name, const Arrivals& a, const std::vector<Unit>& units,
                   std::int32_t bound) -> std::string {
    if (a.declared > bound) return std::string(name) + " buffer above the system header's bound";
    for (std::size_t i = 0; i < units.size(); ++i) {
      const double done = arrivalOf(a, units[i].end - 1);
      if (done > units[i].removal)
        return std::string(name) + " unit " + std::to_string(i) + " needed at " +
               std::to_string(units[i].removal) + " but complete at " + std::to_string(done);
    }
    // Fullness peaks when a packet has arrived and just before a removal.
    std::vector<double> times;
    for (std::size_t j = 0; j < a.time.size(); ++j) times.push_back(a.time[j] + a.bytes[j] * tickPerByte);
    for (const Unit& u : units) times.push_back(u.removal - 1e-6);
    for (double t : times) {
      std::int64_t removed = 0;
      for (const Unit& u : units)
        if (u.removal <= t) removed = u.end;
      const std::int64_t fullness = arrivedBy(a, t) - removed;
      if (fullness > a.declared)
        return std::string(name) + " buffer holds " + std::to_string(fullness) + " of " +
               std::to_string(a.declared) + " at " + std::to_string(t);
    }
    return "";
  };
  std::string e = check("video", video, videoUnitsOut, s.videoBound);
  if (e.empty()) e = check("audio", audio, audioUnitsOut, s.audioBound);
  return e;
}

// ---- Peer tools ---------------------------------------------------------------------------

int runCommand(const std::string& command, std::string* output) {
  std::string full = command + " 2>&1";
  FILE* p = ::popen(full.c_str(), "r");
  if (!p) return -1;
  std::array<char, 4096> buf;
  std::string out;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  const int rc = ::pclose(p);
  if (output) *output = out;
  return rc;
}

bool haveTool(const char* name) {
  return runCommand(std::string("command -v ") + name + " >/dev/null", nullptr) == 0;
}

}  // namespace muxtest
