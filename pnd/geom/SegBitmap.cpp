/*
 * Moves one byte per pixel between masks and alpha bitmaps. alphaBytes does the reading for both
 * outline tracing and mask building, while maskToBitmap goes the other way.
 */
#include "pnd/geom/SegBitmap.h"

#include <algorithm>
#include <span>

#include "platform/nme/BitmapData.h"
#include "pnd/geom/Seg.h"

namespace pnd {

namespace {
std::vector<uint8_t> alphaBytes(const nme::BitmapData& bitmap) {
  // Each factor is widened before multiplying: 50000 x 50000 is 2,500,000,000, more than a 32-bit
  // int holds.
  std::vector<uint8_t> bytes(size_t(bitmap.width()) * size_t(bitmap.height()));
  bitmap.getData(std::as_writable_bytes(std::span(bytes)), nme::pfAlpha, 0, 0, 1);
  return bytes;
}
}  // namespace

std::vector<Polygon> traceMasks(const nme::BitmapData& bitmap, int x, int y) {
  // Tracing clears the grid it walks, so it needs a buffer of its own.
  std::vector<uint8_t> copy = alphaBytes(bitmap);
  return Seg::traceByteMask(copy, x, y, bitmap.width(), bitmap.height());
}

std::shared_ptr<nme::BitmapData> maskToBitmap(const AlphaMask& mask) {
  auto bitmap = nme::BitmapData::create(mask.width(), mask.height(), true, 0, nme::pfAlpha);
  bitmap->setData(std::as_bytes(std::span(mask.data(), mask.size())), nme::pfAlpha, 0, 0, 1);
  return bitmap;
}

AlphaMaskRef maskFromBitmap(const nme::BitmapData& bitmap) {
  auto mask = std::make_shared<AlphaMask>(bitmap.width(), bitmap.height());
  std::vector<uint8_t> bytes = alphaBytes(bitmap);
  std::copy(bytes.begin(), bytes.end(), mask->data());
  return mask;
}

}  // namespace pnd
