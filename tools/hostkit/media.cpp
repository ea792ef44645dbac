// Pictures and sounds as a host keeps them: BMP and Y4M files, a test scene, a test tone.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cerrno>
#include <string>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "common/cpu.h"
#include "tools/hostkit/hostkit.h"
#include "tools/hostkit/media_avx2.h"

namespace hostkit {
namespace {

uint8_t clip255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

void put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
uint32_t get16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t get32(const uint8_t* p) { return get16(p) | (get16(p + 2) << 16); }

// Halves away from zero, as std::lround, without its call: x + 0.5 is exact for the magnitudes
// the conversions below produce (the tests compare every input with std::lround's results).
inline int roundHalfAway(double x) {
  return x >= 0 ? static_cast<int>(x + 0.5) : -static_cast<int>(0.5 - x);
}

}  // namespace

// Full-range BT.601, as the module converts.
void rgbToYcc(int r, int g, int b, int& y, int& cb, int& cr) {
  y = roundHalfAway(0.299 * r + 0.587 * g + 0.114 * b);
  cb = roundHalfAway(128.0 - 0.168736 * r - 0.331264 * g + 0.5 * b);
  cr = roundHalfAway(128.0 + 0.5 * r - 0.418688 * g - 0.081312 * b);
}

namespace {
// What cb and cr add to y, rounded once. Away from a half, y + the rounded offset is the rounded
// sum for every y (the sum's own rounding errors are some 1e-13); an offset within 1e-6 of a
// half is marked and its sum rounded whole. The tests check every input against std::lround.
using avx2::kRoundWhole;
std::int16_t offsetOf(double c) {
  const double f = c - std::floor(c);
  if (std::fabs(f - 0.5) < 1e-6) return kRoundWhole;
  return static_cast<std::int16_t>(std::floor(c + 0.5));
}
// Green's offset depends on both samples. Its exact value is -(344136 (cb - 128) + 714136
// (cr - 128)) millionths, a sum of one part for each sample: the offset is that sum rounded, and
// marked where it lies within a millionth of a half (a few more than offsetOf marks, which only
// sends those pels down the exact path; the tests compare every input with the rounded sums).
using avx2::kGreenBias;  // whole levels added to keep the sum positive
struct ChromaOffsets {
  std::int16_t red[256], blue[256];
  std::int32_t greenCb[256], greenCr[256];  // millionths; greenCb carries the half and the bias
  ChromaOffsets() {
    for (int c = 0; c < 256; ++c) {
      red[c] = offsetOf(1.402 * (c - 128.0));
      blue[c] = offsetOf(1.772 * (c - 128.0));
      greenCb[c] = -344136 * (c - 128) + 500000 + kGreenBias * 1000000;
      greenCr[c] = -714136 * (c - 128);
    }
  }
  std::int16_t green(unsigned cb, unsigned cr) const {
    const auto t = static_cast<std::uint32_t>(greenCb[cb] + greenCr[cr]);  // 0 < t < 2^29
    const std::uint32_t whole = t / 1000000, rest = t - whole * 1000000;
    if (rest <= 1 || rest == 999999) return kRoundWhole;
    return static_cast<std::int16_t>(static_cast<std::int32_t>(whole) - kGreenBias);
  }
};
const ChromaOffsets& chromaOffsets() {
  static const ChromaOffsets offsets;
  return offsets;
}
// The sums whose offsets lie near a half, rounded whole.
[[gnu::noinline]] int roundRed(int y, int cr) { return roundHalfAway(y + 1.402 * (cr - 128.0)); }
[[gnu::noinline]] int roundGreen(int y, int cb, int cr) {
  return roundHalfAway(y - 0.344136 * (cb - 128.0) - 0.714136 * (cr - 128.0));
}
[[gnu::noinline]] int roundBlue(int y, int cb) { return roundHalfAway(y + 1.772 * (cb - 128.0)); }

inline void convertPel(const ChromaOffsets& o, int y, int cb, int cr, uint8_t* bgr) {
  const std::int16_t red = o.red[cr], green = o.green(cb, cr), blue = o.blue[cb];
  bgr[2] = clip255(red != kRoundWhole ? y + red : roundRed(y, cr));
  bgr[1] = clip255(green != kRoundWhole ? y + green : roundGreen(y, cb, cr));
  bgr[0] = clip255(blue != kRoundWhole ? y + blue : roundBlue(y, cb));
}

}  // namespace

void yccToRgb(int y, int cb, int cr, uint8_t* bgr) { convertPel(chromaOffsets(), y, cb & 255, cr & 255, bgr); }

Bitmap patternFrame(int32_t width, int32_t height, int32_t index) {
  Bitmap b;
  b.width = width;
  b.height = height;
  b.bitCount = 24;
  const int32_t stride = b.stride();
  b.rows.assign(static_cast<size_t>(stride) * static_cast<size_t>(height), 0);
  // Three layers moving in different directions over a textured background, and a bright
  // caption-like block, so that motion search and intra coding both have work to do.
  const double t = index;
  const int bx = static_cast<int>(t * 2.0), by = static_cast<int>(t * 1.0);
  const int boxX = static_cast<int>(width * 0.1 + std::fmod(t * 3.0, width * 0.6));
  const int boxY = static_cast<int>(height * 0.2 + 20.0 * std::sin(t * 0.1));
  const int ballX = static_cast<int>(width * 0.7 - std::fmod(t * 1.5, width * 0.5));
  const int ballY = static_cast<int>(height * 0.65 + std::fmod(t * 0.75, height * 0.2));
  const int radius = std::max(4, height / 10);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = b.rows.data() + static_cast<size_t>(height - 1 - y) * static_cast<size_t>(stride);
    for (int32_t x = 0; x < width; ++x) {
      int u = x + bx, v = y + by;
      int r = 96 + static_cast<int>(60.0 * std::sin(u * 0.11) * std::cos(v * 0.07));
      int g = 110 + ((u / 8 + v / 8) & 1) * 40 - 20;
      int bl = 120 + static_cast<int>(50.0 * std::sin((u + 2 * v) * 0.05));
      if (x >= boxX && x < boxX + width / 5 && y >= boxY && y < boxY + height / 6) {
        int tx = x - boxX - bx / 4, ty = y - boxY;
        r = 200 + ((tx * 7 + ty * 3) % 40);
        g = 60 + (tx % 16) * 6;
        bl = 40 + (ty % 12) * 10;
      }
      int dx = x - ballX, dy = y - ballY;
      if (dx * dx + dy * dy < radius * radius) {
        r = 40;
        g = 180 + (dx + dy) % 20;
        bl = 220;
      }
      // A caption strip at the bottom with text-like strokes that stay still.
      if (y > height * 85 / 100 && y < height * 95 / 100 && x > width / 10 && x < width * 9 / 10) {
        bool ink = ((x / 3) % 5 != 0) && (((x / 15) + (y / 4)) % 3 != 0);
        r = g = bl = ink ? 235 : 16;
      }
      uint8_t* p = row + 3 * x;
      p[0] = clip255(bl);
      p[1] = clip255(g);
      p[2] = clip255(r);
    }
  }
  return b;
}

// ---- BMP ------------------------------------------------------------------------------------

bool readBmp(const std::string& path, Bitmap& out, std::string& error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = "cannot open " + path;
    return false;
  }
  std::vector<uint8_t> data;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  std::fclose(f);
  if (data.size() < 54 || data[0] != 'B' || data[1] != 'M') {
    error = path + " is not a BMP file (" +
            (data.size() < 54 ? "it is shorter than a BMP header" : "it does not begin with BM") + ")";
    return false;
  }
  const uint32_t offset = get32(&data[10]);
  const uint32_t headerSize = get32(&data[14]);
  if (headerSize < 40 || 14 + static_cast<size_t>(headerSize) > data.size()) {
    error = path + ": the header size (biSize) " + std::to_string(headerSize) +
            " is not read; a header of at least 40 bytes, within the file, is";
    return false;
  }
  const int32_t width = static_cast<int32_t>(get32(&data[18]));
  int32_t height = static_cast<int32_t>(get32(&data[22]));
  const int bits = static_cast<int>(get16(&data[28]));
  const uint32_t compression = get32(&data[30]);
  uint32_t colours = get32(&data[46]);
  if (compression != 0 || (bits != 1 && bits != 4 && bits != 8 && bits != 24)) {
    error = path + ": only uncompressed BMP files of 1, 4, 8 or 24 bits are read (this one has " +
            std::to_string(bits) + " bits (biBitCount)" +
            (compression ? ", compression " + std::to_string(compression) + " (biCompression)" : "") + ")";
    return false;
  }
  const bool topDown = height < 0;
  // A top-down file gives its height negated; the most negative value has no positive twin.
  if (topDown) height = height == INT32_MIN ? 0 : -height;
  if (width <= 0 || height <= 0 || width > 4095 || height > 4095) {
    error = path + ": the picture size " + std::to_string(width) + "x" + std::to_string(height) +
            " (biWidth, biHeight) is out of range: 1 to 4095 each";
    return false;
  }
  if (bits <= 8 && colours == 0) colours = 1u << bits;
  if (bits > 8) colours = 0;
  if (colours > 256u || 14 + headerSize + 4ull * colours > data.size()) {
    error = path + ": the colour table of " + std::to_string(colours) +
            " entries (biClrUsed) does not fit the file or passes 256";
    return false;
  }
  out.width = width;
  out.height = height;
  out.bitCount = bits;
  out.colours.clear();
  for (uint32_t i = 0; i < colours; ++i) {
    const uint8_t* c = &data[14 + headerSize + 4 * i];
    out.colours.insert(out.colours.end(), c, c + 3);
  }
  const size_t stride = static_cast<size_t>(out.stride());
  if (offset > data.size() || data.size() - offset < stride * static_cast<size_t>(height)) {
    error = path + ": the pixel data (from bfOffBits " + std::to_string(offset) +
            ") is cut short: the file ends before the last row";
    return false;
  }
  out.rows.assign(stride * static_cast<size_t>(height), 0);
  for (int32_t y = 0; y < height; ++y) {
    int32_t from = topDown ? height - 1 - y : y;
    std::memcpy(&out.rows[stride * static_cast<size_t>(y)], &data[offset + stride * static_cast<size_t>(from)], stride);
  }
  return true;
}

bool writeBmp(const std::string& path, const Bitmap& p, std::string& error) {
  std::vector<uint8_t> b;
  const uint32_t colours = static_cast<uint32_t>(p.colours.size() / 3);
  const uint32_t offset = 54 + 4 * colours;
  const uint32_t image = static_cast<uint32_t>(p.rows.size());
  b.push_back('B');
  b.push_back('M');
  put32(b, offset + image);
  put32(b, 0);
  put32(b, offset);
  put32(b, 40);
  put32(b, static_cast<uint32_t>(p.width));
  put32(b, static_cast<uint32_t>(p.height));
  put16(b, 1);
  put16(b, static_cast<uint32_t>(p.bitCount));
  put32(b, 0);
  put32(b, image);
  put32(b, 2835);
  put32(b, 2835);
  put32(b, colours);
  put32(b, 0);
  for (uint32_t i = 0; i < colours; ++i) {
    b.insert(b.end(), p.colours.begin() + 3 * i, p.colours.begin() + 3 * i + 3);
    b.push_back(0);
  }
  b.insert(b.end(), p.rows.begin(), p.rows.end());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    error = "cannot create " + path;
    return false;
  }
  bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok) error = "cannot write " + path;
  return ok;
}

// ---- Y4M ------------------------------------------------------------------------------------

namespace {
// The number after a header token's letter; 0 for none, and -1 for one too large to be a size.
int32_t headerNumber(const std::string& token) {
  int64_t v = 0;
  size_t i = 1;
  for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
    v = v * 10 + (token[i] - '0');
    if (v > 1000000) return -1;
  }
  return i == 1 ? 0 : static_cast<int32_t>(v);
}
}  // namespace

Y4mReader::~Y4mReader() {
  if (file && !isStdin) std::fclose(static_cast<FILE*>(file));
}

bool Y4mReader::open(const std::string& path, std::string& error) {
  isStdin = path == "-";
  name = isStdin ? std::string("standard input") : path;
#if defined(_WIN32)
  if (isStdin) _setmode(_fileno(stdin), _O_BINARY);
#endif
  FILE* f = isStdin ? stdin : std::fopen(path.c_str(), "rb");
  if (!f) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  file = f;
  std::string header;
  int c;
  while ((c = std::fgetc(f)) != EOF && c != '\n' && header.size() < 1024) header.push_back(static_cast<char>(c));
  if (header.compare(0, 10, "YUV4MPEG2 ") != 0) {
    error = name + " is not a Y4M file (it does not begin with \"YUV4MPEG2 \")";
    return false;
  }
  std::string colourSpace = "420";
  size_t pos = 10;
  while (pos < header.size()) {
    size_t end = header.find(' ', pos);
    if (end == std::string::npos) end = header.size();
    std::string tok = header.substr(pos, end - pos);
    pos = end + 1;
    if (tok.empty()) continue;
    // A size field is its letter and digits alone: "W35x" is not a width of 35.
    if ((tok[0] == 'W' || tok[0] == 'H') &&
        (tok.size() < 2 || tok.find_first_not_of("0123456789", 1) != std::string::npos)) {
      error = name + ": the header's field " + tok + " is not a " +
              (tok[0] == 'W' ? "width" : "height") + " (a number is needed)";
      return false;
    }
    switch (tok[0]) {
      case 'W': width = headerNumber(tok); break;
      case 'H': height = headerNumber(tok); break;
      case 'F': std::sscanf(tok.c_str() + 1, "%d:%d", &rateNum, &rateDen); break;
      case 'C': colourSpace = tok.substr(1); break;
      default: break;
    }
  }
  // 420, 420jpeg, 420mpeg2 and 420paldv are 8-bit 4:2:0; 420p10 and the like are not.
  const bool eightBit420 = colourSpace == "420" || colourSpace == "420jpeg" ||
                           colourSpace == "420mpeg2" || colourSpace == "420paldv";
  if (!eightBit420) {
    error = name + ": the header's field C" + colourSpace +
            " is not read: only 8-bit 4:2:0 Y4M is (C420, C420jpeg, C420mpeg2, C420paldv)";
    return false;
  }
  if (width <= 0 || height <= 0 || width > 4095 || height > 4095) {
    error = name + ": the picture size " + std::to_string(width) + "x" + std::to_string(height) +
            " (fields W and H) is out of range: 1 to 4095 each";
    return false;
  }
  return true;
}

bool settleStreamedWaveSizes(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r+b");
  if (!f) return false;
  std::vector<uint8_t> head(4096);
  const size_t got = std::fread(head.data(), 1, head.size(), f);
  bool ok = std::fseek(f, 0, SEEK_END) == 0;
  const long end = ok ? std::ftell(f) : -1;
  ok = ok && end >= 12 && got >= 12 && std::memcmp(&head[0], "RIFF", 4) == 0 &&
       std::memcmp(&head[8], "WAVE", 4) == 0;
  const uint32_t fileBytes = static_cast<uint32_t>(end);
  auto put32At = [&](long at, uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    return std::fseek(f, at, SEEK_SET) == 0 && std::fwrite(b, 1, 4, f) == 4;
  };
  // The data chunk, after the chunks before it, within the header read.
  size_t at = 12;
  while (ok && at + 8 <= got && std::memcmp(&head[at], "data", 4) != 0)
    at += 8 + ((get32(&head[at + 4]) + 1) & ~1u);
  ok = ok && at + 8 <= got;
  if (ok) {
    const uint32_t dataStart = static_cast<uint32_t>(at + 8);
    const uint32_t declared = get32(&head[at + 4]);
    if (declared == 0 || declared == 0xFFFFFFFFu || declared > fileBytes - dataStart)
      ok = put32At(static_cast<long>(at + 4), fileBytes - dataStart);
    const uint32_t riff = get32(&head[4]);
    if (ok && (riff == 0 || riff == 0xFFFFFFFFu || riff > fileBytes - 8)) ok = put32At(4, fileBytes - 8);
  }
  return std::fclose(f) == 0 && ok;
}

bool copyStream(void* in, const std::string& path) {
  FILE* from = static_cast<FILE*>(in);
#if defined(_WIN32)
  if (from == stdin) _setmode(_fileno(stdin), _O_BINARY);
#endif
  FILE* to = std::fopen(path.c_str(), "wb");
  if (!to) return false;
  char buf[65536];
  size_t n;
  bool ok = true;
  while (ok && (n = std::fread(buf, 1, sizeof buf, from)) > 0) ok = std::fwrite(buf, 1, n, to) == n;
  ok = !std::ferror(from) && std::fclose(to) == 0 && ok;
  if (!ok) std::remove(path.c_str());
  return ok;
}

namespace {

// Whether any of a row's offsets is marked for rounding whole (the marker is the least value).
bool anyMarked(const int16_t* r, const int16_t* g, const int16_t* b, int32_t count) {
  int32_t j = 0;
  int least = 0;
#if defined(__SSE2__)
  __m128i m = _mm_setzero_si128();
  for (; j + 8 <= count; j += 8) {
    const auto at = [j](const int16_t* p) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j));
    };
    m = _mm_min_epi16(m, _mm_min_epi16(at(r), _mm_min_epi16(at(g), at(b))));
  }
  m = _mm_min_epi16(m, _mm_srli_si128(m, 8));
  m = _mm_min_epi16(m, _mm_srli_si128(m, 4));
  m = _mm_min_epi16(m, _mm_srli_si128(m, 2));
  least = static_cast<int16_t>(_mm_cvtsi128_si32(m));
#endif
  for (; j < count; ++j) least = std::min({least, int{r[j]}, int{g[j]}, int{b[j]}});
  return least == kRoundWhole;
}

#if defined(__SSE2__)
// Green's offsets of four (cb - 128, cr - 128) pairs, 32-bit lanes: the sum in millionths exact
// (each weight as two 16-bit halves: 344136 = 5 x 65536 + 16456, 714136 = 11 x 65536 - 6760),
// its whole levels through a float division (exact for every pair: the tests try them all), the
// rest from them, and the marker where the rest lies within a millionth of a half.
inline __m128i greenOffsets4(__m128i pairs) {
  const __m128i low = _mm_madd_epi16(pairs, _mm_setr_epi16(16456, -6760, 16456, -6760, 16456,
                                                           -6760, 16456, -6760));
  const __m128i high = _mm_madd_epi16(pairs, _mm_setr_epi16(5, 11, 5, 11, 5, 11, 5, 11));
  const __m128i x = _mm_add_epi32(low, _mm_slli_epi32(high, 16));
  const __m128i t = _mm_sub_epi32(_mm_set1_epi32(kGreenBias * 1000000 + 500000), x);
  const __m128i whole = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(t), _mm_set1_ps(1e-6f)));
  const __m128i millions = _mm_slli_epi32(
      _mm_madd_epi16(whole, _mm_setr_epi16(15625, 0, 15625, 0, 15625, 0, 15625, 0)), 6);
  const __m128i rest = _mm_sub_epi32(t, millions);
  const __m128i marked = _mm_or_si128(_mm_cmplt_epi32(rest, _mm_set1_epi32(2)),
                                      _mm_cmpeq_epi32(rest, _mm_set1_epi32(999999)));
  const __m128i green = _mm_sub_epi32(whole, _mm_set1_epi32(kGreenBias));
  return _mm_or_si128(_mm_and_si128(marked, _mm_set1_epi32(kRoundWhole)),
                      _mm_andnot_si128(marked, green));
}

// The three offsets of a row's chroma samples, eight at a time, computed as the tables hold
// them: red = d + (201 d + 250) / 500 and blue = d + (193 d + 125) / 250 rounded down (d = the
// sample - 128; 1.402 d and 1.772 d to the nearest), the dividends kept positive and divided by
// a high-half multiplication; blue's two halves (d = +-125) marked. Returns how many it did.
int32_t computeOffsetsSse2(const uint8_t* cbRow, const uint8_t* crRow, int32_t count,
                           int16_t* offR, int16_t* offG, int16_t* offB) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i centre = _mm_set1_epi16(128);
  const __m128i divide = _mm_set1_epi16(static_cast<short>(33555));  // 2^23 / 250, 2^24 / 500
  int32_t j = 0;
  for (; j + 8 <= count; j += 8) {
    const auto samples = [&](const uint8_t* row) {
      return _mm_sub_epi16(
          _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + j)), zero), centre);
    };
    const __m128i cb = samples(cbRow), cr = samples(crRow);
    const __m128i tr = _mm_add_epi16(_mm_mullo_epi16(cr, _mm_set1_epi16(201)),
                                     _mm_set1_epi16(250 + 52 * 500));
    const __m128i red = _mm_add_epi16(
        cr, _mm_sub_epi16(_mm_srli_epi16(_mm_mulhi_epu16(tr, divide), 8), _mm_set1_epi16(52)));
    const __m128i tb = _mm_add_epi16(_mm_mullo_epi16(cb, _mm_set1_epi16(193)),
                                     _mm_set1_epi16(125 + 99 * 250));
    const __m128i blue = _mm_add_epi16(
        cb, _mm_sub_epi16(_mm_srli_epi16(_mm_mulhi_epu16(tb, divide), 7), _mm_set1_epi16(99)));
    const __m128i half = _mm_or_si128(_mm_cmpeq_epi16(cb, _mm_set1_epi16(125)),
                                      _mm_cmpeq_epi16(cb, _mm_set1_epi16(-125)));
    const __m128i green = _mm_packs_epi32(greenOffsets4(_mm_unpacklo_epi16(cb, cr)),
                                          greenOffsets4(_mm_unpackhi_epi16(cb, cr)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(offR + j), red);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(offG + j), green);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(offB + j),
                     _mm_or_si128(_mm_and_si128(half, _mm_set1_epi16(kRoundWhole)),
                                  _mm_andnot_si128(half, blue)));
  }
  return j;
}

// Four pels of 4 bytes (blue, green, red, 0) to their 12 bytes, in the register's first 12.
inline __m128i packPels(__m128i p) {
  const __m128i first = _mm_set_epi32(0, 0xFFFFFF, 0, 0xFFFFFF);
  const __m128i second = _mm_set_epi32(0xFFFF, static_cast<int>(0xFF000000u), 0xFFFF,
                                       static_cast<int>(0xFF000000u));
  // Each half's two pels side by side in its first 6 bytes, then the halves joined.
  const __m128i t = _mm_or_si128(_mm_and_si128(p, first), _mm_and_si128(_mm_srli_epi64(p, 8), second));
  return _mm_or_si128(_mm_move_epi64(t), _mm_slli_si128(_mm_srli_si128(t, 8), 6));
}
#endif

}  // namespace

bool Y4mReader::readFrame(std::vector<uint8_t>& into, std::string& error) {
  FILE* f = static_cast<FILE*>(file);
  if (!f) return false;
  char tag[6] = {};
  const std::string frameName = name + ", frame " + std::to_string(frames + 1);
  const size_t got = std::fread(tag, 1, 5, f);
  if (got == 0) return false;  // the end
  if (got != 5 || std::memcmp(tag, "FRAME", 5) != 0) {
    error = frameName + ": the frame header does not begin with FRAME";
    return false;
  }
  int c;
  while ((c = std::fgetc(f)) != EOF && c != '\n') {
  }
  const int32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  const size_t lumaBytes = static_cast<size_t>(width) * height;
  const size_t chromaBytes = static_cast<size_t>(cw) * ch;
  into.resize(lumaBytes + 2 * chromaBytes);
  if (std::fread(into.data(), 1, into.size(), f) != into.size()) {
    error = frameName + ": the frame is cut short (the file ends inside its pictures' data)";
    return false;
  }
  ++frames;
  return true;
}

bool Y4mReader::next(Bitmap& out, std::string& error) {
  if (!readFrame(planes, error)) return false;
  toBitmap(width, height, planes.data(), out);
  return true;
}

void Y4mReader::toBitmap(int32_t width, int32_t height, const uint8_t* planes, Bitmap& out,
                         bool readLater) {
  const int32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  const size_t lumaBytes = static_cast<size_t>(width) * height;
  const size_t chromaBytes = static_cast<size_t>(cw) * ch;
  out.width = width;
  out.height = height;
  out.bitCount = 24;
  out.colours.clear();
  const size_t stride = static_cast<size_t>(out.stride());
  // Every byte is written below (the rows' padding too), so a bitmap of the same size is reused
  // as it is.
  out.rows.resize(stride * static_cast<size_t>(height));
  const ChromaOffsets& offsets = chromaOffsets();
  const uint8_t* const lumaPlane = planes;
  const size_t padding = stride - 3 * static_cast<size_t>(width);
  static const bool avx2Rows = avx2::built() && mpeg1::cpu::active() == mpeg1::cpu::Level::avx2;
  // Each chroma sample's three offsets are looked up once for the up to 2 x 2 pels it covers.
  std::vector<int16_t> offsetRow(3 * static_cast<size_t>(cw) + 24);
  int16_t* const offR = offsetRow.data();
  int16_t* const offG = offR + cw + 8;
  int16_t* const offB = offG + cw + 8;
  // From the picture's last rows, which are the bitmap's first, to its first: a reader of the
  // bitmap that starts at the picture's top, as the plug-in's conversion does, then finds the
  // rows written last still in the cache.
  for (int32_t pair = ch - 1; pair >= 0; --pair) {
    const uint8_t* cbRow = planes + lumaBytes + static_cast<size_t>(pair) * cw;
    const uint8_t* crRow = cbRow + chromaBytes;
    bool markedAhead = false;  // among the samples the AVX2 steps gave
    int32_t j =
        avx2Rows ? avx2::computeOffsets(cbRow, crRow, cw, offR, offG, offB, &markedAhead) : 0;
    const int32_t ahead = j;
#if defined(__SSE2__)
    j += computeOffsetsSse2(cbRow + j, crRow + j, cw - j, offR + j, offG + j, offB + j);
#endif
    for (; j < cw; ++j) {
      const unsigned cb = cbRow[j], cr = crRow[j];
      offR[j] = offsets.red[cr];
      offG[j] = offsets.green(cb, cr);
      offB[j] = offsets.blue[cb];
    }
    const bool anyRounded =
        markedAhead || anyMarked(offR + ahead, offG + ahead, offB + ahead, cw - ahead);
    const int32_t rowCount = 2 * pair + 1 < height ? 2 : 1;
    const auto rowStart = [&](int32_t row) {
      return &out.rows[stride * static_cast<size_t>(height - 1 - row)];
    };
    // Both rows' first pels at once where they are not streamed: their offsets are unpacked
    // once for the two.
    const bool bothRows = avx2Rows && !readLater && rowCount == 2;
    const int32_t pairPels =
        bothRows
            ? avx2::writeRowPairPels(lumaPlane + static_cast<size_t>(2 * pair) * width,
                                     lumaPlane + static_cast<size_t>(2 * pair + 1) * width, offB,
                                     offG, offR, width, rowStart(2 * pair), rowStart(2 * pair + 1))
            : 0;
    for (int32_t r = 0; r < rowCount; ++r) {
      const int32_t row = 2 * pair + r;
      uint8_t* dst = rowStart(row);
      if (padding) std::memset(dst + 3 * static_cast<size_t>(width), 0, padding);
      const uint8_t* ys = lumaPlane + static_cast<size_t>(row) * width;
      // Thirty-two pels a step where the processor has AVX2, then the SSE2 steps and single pels.
      int32_t x = bothRows   ? pairPels
                  : avx2Rows ? avx2::writeRowPels(ys, offB, offG, offR, width, readLater, dst)
                             : 0;
#if defined(__SSE2__)
      // Sixteen pels at a time: four pels to a register, packed to 12 bytes, stored so that each
      // store's last 4 bytes are overwritten by the next and nothing lands beyond the 48 bytes.
      const __m128i zero = _mm_setzero_si128();
      for (; x + 16 <= width; x += 16) {
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ys + x));
        const __m128i yLo = _mm_unpacklo_epi8(y, zero), yHi = _mm_unpackhi_epi8(y, zero);
        const auto channel = [&](const int16_t* off) {
          const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(off + x / 2));
          return _mm_packus_epi16(_mm_add_epi16(yLo, _mm_unpacklo_epi16(o, o)),
                                  _mm_add_epi16(yHi, _mm_unpackhi_epi16(o, o)));
        };
        const __m128i bv = channel(offB), gv = channel(offG), rv = channel(offR);
        const __m128i bg[2] = {_mm_unpacklo_epi8(bv, gv), _mm_unpackhi_epi8(bv, gv)};
        const __m128i r0[2] = {_mm_unpacklo_epi8(rv, zero), _mm_unpackhi_epi8(rv, zero)};
        uint8_t* const out = dst + 3 * x;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packPels(_mm_unpacklo_epi16(bg[0], r0[0])));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), packPels(_mm_unpackhi_epi16(bg[0], r0[0])));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), packPels(_mm_unpacklo_epi16(bg[1], r0[1])));
        const __m128i last = packPels(_mm_unpackhi_epi16(bg[1], r0[1]));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 36), last);
        const uint32_t tail = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(last, 8)));
        std::memcpy(out + 44, &tail, 4);
      }
#endif
      for (; x < width; ++x) {
        uint8_t* bgr = dst + 3 * x;
        bgr[0] = clip255(ys[x] + offB[x / 2]);
        bgr[1] = clip255(ys[x] + offG[x / 2]);
        bgr[2] = clip255(ys[x] + offR[x / 2]);
      }
      // Pels whose offsets lie near a half are rounded from the sums themselves.
      if (anyRounded)
        for (int32_t j = 0; j < cw; ++j)
          if (offR[j] == kRoundWhole || offG[j] == kRoundWhole || offB[j] == kRoundWhole)
            for (int32_t px = 2 * j; px < width && px <= 2 * j + 1; ++px)
              convertPel(offsets, ys[px], cbRow[j], crRow[j], dst + 3 * px);
    }
  }
  // The rows written past the caches are seen by other threads after a fence; the bitmap is
  // handed over after this returns.
  if (avx2Rows && readLater) avx2::endStreamedRows();
}

bool writeY4mHeader(void* file, int32_t width, int32_t height, int32_t rateNum, int32_t rateDen) {
  return std::fprintf(static_cast<FILE*>(file), "YUV4MPEG2 W%d H%d F%d:%d Ip A1:1 C420jpeg XCOLORRANGE=FULL\n",
                      width, height, rateNum, rateDen) > 0;
}

bool writeY4mFrame(void* file, const Bitmap& p) {
  FILE* f = static_cast<FILE*>(file);
  const int32_t w = p.width, h = p.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
  const size_t stride = static_cast<size_t>(p.stride());
  std::vector<uint8_t> y(static_cast<size_t>(w) * h), u(static_cast<size_t>(cw) * ch), v(static_cast<size_t>(cw) * ch);
  std::vector<int> su(u.size(), 0), sv(v.size(), 0), n(u.size(), 0);
  for (int32_t row = 0; row < h; ++row) {
    const uint8_t* src = &p.rows[stride * static_cast<size_t>(h - 1 - row)];
    for (int32_t x = 0; x < w; ++x) {
      int yy, cb, cr;
      rgbToYcc(src[3 * x + 2], src[3 * x + 1], src[3 * x], yy, cb, cr);
      y[static_cast<size_t>(row) * w + x] = clip255(yy);
      size_t ci = static_cast<size_t>(row / 2) * cw + x / 2;
      su[ci] += cb;
      sv[ci] += cr;
      ++n[ci];
    }
  }
  for (size_t i = 0; i < u.size(); ++i) {
    u[i] = clip255((su[i] + n[i] / 2) / n[i]);
    v[i] = clip255((sv[i] + n[i] / 2) / n[i]);
  }
  return std::fputs("FRAME\n", f) >= 0 && std::fwrite(y.data(), 1, y.size(), f) == y.size() &&
         std::fwrite(u.data(), 1, u.size(), f) == u.size() && std::fwrite(v.data(), 1, v.size(), f) == v.size();
}

// ---- WAVE -----------------------------------------------------------------------------------

bool writeToneWave(const std::string& path, double seconds, int32_t rate, int32_t channels,
                   int32_t bits) {
  const uint32_t frames = static_cast<uint32_t>(seconds * rate + 0.5);
  const uint32_t block = static_cast<uint32_t>(channels * bits / 8);
  const uint32_t dataBytes = frames * block;
  std::vector<uint8_t> b;
  b.reserve(44 + dataBytes);
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  put32(b, 36 + dataBytes);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(b, 16);
  put16(b, 1);
  put16(b, static_cast<uint32_t>(channels));
  put32(b, static_cast<uint32_t>(rate));
  put32(b, static_cast<uint32_t>(rate) * block);
  put16(b, block);
  put16(b, static_cast<uint32_t>(bits));
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  put32(b, dataBytes);
  // A sweep from 200 Hz to 2 kHz on the left, a steady 440 Hz on the right, at -6 dBFS.
  const double pi = 3.14159265358979323846;
  double phase = 0.0;
  for (uint32_t i = 0; i < frames; ++i) {
    double t = static_cast<double>(i) / rate;
    double f = 200.0 + 1800.0 * (t / (seconds > 0 ? seconds : 1.0));
    phase += 2.0 * pi * f / rate;
    double s[2] = {0.5 * std::sin(phase), 0.5 * std::sin(2.0 * pi * 440.0 * t)};
    for (int c = 0; c < channels; ++c) {
      double v = s[c & 1];
      if (bits == 8) {
        b.push_back(clip255(static_cast<int>(std::lround(128.0 + v * 127.0))));
      } else {
        int q = static_cast<int>(std::lround(v * 32767.0));
        put16(b, static_cast<uint32_t>(static_cast<uint16_t>(q)));
      }
    }
  }
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  bool ok = std::fwrite(b.data(), 1, b.size(), out) == b.size();
  return std::fclose(out) == 0 && ok;
}

}  // namespace hostkit
