// hostkit's readers of the reference host's inputs on the input as a file: a BMP picture, and a
// Y4M sequence read to its end. What they accept must be a picture the host can hand over.
#include <cstdlib>
#include <string>

#include "tests/fuzz/fuzz_bodies.h"
#include "tools/hostkit/hostkit.h"

namespace mpeg1::fuzz {

namespace {
void checkPicture(const hostkit::Bitmap& b) {
  if (b.width < 1 || b.width > 4095 || b.height < 1 || b.height > 4095) std::abort();
  if (b.rows.size() != static_cast<std::size_t>(b.stride()) * static_cast<std::size_t>(b.height)) std::abort();
  if (b.bitCount <= 8 && b.colours.size() > 3u * 256) std::abort();
}
}  // namespace

int fuzzBmp(const std::uint8_t* data, std::size_t size) {
  InputFile file("bmp", data, size);
  if (!file.ok()) return 0;
  hostkit::Bitmap picture;
  std::string error;
  if (hostkit::readBmp(file.path(), picture, error)) checkPicture(picture);
  return 0;
}

int fuzzY4m(const std::uint8_t* data, std::size_t size) {
  InputFile file("y4m", data, size);
  if (!file.ok()) return 0;
  std::string error;
  hostkit::Y4mReader reader;
  if (!reader.open(file.path(), error)) return 0;
  hostkit::Bitmap picture;
  // Every frame the file holds; a frame costs its size in the file, so this ends with it.
  while (reader.next(picture, error)) checkPicture(picture);
  return 0;
}

}  // namespace mpeg1::fuzz
