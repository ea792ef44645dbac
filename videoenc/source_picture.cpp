#include "videoenc/source_picture.h"

#include <cstring>
#include <initializer_list>

#include "common/memory.h"
#include "videoenc/dsp.h"

namespace mpeg1::videoenc {
namespace {

// Luminance contribution of each primary in 1/1024 units (BT.601 weights 0.299, 0.587, 0.114),
// rounded per entry; the green table carries the 512 that rounds the sum to the nearest level.
struct LumaTables {
  std::int32_t r[256], g[256], b[256];
  constexpr LumaTables() : r(), g(), b() {
    for (int i = 0; i < 256; ++i) {
      r[i] = (i * 306176 + 500) / 1000;   // 0.299 x 1024 = 306.176
      g[i] = (i * 601088 + 500) / 1000 + 512;  // 0.587 x 1024 = 601.088
      b[i] = (i * 116736 + 500) / 1000;   // 0.114 x 1024 = 116.736
    }
  }
};
constexpr LumaTables kLuma;

inline std::uint8_t clampByte(std::int32_t v) {
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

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

bool convertBitmapToRgb(const std::uint8_t* block, std::size_t blockBytes, std::uint8_t* rgb,
                        std::int16_t rgbWidth, std::int16_t rgbHeight) {
  const std::size_t rgbStride = static_cast<std::size_t>(rgbWidth) * 3;
  std::memset(rgb, 0, rgbStride * static_cast<std::size_t>(rgbHeight));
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
  const bool topDown = rawHeight < 0;
  const std::int32_t height = topDown ? -rawHeight : rawHeight;

  // The colour table: coloursUsed entries, or a full table for palette depths when it is 0.
  std::int64_t tableEntries = coloursUsed;
  if (tableEntries < 0) return false;
  if (tableEntries == 0 && bitCount != 16 && bitCount != 24 && bitCount != 32)
    tableEntries = std::int64_t{1} << bitCount;
  const std::int64_t tableBytes = tableEntries * 4;
  if (headerSize + tableBytes > static_cast<std::int64_t>(blockBytes)) return false;
  const std::uint8_t* table = block + headerSize;
  // Indices beyond the table (or beyond the 256 a byte can name) give black.
  std::uint8_t palette[256][3] = {};
  if (bitCount <= 8) {
    const std::int64_t usable = tableEntries < 256 ? tableEntries : 256;
    for (std::int64_t i = 0; i < usable; ++i) {
      palette[i][0] = table[i * 4 + 2];
      palette[i][1] = table[i * 4 + 1];
      palette[i][2] = table[i * 4 + 0];
    }
  }

  const std::uint8_t* pixels = table + tableBytes;
  const std::size_t pixelBytes = blockBytes - static_cast<std::size_t>(headerSize + tableBytes);
  const std::size_t srcStride = ((static_cast<std::size_t>(width) * bitCount + 31) / 32) * 4;
  const std::int32_t outWidth = width < rgbWidth ? width : rgbWidth;
  const std::int32_t outHeight = height < rgbHeight ? height : rgbHeight;

  for (std::int32_t row = 0; row < outHeight; ++row) {
    const std::size_t srcRow = topDown ? row : static_cast<std::size_t>(height - 1 - row);
    // A short block leaves the rows it does not hold black.
    if ((srcRow + 1) * srcStride > pixelBytes) continue;
    const std::uint8_t* s = pixels + srcRow * srcStride;
    std::uint8_t* d = rgb + static_cast<std::size_t>(row) * rgbStride;
    switch (bitCount) {
      case 24:
        for (std::int32_t x = 0; x < outWidth; ++x, s += 3, d += 3) {
          d[0] = s[2];
          d[1] = s[1];
          d[2] = s[0];
        }
        break;
      case 32:
        for (std::int32_t x = 0; x < outWidth; ++x, s += 4, d += 3) {
          d[0] = s[2];
          d[1] = s[1];
          d[2] = s[0];
        }
        break;
      case 16:  // 5-5-5, the layout of an uncompressed 16-bit bitmap
        for (std::int32_t x = 0; x < outWidth; ++x, s += 2, d += 3) {
          const std::int32_t v = readLe16(s);
          const std::int32_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
          d[0] = static_cast<std::uint8_t>((r << 3) | (r >> 2));
          d[1] = static_cast<std::uint8_t>((g << 3) | (g >> 2));
          d[2] = static_cast<std::uint8_t>((b << 3) | (b >> 2));
        }
        break;
      default: {  // palette depths: 8, 4 (high nibble first) and 1 (high bit first)
        const std::int32_t perByte = 8 / bitCount;
        const std::int32_t mask = (1 << bitCount) - 1;
        for (std::int32_t x = 0; x < outWidth; ++x, d += 3) {
          const std::int32_t shift = (perByte - 1 - x % perByte) * bitCount;
          const std::uint8_t* c = palette[(s[x / perByte] >> shift) & mask];
          d[0] = c[0];
          d[1] = c[1];
          d[2] = c[2];
        }
        break;
      }
    }
  }
  return true;
}

void convertRgbToYCbCr(const std::uint8_t* rgb, std::int16_t width, std::int16_t height,
                       std::int32_t rowStride, std::uint8_t* planeY, std::uint8_t* planeCb,
                       std::uint8_t* planeCr) {
  const std::int32_t cw = width / 2;
  for (std::int32_t i = 0; i < (height + 1) / 2; ++i) {
    const std::uint8_t* top = rgb + static_cast<std::size_t>(2 * i) * rowStride;
    const std::uint8_t* bottom = top + rowStride;
    std::uint8_t* y0 = planeY + static_cast<std::size_t>(2 * i) * width;
    std::uint8_t* y1 = y0 + width;
    for (std::int32_t j = 0; j < (width + 1) / 2; ++j) {
      const std::uint8_t* a = top + 6 * j;
      const std::uint8_t* b = bottom + 6 * j;
      auto luma = [](const std::uint8_t* p) {
        const std::int32_t v = (kLuma.r[p[0]] + kLuma.g[p[1]] + kLuma.b[p[2]]) >> 10;
        return static_cast<std::uint8_t>(v > 255 ? 255 : v);
      };
      y0[2 * j] = luma(a);
      y0[2 * j + 1] = luma(a + 3);
      y1[2 * j] = luma(b);
      y1[2 * j + 1] = luma(b + 3);
      const std::int32_t rs = a[0] + a[3] + b[0] + b[3];
      const std::int32_t gs = a[1] + a[4] + b[1] + b[4];
      const std::int32_t bs = a[2] + a[5] + b[2] + b[5];
      planeCb[i * cw + j] = clampByte(((bs + 1024) * 128 - 42 * (rs + 2 * gs)) >> 10);
      planeCr[i * cw + j] = clampByte(((rs + 1024) * 128 - 20 * bs - 106 * gs) >> 10);
    }
  }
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
  memFree(s->blocksY);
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

Status prepareCoefficientBlocks(PictureStore* s) {
  if (s->blocksY) return kOk;
  const std::size_t luma = static_cast<std::size_t>(s->width) * s->height;
  auto* p = static_cast<std::int16_t*>(memAllocZeroed(luma + luma / 2, sizeof(std::int16_t)));
  if (!p) return kStatusNoMemory;
  s->blocksY = p;
  s->blocksCb = p + luma;
  s->blocksCr = p + luma + luma / 4;
  return kOk;
}

Status prepareHalfPelPlanes(PictureStore* s) {
  const std::int32_t w = s->width, h = s->height;
  const std::size_t luma = static_cast<std::size_t>(w) * h;
  if (!s->halfH) {
    auto* p = static_cast<std::uint8_t*>(memAllocZeroed(luma, 3));
    if (!p) return kStatusNoMemory;
    s->halfH = p;
    s->halfV = p + luma;
    s->halfHV = p + 2 * luma;
  }
  dsp().halfPelPlanes(s->sourceY, w, h, s->halfH, s->halfV, s->halfHV);
  s->halfPelValid = 1;
  return kOk;
}

namespace {
void loadPlaneBlocks(const std::uint8_t* plane, std::int32_t w, std::int32_t h,
                     std::int16_t* blocks) {
  for (std::int32_t r = 0; r < h / 8; ++r)
    for (std::int32_t c = 0; c < w / 8; ++c) {
      std::int16_t* b = blocks + (static_cast<std::size_t>(r) * (w / 8) + c) * 64;
      const std::uint8_t* p = plane + static_cast<std::size_t>(r) * 8 * w + c * 8;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) b[y * 8 + x] = p[static_cast<std::size_t>(y) * w + x];
    }
}
}  // namespace

void loadCoefficientBlocks(PictureStore* s) {
  loadPlaneBlocks(s->sourceY, s->width, s->height, s->blocksY);
  loadPlaneBlocks(s->sourceCb, s->width / 2, s->height / 2, s->blocksCb);
  loadPlaneBlocks(s->sourceCr, s->width / 2, s->height / 2, s->blocksCr);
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
