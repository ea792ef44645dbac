// A host's side of the picture-by-picture import: op 1 with the picture-by-picture flag, whose
// call for picture 1 opens the import; then pictures in any order, each taken from the row
// callback; op 6 at the end. An editing host scrubs like this.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "tools/hostkit/hostkit.h"

namespace hostkit {

// The picture the row deliveries of the last call hold; false when there were none.
bool bitmapFromRows(const Host& host, Bitmap& out);

class PictureImport {
 public:
  // The request's file name, flags (REQ_PICTURE_BY_PICTURE and any others), crop rectangle and
  // profile are the caller's, set before the first read; the row callback is installed here.
  explicit PictureImport(Host& host) : host_(host) {}
  ~PictureImport() { close(); }
  PictureImport(const PictureImport&) = delete;
  PictureImport& operator=(const PictureImport&) = delete;

  // Picture n, counting from 1. The first read opens the import (op 1 for picture 1); a later
  // picture 1 is fetched with op 3 on the open import and handed over by op 1. False when the
  // module refused; a picture that came without rows (a crop outside it) is left empty.
  bool read(int32_t n, Bitmap& out);
  // Reads the pictures in the order given, handing each to `each`, which may stop the reads by
  // returning false. False when a read failed.
  bool readInOrder(const std::vector<int32_t>& order,
                   const std::function<bool(int32_t n, const Bitmap& picture)>& each);
  // Op 6; done by the destructor too.
  void close();
  bool opened() const { return opened_; }

 private:
  bool deliver(int32_t n, Bitmap& out);
  Host& host_;
  bool opened_ = false;
  bool firstHeld_ = false;  // the opening call's picture 1 has not been taken yet
  Bitmap first_;
};

}  // namespace hostkit
