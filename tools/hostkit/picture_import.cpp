// The picture-by-picture import as a host drives it.
#include "tools/hostkit/picture_import.h"

#include <cstdlib>
#include <cstring>

namespace hostkit {

bool bitmapFromRows(const Host& host, Bitmap& out) {
  if (host.rows.empty()) return false;
  const RowDelivery& first = host.rows.front();
  out = Bitmap{};
  out.width = first.pixelsPerRow;
  out.bitCount = first.bitCount;
  for (const RowDelivery& d : host.rows) out.height += d.rowCount;
  const size_t stride = static_cast<size_t>(out.stride());
  const size_t own = static_cast<size_t>((out.width * out.bitCount + 7) / 8);
  out.rows.assign(stride * static_cast<size_t>(out.height), 0);
  size_t row = 0;
  for (const RowDelivery& d : host.rows)
    for (int32_t r = 0; r < d.rowCount; ++r, ++row)
      std::memcpy(out.rows.data() + row * stride,
                  d.bytes.data() + static_cast<size_t>(r) * static_cast<size_t>(d.bytesPerRow), own);
  return out.height > 0 && out.width > 0;
}

bool PictureImport::deliver(int32_t n, Bitmap& out) {
  host_.rows.clear();
  host_.request().frameNumber = n;
  if (!host_.call(OP_IMPORT)) return false;
  if (!bitmapFromRows(host_, out)) out = Bitmap{};
  return true;
}

bool PictureImport::read(int32_t n, Bitmap& out) {
  if (n < 1) return false;
  if (!opened_) {
    host_.useRowSink(true);
    if (!deliver(1, first_)) return false;
    opened_ = true;
    firstHeld_ = true;
  }
  if (n == 1 && firstHeld_) {
    firstHeld_ = false;
    out = first_;
    return true;
  }
  firstHeld_ = false;
  if (n == 1) {
    // Op 1 for picture 1 starts a new import; op 3 fetches it from the open one, and op 1
    // then hands the fetched picture over.
    host_.request().frameNumber = 1;
    if (!host_.call(OP_DESCRIBE)) return false;
    std::free(host_.request().colourTable);
    host_.request().colourTable = nullptr;
  }
  return deliver(n, out);
}

bool PictureImport::readInOrder(const std::vector<int32_t>& order,
                                const std::function<bool(int32_t, const Bitmap&)>& each) {
  Bitmap picture;
  for (int32_t n : order) {
    if (!read(n, picture)) return false;
    if (!each(n, picture)) break;
  }
  return true;
}

void PictureImport::close() {
  if (!opened_) return;
  host_.call(OP_IMPORT_CLOSE);
  opened_ = false;
  firstHeld_ = false;
}

}  // namespace hostkit
