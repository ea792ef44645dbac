// Source pictures and frame stores: the host's bitmap turned into YCbCr 4:2:0 byte planes, the
// three frame stores the encoder codes and predicts from, the list of B frames waiting for their
// following anchor, and the half-pel luminance planes motion search reads.
//
// A plane is one block of width x height bytes, rows one after another (stride = width). Every
// picture inside the encoder has the export's size rounded up to whole macroblocks (W x H);
// chrominance planes are W/2 x H/2.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/status.h"

namespace mpeg1::videoenc {

// ---- Input planes and colour conversion ------------------------------------------------------

// One plane of width x height bytes; none when memory is short.
std::uint8_t* allocatePlane(std::int16_t width, std::int16_t height);
// Y of width x height, Cb and Cr of width/2 x height/2, in that order. On a failure nothing is
// left allocated, the three pointers are none and the status is 5000.
Status allocatePicturePlanes(std::int16_t width, std::int16_t height, std::uint8_t** y,
                             std::uint8_t** cb, std::uint8_t** cr);
// Releases each plane that exists and clears the pointers.
void freePicturePlanes(std::uint8_t** y, std::uint8_t** cb, std::uint8_t** cr);

// Converts a packed bitmap (a bitmap information header, its colour table of 4-byte entries,
// then pixel rows, bottom-up for a positive height) into a top-down RGB buffer of
// rgbWidth x rgbHeight pixels, 3 bytes each (red, green, blue), row stride 3 x rgbWidth.
// The bitmap's pixels land at the top left; what lies beyond them is black, and a bitmap larger
// than the buffer is cut at its right and bottom. Nothing is read beyond blockBytes.
// 1-, 4-, 8-, 16- (5-5-5), 24- and 32-bit uncompressed bitmaps are converted, top-down ones
// (negative height) too. Any other layout leaves the buffer black and returns false.
bool convertBitmapToRgb(const std::uint8_t* frameBlock, std::size_t blockBytes, std::uint8_t* rgb,
                        std::int16_t rgbWidth, std::int16_t rgbHeight);

// RGB buffer (width x height, even sizes) to the three planes, full-range BT.601.
void convertRgbToYCbCr(const std::uint8_t* rgb, std::int16_t width, std::int16_t height,
                       std::int32_t rowStride, std::uint8_t* planeY, std::uint8_t* planeCb,
                       std::uint8_t* planeCr);

// The two steps above in one pass, two rows at a time, without a whole RGB picture between:
// the same planes for a width x height picture (even sizes). kOk, 5000 when memory is short
// (the planes are unchanged), or 1006 for a layout convertBitmapToRgb refuses (the planes
// then hold a black picture, as the two steps would give).
Status convertBitmapToPlanes(const std::uint8_t* frameBlock, std::size_t blockBytes,
                             std::int16_t width, std::int16_t height, std::uint8_t* planeY,
                             std::uint8_t* planeCb, std::uint8_t* planeCr);
// Runs body(bodyContext, band) once for each band 0 .. bands - 1, any number of them at once on
// other threads, and returns when every one has run.
using BandRunner = void (*)(void* runnerContext, int bands, void (*body)(void* bodyContext, int band),
                            void* bodyContext);
// The same for a bitmap whose rows lie apart from its header and colour table: headerBlock holds
// those (headerBytes), pixels the rows (pixelBytes). Read where they are, without a copy. With a
// band runner, 24-bit rows as wide as the picture are converted in up to maxBands bands of rows
// through it; the planes are the same.
Status convertBitmapRowsToPlanes(const std::uint8_t* headerBlock, std::size_t headerBytes,
                                 const std::uint8_t* pixels, std::size_t pixelBytes,
                                 std::int16_t width, std::int16_t height, std::uint8_t* planeY,
                                 std::uint8_t* planeCb, std::uint8_t* planeCr,
                                 BandRunner bandRunner = nullptr, void* runnerContext = nullptr,
                                 int maxBands = 1);

// ---- Frame stores ----------------------------------------------------------------------------

inline constexpr std::int16_t kTypeI = 2;
inline constexpr std::int16_t kTypeP = 3;
inline constexpr std::int16_t kTypeB = 4;

struct PictureStore {
  std::int16_t typeCode;     // kTypeI, kTypeP or kTypeB
  std::int16_t frameNumber;  // display order, from 0
  std::int32_t inUse;
  std::int16_t width, height;  // W and H
  // Source planes; prediction reads them too (the reference planes are the same planes).
  std::uint8_t* sourceY;
  std::uint8_t* sourceCb;
  std::uint8_t* sourceCr;
  // With reconstructed prediction: what a decoder rebuilds of the picture being coded, one
  // block like the source planes; it takes their place once the picture is coded.
  std::uint8_t* reconY;
  std::uint8_t* reconCb;
  std::uint8_t* reconCr;
  // Luminance interpolated half a pixel right, down, and both; stride W.
  std::uint8_t* halfH;
  std::uint8_t* halfV;
  std::uint8_t* halfHV;
  std::uint8_t halfPelValid;
};

// A zero-filled store of W x H; none when memory is short. Its planes come later.
PictureStore* createStore(std::int16_t width, std::int16_t height);
void destroyStore(PictureStore* store);
// The first free store of the three, now in use, typed by letter 'i', 'p' or 'b'; none if all
// three are in use.
PictureStore* acquireStore(PictureStore* const stores[3], std::int16_t frameNumber, char letter);
void releaseStore(PictureStore* store);
Status prepareStorePlanes(PictureStore* store);
// Makes the half-pel planes from the source luminance (their block first, if it is missing).
Status prepareHalfPelPlanes(PictureStore* store);
Status prepareReconstructionPlanes(PictureStore* store);
// Every block a store is coded with by the workers, made at once: the source planes and the
// reconstruction (if `reconstruction`); they make no half-pel planes.
Status prepareAllPlanes(PictureStore* store, bool reconstruction);
// Writes one byte of every page of each block of a store just made, so that the pages exist
// (their contents stay as they are: fresh blocks are zero-filled, and zero is written).
void touchStorePages(PictureStore* store);
// The reconstruction becomes the planes prediction reads (the source's block is kept for the
// next reconstruction); half-pel planes made from the source are no longer valid.
void adoptReconstruction(PictureStore* store);
// Copies the three planes of a W x H picture into the store's source planes.
void copyIntoStore(PictureStore* store, const std::uint8_t* y, const std::uint8_t* cb,
                   const std::uint8_t* cr);

// ---- Held B pictures ---------------------------------------------------------------------------

struct HeldPicture {
  std::uint8_t* y;  // one block: Y, then Cb, then Cr
  std::uint8_t* cb;
  std::uint8_t* cr;
  std::int16_t width, height;
  std::int16_t frameNumber;
  HeldPicture* next;
};

// Appends copies of the planes at the end of the list; 5000 when memory is short.
Status holdPicture(HeldPicture** list, std::int16_t frameNumber, const std::uint8_t* y,
                   const std::uint8_t* cb, const std::uint8_t* cr, std::int16_t width,
                   std::int16_t height);
// Copies the first held picture with that number into the planes and frees it; 4000 if none.
Status takeHeldPicture(HeldPicture** list, std::int16_t frameNumber, std::uint8_t* y,
                       std::uint8_t* cb, std::uint8_t* cr);
void dropHeldPictures(HeldPicture** list);

}  // namespace mpeg1::videoenc
