#include "app/WorkingImage.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/nme/ByteArray.h"
#include "pnd/ScaleMode.h"

namespace corvane {

namespace {

constexpr uint32_t kGrey = 0xFF808080u;

// The first index whose centre lies at or after `edge` (0 .. n).
int firstCentreFrom(double edge, int n) {
  return int(std::clamp(std::ceil(edge - 0.5), 0.0, double(n)));
}
// One past the last index whose centre lies at or before `edge` (0 .. n).
int endCentreTo(double edge, int n) { return int(std::clamp(std::floor(edge - 0.5) + 1, 0.0, double(n))); }

}  // namespace

void greyOutside(nme::BitmapData& bitmap, double x0, double y0, double x1, double y1) {
  const int w = bitmap.width(), h = bitmap.height();
  const int c0 = firstCentreFrom(x0, w), c1 = std::max(c0, endCentreTo(x1, w));
  const int r0 = firstCentreFrom(y0, h), r1 = std::max(r0, endCentreTo(y1, h));
  bitmap.fillRect(nme::Rectangle(0, 0, c0, h), kGrey);
  bitmap.fillRect(nme::Rectangle(c1, 0, w - c1, h), kGrey);
  bitmap.fillRect(nme::Rectangle(0, 0, w, r0), kGrey);
  bitmap.fillRect(nme::Rectangle(0, r1, w, h - r1), kGrey);
}

int decodeDenominator(double scale) {
  int d = 1;
  while (d < 8 && std::isfinite(scale) && scale > 0 && scale * 2 * d <= 1) d *= 2;
  return d;
}

SharedPhoto decodeSharedPhoto(pnd::SourceInfo& source, const std::function<double(int width, int height)>& finestScale,
                              bool scaled) {
  nme::ByteArray bytes;
  try {
    bytes = nme::ByteArray::readFile(source.getImagePath());
  } catch (const std::exception&) {
    return {};  // the loader tries its other places and reports
  }
  int width = source.srcWidth.load(), height = source.srcHeight.load();
  bool fromHeader = false;  // a JPEG: decoded at the reduction asked for
  if (scaled) {
    // The JPEG header's size, also over a recorded one: the file may have
    // been replaced by a photograph of another size since it was recorded,
    // and a reduced copy is mapped to the image by the size.
    int headerWidth = 0, headerHeight = 0;
    nme::DecodeOptions header;
    header.sizeOnly = true;
    header.imageWidth = &headerWidth;
    header.imageHeight = &headerHeight;
    nme::BitmapData::decode(bytes.data(), bytes.length(), header);
    if (headerWidth >= 1 && headerHeight >= 1) {
      width = headerWidth;
      height = headerHeight;
      fromHeader = true;
      source.setImageSizeAsync(width, height);
    }
  }
  nme::DecodeOptions options;
  if (scaled && width >= 1 && height >= 1) options.scaleDenominator = decodeDenominator(finestScale(width, height));
  SharedPhoto photo;
  photo.bitmap = nme::BitmapData::decode(bytes.data(), bytes.length(), options);
  // Anything else comes whole, at the photograph's own size, which the
  // source records as a full read does.
  photo.denominator = photo.bitmap && fromHeader ? options.scaleDenominator : 1;
  if (photo.bitmap && photo.denominator == 1) source.setImageSizeAsync(photo.bitmap->width(), photo.bitmap->height());
  return photo;
}

nme::BitmapDataRef fittedWorkingImage(pnd::SourceInfo& source, const nme::Rectangle& area, int width, int height,
                                      nme::Matrix& matrix, const std::function<nme::BitmapDataRef()>& provider,
                                      bool transpose) {
  // Centre mode scales by the smaller factor and centres the area: the
  // photograph around it is drawn too, and painted over below.
  nme::BitmapDataRef image =
      source.loadImageRect(area, width, height, pnd::ScaleMode::Centre, &matrix, provider, transpose);
  if (!image) throw std::runtime_error("No working image for " + source.getName());
  // The area's box in working pixels: its corners through the inverse.
  nme::Matrix toWorking = matrix;
  toWorking.invert();
  const nme::PointRef a = toWorking.transformPoint(nme::Point(area.x, area.y));
  const nme::PointRef b = toWorking.transformPoint(nme::Point(area.x + area.width, area.y + area.height));
  greyOutside(*image, std::min(a->x, b->x), std::min(a->y, b->y), std::max(a->x, b->x), std::max(a->y, b->y));
  return image;
}

nme::BitmapDataRef cellWorkingImage(pnd::SourceInfo& source, const nme::Rectangle& area, int width, int height,
                                    nme::Matrix& matrix, const std::function<nme::BitmapDataRef()>& provider) {
  if (liesOnItsSide(area)) return fittedWorkingImage(source, area, height, width, matrix, provider, true);
  return fittedWorkingImage(source, area, width, height, matrix, provider);
}

}  // namespace corvane
