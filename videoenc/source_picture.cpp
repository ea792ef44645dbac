#include "videoenc/source_picture.h"

#include <cstring>
#include <initializer_list>

#include "common/memory.h"
#include "videoenc/dsp.h"

namespace mpeg1::videoenc {
namespace {

inline std::int32_t readLe32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) |
                                   (static_cast<std::uint32_t>(p[1]) << 8) |
                                   (static_cast<std::uint32_t>(p[2]) << 16) |
                                   (static_cast<std::uint32_t>(p[3]) << 24));
}
inline std::int32_t readLe16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }

}  // namespace

// ---- Planes ------------------------------------------------------------------------------------

std::uint8_t* allocatePlane(std::int16_t width, std::int16_t height) {
  if (width <= 0 || height <= 0) return nullptr;
  return static_cast<std::uint8_t*>(memAllocZeroed(static_cast<std::size_t>(width), height));
}

Status allocatePicturePlanes(std::int16_t width, std::int16_t height, std::uint8_t** y,
                             std::uint8_t** cb, std::uint8_t** cr) {
  *y = allocatePlane(width, height);
  *cb = *y ? allocatePlane(width / 2, height / 2) : nullptr;
  *cr = *cb ? allocatePlane(width / 2, height / 2) : nullptr;
  if (*cr) return kOk;
  freePicturePlanes(y, cb, cr);
  return kStatusNoMemory;
}

void freePicturePlanes(std::uint8_t** y, std::uint8_t** cb, std::uint8_t** cr) {
  for (std::uint8_t** p : {y, cb, cr}) {
    memFree(*p);
    *p = nullptr;
  }
}

// ---- Colour conversion ---------------------------------------------------------------------------

namespace {

// What convertBitmapToRgb and convertBitmapToPlanes read of a packed bitmap, checked against the
// block's size.
struct BitmapLayout {
  std::int32_t width, height;
  bool topDown;
  std::int32_t bitCount;
  std::uint8_t palette[256][3];  // blue, green, red; indices beyond the table are black
  const std::uint8_t* pixels;
  std::size_t pixelBytes;
  std::size_t stride;
};

bool readBitmapLayout(const std::uint8_t* block, std::size_t blockBytes, BitmapLayout* l) {
  if (!block || blockBytes < 40) return false;
  const std::int32_t headerSize = readLe32(block);
  const std::int32_t width = readLe32(block + 4);
  const std::int32_t rawHeight = readLe32(block + 8);
  const std::int32_t bitCount = readLe16(block + 14);
  const std::int32_t compression = readLe32(block + 16);
  const std::int32_t coloursUsed = readLe32(block + 32);
  if (headerSize < 40 || static_cast<std::size_t>(headerSize) > blockBytes) return false;
  if (compression != 0 || width <= 0 || width > 32767 || rawHeight == 0 ||
      rawHeight < -32767 || rawHeight > 32767)
    return false;
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 &&
      bitCount != 32)
    return false;
  l->topDown = rawHeight < 0;
  l->width = width;
  l->height = l->topDown ? -rawHeight : rawHeight;
  l->bitCount = bitCount;

  // The colour table: coloursUsed entries, or a full table for palette depths when it is 0.
  std::int64_t tableEntries = coloursUsed;
  if (tableEntries < 0) return false;
  if (tableEntries == 0 && bitCount != 16 && bitCount != 24 && bitCount != 32)
    tableEntries = std::int64_t{1} << bitCount;
  const std::int64_t tableBytes = tableEntries * 4;
  if (headerSize + tableBytes > static_cast<std::int64_t>(blockBytes)) return false;
  const std::uint8_t* table = block + headerSize;
  std::memset(l->palette, 0, sizeof l->palette);
  if (bitCount <= 8) {
    const std::int64_t usable = tableEntries < 256 ? tableEntries : 256;
    for (std::int64_t i = 0; i < usable; ++i) std::memcpy(l->palette[i], table + i * 4, 3);
  }
  l->pixels = table + tableBytes;
  l->pixelBytes = blockBytes - static_cast<std::size_t>(headerSize + tableBytes);
  l->stride = ((static_cast<std::size_t>(width) * bitCount + 31) / 32) * 4;
  return true;
}

// The bitmap's source row for output row `row`, or none when the block is too short to hold it
// (such rows stay black).
const std::uint8_t* sourceRow(const BitmapLayout& l, std::int32_t row) {
  const std::size_t srcRow = l.topDown ? row : static_cast<std::size_t>(l.height - 1 - row);
  if ((srcRow + 1) * l.stride > l.pixelBytes) return nullptr;
  return l.pixels + srcRow * l.stride;
}

// Converts the first `count` pixels of a source row to 3 bytes each, in red-green-blue order
// (R = 0, B = 2) or blue-green-red order (R = 2, B = 0).
template <int R, int B>
void convertRow(const BitmapLayout& l, const std::uint8_t* s, std::int32_t count, std::uint8_t* d) {
  switch (l.bitCount) {
    case 24:
      for (std::int32_t x = 0; x < count; ++x, s += 3, d += 3) {
        d[R] = s[2];
        d[1] = s[1];
        d[B] = s[0];
      }
      break;
    case 32:
      for (std::int32_t x = 0; x < count; ++x, s += 4, d += 3) {
        d[R] = s[2];
        d[1] = s[1];
        d[B] = s[0];
      }
      break;
    case 16:  // 5-5-5, the layout of an uncompressed 16-bit bitmap
      for (std::int32_t x = 0; x < count; ++x, s += 2, d += 3) {
        const std::int32_t v = readLe16(s);
        const std::int32_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
        d[R] = static_cast<std::uint8_t>((r << 3) | (r >> 2));
        d[1] = static_cast<std::uint8_t>((g << 3) | (g >> 2));
        d[B] = static_cast<std::uint8_t>((b << 3) | (b >> 2));
      }
      break;
    case 8:  // one table entry a byte
      for (std::int32_t x = 0; x < count; ++x, d += 3) {
        const std::uint8_t* c = l.palette[s[x]];
        d[R] = c[2];
        d[1] = c[1];
        d[B] = c[0];
      }
      break;
    default: {  // 4 (high nibble first) and 1 (high bit first)
      const std::int32_t perByte = 8 / l.bitCount;
      const std::int32_t mask = (1 << l.bitCount) - 1;
      for (std::int32_t x = 0; x < count; ++x, d += 3) {
        const std::int32_t shift = (perByte - 1 - x % perByte) * l.bitCount;
        const std::uint8_t* c = l.palette[(s[x / perByte] >> shift) & mask];
        d[R] = c[2];
        d[1] = c[1];
        d[B] = c[0];
      }
      break;
    }
  }
}

}  // namespace

bool convertBitmapToRgb(const std::uint8_t* block, std::size_t blockBytes, std::uint8_t* rgb,
                        std::int16_t rgbWidth, std::int16_t rgbHeight) {
  const std::size_t rgbStride = static_cast<std::size_t>(rgbWidth) * 3;
  std::memset(rgb, 0, rgbStride * static_cast<std::size_t>(rgbHeight));
  BitmapLayout l;
  if (!readBitmapLayout(block, blockBytes, &l)) return false;
  const std::int32_t outWidth = l.width < rgbWidth ? l.width : rgbWidth;
  const std::int32_t outHeight = l.height < rgbHeight ? l.height : rgbHeight;
  for (std::int32_t row = 0; row < outHeight; ++row)
    if (const std::uint8_t* s = sourceRow(l, row))
      convertRow<0, 2>(l, s, outWidth, rgb + static_cast<std::size_t>(row) * rgbStride);
  return true;
}

void convertRgbToYCbCr(const std::uint8_t* rgb, std::int16_t width, std::int16_t height,
                       std::int32_t rowStride, std::uint8_t* planeY, std::uint8_t* planeCb,
                       std::uint8_t* planeCr) {
  const std::int32_t cw = width / 2;
  for (std::int32_t i = 0; i < height / 2; ++i) {
    const std::uint8_t* top = rgb + static_cast<std::size_t>(2 * i) * rowStride;
    dsp().rowPairToYCbCr(top, top + rowStride, cw, 0,
                         planeY + static_cast<std::size_t>(2 * i) * width,
                         planeY + static_cast<std::size_t>(2 * i + 1) * width,
                         planeCb + static_cast<std::size_t>(i) * cw,
                         planeCr + static_cast<std::size_t>(i) * cw);
  }
}

namespace {

// A palette bitmap's pixels through a table made once a frame: each entry's luminance (what the
// kernel gives for that colour) and its share of the chrominance sums, which are linear before
// their shift: ((b + 1024) x 128 - 42 (r + 2 g)) over four pixels is the four pixels'
// 128 b - 42 r - 84 g plus 131072 (and 128 r - 20 b - 106 g for Cr). Entry 256 is black, for
// what lies beyond the bitmap. The same planes as the colour rows through the kernel.
struct PaletteShares {
  std::uint8_t y[257];
  std::int32_t cb[257], cr[257];
};

void buildPaletteShares(const BitmapLayout& l, PaletteShares* t) {
  std::uint8_t colours[257 * 3];  // blue, green, red
  for (int i = 0; i < 256; ++i) std::memcpy(colours + 3 * i, l.palette[i], 3);
  std::memset(colours + 3 * 256, 0, 3);
  // Luminance is a pixel's own: the kernel's rows give it for every entry (one more pair for the
  // odd count; its chrominance is not used).
  std::uint8_t padded[258 * 3] = {};
  std::memcpy(padded, colours, sizeof colours);
  std::uint8_t y0[258], y1[258], cb[129], cr[129];
  dsp().rowPairToYCbCr(padded, padded, 129, 2, y0, y1, cb, cr);
  std::memcpy(t->y, y0, sizeof t->y);
  for (int i = 0; i < 257; ++i) {
    const std::int32_t b = colours[3 * i], g = colours[3 * i + 1], r = colours[3 * i + 2];
    t->cb[i] = 128 * b - 42 * r - 84 * g;
    t->cr[i] = 128 * r - 20 * b - 106 * g;
  }
}

// The palette index of each of a row's first `count` pixels (1, 4 or 8 bits, most significant
// first), then 256 up to the picture's width.
void readIndices(const BitmapLayout& l, const std::uint8_t* s, std::int32_t count,
                 std::int32_t width, std::uint16_t* out) {
  std::int32_t x = 0;
  if (s) {
    if (l.bitCount == 8) {
      for (; x < count; ++x) out[x] = s[x];
    } else if (l.bitCount == 4) {
      for (; x + 1 < count; x += 2) {
        out[x] = s[x / 2] >> 4;
        out[x + 1] = s[x / 2] & 15;
      }
      if (x < count) {
        out[x] = s[x / 2] >> 4;
        ++x;
      }
    } else {
      for (; x < count; ++x) out[x] = (s[x / 8] >> (7 - x % 8)) & 1;
    }
  }
  for (; x < width; ++x) out[x] = 256;
}

inline std::uint8_t clampShare(std::int32_t v) {
  v >>= 10;
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

Status convertIndexedToPlanes(const BitmapLayout& l, std::int32_t outWidth, std::int32_t outHeight,
                              std::int16_t width, std::int16_t height, std::uint8_t* planeY,
                              std::uint8_t* planeCb, std::uint8_t* planeCr) {
  MemBlock scratch(memAllocZeroed(static_cast<std::size_t>(width) * 2 + sizeof(PaletteShares), 2));
  if (!scratch) return kStatusNoMemory;
  auto* const t = scratch.as<PaletteShares>();
  std::uint16_t* const index[2] = {reinterpret_cast<std::uint16_t*>(t + 1),
                                   reinterpret_cast<std::uint16_t*>(t + 1) + width};
  buildPaletteShares(l, t);
  const std::int32_t cw = width / 2;
  for (std::int32_t i = 0; i < height / 2; ++i) {
    for (int r = 0; r < 2; ++r) {
      const std::int32_t row = 2 * i + r;
      readIndices(l, row < outHeight ? sourceRow(l, row) : nullptr, outWidth, width, index[r]);
    }
    std::uint8_t* const y0 = planeY + static_cast<std::size_t>(2 * i) * width;
    std::uint8_t* const y1 = y0 + width;
    std::uint8_t* const cb = planeCb + static_cast<std::size_t>(i) * cw;
    std::uint8_t* const cr = planeCr + static_cast<std::size_t>(i) * cw;
    for (std::int32_t j = 0; j < cw; ++j) {
      const unsigned a = index[0][2 * j], b = index[0][2 * j + 1];
      const unsigned c = index[1][2 * j], d = index[1][2 * j + 1];
      y0[2 * j] = t->y[a];
      y0[2 * j + 1] = t->y[b];
      y1[2 * j] = t->y[c];
      y1[2 * j + 1] = t->y[d];
      cb[j] = clampShare(t->cb[a] + t->cb[b] + t->cb[c] + t->cb[d] + 1024 * 128);
      cr[j] = clampShare(t->cr[a] + t->cr[b] + t->cr[c] + t->cr[d] + 1024 * 128);
    }
  }
  return kOk;
}

// What a conversion of row pairs needs, so that bands of them can be converted by other threads.
struct PairsToConvert {
  const BitmapLayout* l;
  bool direct;
  std::int32_t outWidth, outHeight;
  std::int16_t width, height;
  std::uint8_t* rows[2];      // scratch for rows that are not read where they lie
  const std::uint8_t* black;  // a row of black beyond the bitmap
  std::uint8_t *planeY, *planeCb, *planeCr;
  int bands;
};

// Row pairs [first, end) of the picture.
void convertPairs(const PairsToConvert& p, std::int32_t first, std::int32_t end) {
  const BitmapLayout& l = *p.l;
  const std::int16_t width = p.width;
  const std::int32_t cw = width / 2;
  const DspKernels& k = dsp();
  for (std::int32_t i = first; i < end; ++i) {
    const std::uint8_t* pair[2];
    for (int r = 0; r < 2; ++r) {
      const std::int32_t row = 2 * i + r;
      const std::uint8_t* s = row < p.outHeight ? sourceRow(l, row) : nullptr;
      if (!s) {
        pair[r] = p.black;
      } else if (p.direct) {
        pair[r] = s;
      } else {
        convertRow<2, 0>(l, s, p.outWidth, p.rows[r]);
        pair[r] = p.rows[r];
      }
    }
    k.rowPairToYCbCr(pair[0], pair[1], cw, 2, p.planeY + static_cast<std::size_t>(2 * i) * width,
                     p.planeY + static_cast<std::size_t>(2 * i + 1) * width,
                     p.planeCb + static_cast<std::size_t>(i) * cw,
                     p.planeCr + static_cast<std::size_t>(i) * cw);
  }
}

void convertBandOfPairs(void* context, int band) {
  const auto& p = *static_cast<const PairsToConvert*>(context);
  const std::int32_t pairs = p.height / 2;
  convertPairs(p, static_cast<std::int32_t>(static_cast<std::int64_t>(pairs) * band / p.bands),
               static_cast<std::int32_t>(static_cast<std::int64_t>(pairs) * (band + 1) / p.bands));
}

// Fewer pairs than this a band cost more to hand over than they save.
constexpr std::int32_t kMinPairsPerBand = 4;

Status convertLayoutToPlanes(const BitmapLayout& l, bool readable, std::int16_t width,
                             std::int16_t height, std::uint8_t* planeY, std::uint8_t* planeCb,
                             std::uint8_t* planeCr, BandRunner bandRunner = nullptr,
                             void* runnerContext = nullptr, int maxBands = 1) {
  const std::int32_t outWidth = !readable ? 0 : (l.width < width ? l.width : width);
  const std::int32_t outHeight = !readable ? 0 : (l.height < height ? l.height : height);
  // A 24-bit row that fills the picture's width is read where it lies; any other row goes
  // through two rows of blue-green-red bytes, black beyond the bitmap.
  if (readable && l.bitCount <= 8)
    return convertIndexedToPlanes(l, outWidth, outHeight, width, height, planeY, planeCb, planeCr);
  const bool direct = readable && l.bitCount == 24 && outWidth == width;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
  MemBlock scratch(memAllocZeroed(rowBytes, 3));
  if (!scratch) return kStatusNoMemory;
  PairsToConvert job{&l, direct, outWidth, outHeight, width, height,
                     {scratch.as<std::uint8_t>(), scratch.as<std::uint8_t>() + rowBytes},
                     scratch.as<std::uint8_t>() + 2 * rowBytes, planeY, planeCb, planeCr, 1};
  // Rows read where they lie share nothing but the black row: bands of them convert at once.
  // Rows that go through the scratch rows stay on this thread.
  const std::int32_t pairs = height / 2;
  int bands = direct && bandRunner ? maxBands : 1;
  if (bands > pairs / kMinPairsPerBand) bands = pairs / kMinPairsPerBand;
  if (bands > 1) {
    job.bands = bands;
    bandRunner(runnerContext, bands, convertBandOfPairs, &job);
  } else {
    convertPairs(job, 0, pairs);
  }
  return readable ? kOk : kStatusUnsupportedFrameDepth;
}

}  // namespace

Status convertBitmapToPlanes(const std::uint8_t* block, std::size_t blockBytes, std::int16_t width,
                             std::int16_t height, std::uint8_t* planeY, std::uint8_t* planeCb,
                             std::uint8_t* planeCr) {
  BitmapLayout l;
  const bool readable = readBitmapLayout(block, blockBytes, &l);
  return convertLayoutToPlanes(l, readable, width, height, planeY, planeCb, planeCr);
}

Status convertBitmapRowsToPlanes(const std::uint8_t* headerBlock, std::size_t headerBytes,
                                 const std::uint8_t* pixels, std::size_t pixelBytes,
                                 std::int16_t width, std::int16_t height, std::uint8_t* planeY,
                                 std::uint8_t* planeCb, std::uint8_t* planeCr,
                                 BandRunner bandRunner, void* runnerContext, int maxBands) {
  BitmapLayout l;
  // The header's checks see the block as it is, the rows' own length standing for the rest.
  bool readable = readBitmapLayout(headerBlock, headerBytes, &l);
  if (readable) {
    l.pixels = pixels;
    l.pixelBytes = pixels ? pixelBytes : 0;
  }
  return convertLayoutToPlanes(l, readable, width, height, planeY, planeCb, planeCr, bandRunner,
                               runnerContext, maxBands);
}

// ---- Frame stores ---------------------------------------------------------------------------------

PictureStore* createStore(std::int16_t width, std::int16_t height) {
  auto* s = static_cast<PictureStore*>(memAllocZeroed(1, sizeof(PictureStore)));
  if (!s) return nullptr;
  s->width = width;
  s->height = height;
  return s;
}

void destroyStore(PictureStore* s) {
  if (!s) return;
  memFree(s->sourceY);
  memFree(s->reconY);
  memFree(s->halfH);
  memFree(s);
}

PictureStore* acquireStore(PictureStore* const stores[3], std::int16_t frameNumber, char letter) {
  for (int i = 0; i < 3; ++i) {
    PictureStore* s = stores[i];
    if (!s || s->inUse) continue;
    s->inUse = 1;
    s->typeCode = letter == 'i' ? kTypeI : (letter == 'p' ? kTypeP : kTypeB);
    s->frameNumber = frameNumber;
    s->halfPelValid = 0;
    return s;
  }
  return nullptr;
}

void releaseStore(PictureStore* s) {
  if (s) s->inUse = 0;
}

namespace {

// One block for a picture's three planes; they are used and released together (the block is
// the luminance plane's pointer).
Status allocatePlaneBlock(const PictureStore* s, std::uint8_t** y, std::uint8_t** cb,
                          std::uint8_t** cr) {
  if (*y) return kOk;
  const std::size_t luma = static_cast<std::size_t>(s->width) * s->height;
  auto* p = static_cast<std::uint8_t*>(memAllocZeroed(luma + luma / 2, 1));
  if (!p) return kStatusNoMemory;
  *y = p;
  *cb = p + luma;
  *cr = p + luma + luma / 4;
  return kOk;
}

}  // namespace

Status prepareStorePlanes(PictureStore* s) {
  return allocatePlaneBlock(s, &s->sourceY, &s->sourceCb, &s->sourceCr);
}

Status prepareReconstructionPlanes(PictureStore* s) {
  return allocatePlaneBlock(s, &s->reconY, &s->reconCb, &s->reconCr);
}

void adoptReconstruction(PictureStore* s) {
  std::uint8_t* const y = s->sourceY;
  std::uint8_t* const cb = s->sourceCb;
  std::uint8_t* const cr = s->sourceCr;
  s->sourceY = s->reconY;
  s->sourceCb = s->reconCb;
  s->sourceCr = s->reconCr;
  s->reconY = y;
  s->reconCb = cb;
  s->reconCr = cr;
  s->halfPelValid = 0;
}

Status prepareHalfPelPlanes(PictureStore* s) {
  if (!s->halfH) {
    const std::size_t luma = static_cast<std::size_t>(s->width) * s->height;
    auto* p = static_cast<std::uint8_t*>(memAllocZeroed(luma, 3));
    if (!p) return kStatusNoMemory;
    s->halfH = p;
    s->halfV = p + luma;
    s->halfHV = p + 2 * luma;
  }
  dsp().halfPelPlanes(s->sourceY, s->width, s->height, s->halfH, s->halfV, s->halfHV);
  s->halfPelValid = 1;
  return kOk;
}

Status prepareAllPlanes(PictureStore* s, bool reconstruction) {
  if (const Status st = prepareStorePlanes(s)) return st;
  if (reconstruction) return prepareReconstructionPlanes(s);
  return kOk;
}

namespace {
void touchPages(void* block, std::size_t bytes) {
  if (!block) return;
  // Through a volatile pointer: the stores must happen, though they write what is there.
  volatile std::uint8_t* const p = static_cast<std::uint8_t*>(block);
  for (std::size_t i = 0; i < bytes; i += 4096) p[i] = 0;
}
}  // namespace

void touchStorePages(PictureStore* s) {
  const std::size_t luma = static_cast<std::size_t>(s->width) * s->height;
  touchPages(s->sourceY, luma + luma / 2);
  touchPages(s->reconY, luma + luma / 2);
  touchPages(s->halfH, 3 * luma);
}

void copyIntoStore(PictureStore* s, const std::uint8_t* y, const std::uint8_t* cb,
                   const std::uint8_t* cr) {
  const std::size_t luma = static_cast<std::size_t>(s->width) * s->height;
  std::memcpy(s->sourceY, y, luma);
  std::memcpy(s->sourceCb, cb, luma / 4);
  std::memcpy(s->sourceCr, cr, luma / 4);
}

// ---- Held pictures -----------------------------------------------------------------------------------

Status holdPicture(HeldPicture** list, std::int16_t frameNumber, const std::uint8_t* y,
                   const std::uint8_t* cb, const std::uint8_t* cr, std::int16_t width,
                   std::int16_t height) {
  auto* h = static_cast<HeldPicture*>(memAllocZeroed(1, sizeof(HeldPicture)));
  if (!h) return kStatusNoMemory;
  const std::size_t luma = static_cast<std::size_t>(width) * height;
  h->y = static_cast<std::uint8_t*>(memAlloc(luma + luma / 2));
  if (!h->y) {
    memFree(h);
    return kStatusNoMemory;
  }
  h->cb = h->y + luma;
  h->cr = h->cb + luma / 4;
  std::memcpy(h->y, y, luma);
  std::memcpy(h->cb, cb, luma / 4);
  std::memcpy(h->cr, cr, luma / 4);
  h->width = width;
  h->height = height;
  h->frameNumber = frameNumber;
  HeldPicture** end = list;
  while (*end) end = &(*end)->next;
  *end = h;
  return kOk;
}

Status takeHeldPicture(HeldPicture** list, std::int16_t frameNumber, std::uint8_t* y,
                       std::uint8_t* cb, std::uint8_t* cr) {
  for (HeldPicture** link = list; *link; link = &(*link)->next) {
    HeldPicture* h = *link;
    if (h->frameNumber != frameNumber) continue;
    const std::size_t luma = static_cast<std::size_t>(h->width) * h->height;
    std::memcpy(y, h->y, luma);
    std::memcpy(cb, h->cb, luma / 4);
    std::memcpy(cr, h->cr, luma / 4);
    *link = h->next;
    memFree(h->y);
    memFree(h);
    return kOk;
  }
  return kStatusMissingReader;
}

void dropHeldPictures(HeldPicture** list) {
  while (*list) {
    HeldPicture* h = *list;
    *list = h->next;
    memFree(h->y);
    memFree(h);
  }
}

}  // namespace mpeg1::videoenc
