// Written against the kit's bitmap interface as its issue describes it:
// BitmapData(w, h, transparent, fill, format), width/height, and
// getData/setData(buffer, format, byteOffset, rowStride, 1) where a row
// stride of 0 means packed rows.  Enable (and adjust names if need be) once
// the kit's BitmapData is on this branch.
#ifdef CORVANE_HAVE_BITMAPDATA

#include "pnd/geom/SegBitmap.h"

#include "platform/nme/BitmapData.h"
#include "platform/nme/ByteArray.h"
#include "pnd/geom/Seg.h"

namespace pnd {

namespace {
nme::ByteArray alphaBytes(const nme::BitmapData& bitmap) {
  nme::ByteArray bytes(size_t(bitmap.width) * size_t(bitmap.height));
  const_cast<nme::BitmapData&>(bitmap).getData(bytes, nme::PixelFormat::pfAlpha, 0, 0, 1);
  return bytes;
}
}  // namespace

std::vector<Polygon> traceMasks(const nme::BitmapData& bitmap, int x, int y) {
  nme::ByteArray copy = alphaBytes(bitmap);
  return Seg::traceByteMask(copy.bytes, x, y, bitmap.width, bitmap.height);
}

std::shared_ptr<nme::BitmapData> maskToBitmap(const AlphaMask& mask) {
  auto bitmap = std::make_shared<nme::BitmapData>(mask.width(), mask.height(), true, 0, nme::PixelFormat::pfAlpha);
  nme::ByteArray bytes(mask.data(), mask.size());
  bitmap->setData(bytes, nme::PixelFormat::pfAlpha, 0, 0, 1);
  return bitmap;
}

AlphaMaskRef maskFromBitmap(const nme::BitmapData& bitmap) {
  auto mask = std::make_shared<AlphaMask>(bitmap.width, bitmap.height);
  nme::ByteArray bytes = alphaBytes(bitmap);
  std::copy(bytes.bytes.begin(), bytes.bytes.end(), mask->data());
  return mask;
}

}  // namespace pnd

#endif  // CORVANE_HAVE_BITMAPDATA
