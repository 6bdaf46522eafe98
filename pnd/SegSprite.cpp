#include "pnd/SegSprite.h"

#include "platform/nme/Sys.h"
#include "pnd/geom/SegBitmap.h"

namespace pnd {

SegSprite::SegSprite(const SegRef& s) : seg(s) {
  if (seg && seg->mask && seg->mask->width() > 0 && seg->mask->height() > 0) {
    maskBitmap = nme::Bitmap::create(maskToBitmap(*seg->mask));
    maskBitmap->x = seg->x0;
    maskBitmap->y = seg->y0;
    addChild(maskBitmap);
  }
  const double r = nme::Random::next();
  const double g = nme::Random::next();
  const double b = nme::Random::next();
  transform.colorTransform = nme::ColorTransform(r, g, b, 0.5);
}

}  // namespace pnd
