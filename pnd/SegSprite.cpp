#include "pnd/SegSprite.h"

#include "platform/nme/Sys.h"
#include "pnd/geom/SegBitmap.h"

namespace pnd {

// The child is added once the sprite is shared (a child holds its parent weakly).
std::shared_ptr<SegSprite> SegSprite::create(const SegRef& seg) {
  auto sprite = std::shared_ptr<SegSprite>(new SegSprite(seg));
  if (sprite->maskBitmap) sprite->addChild(sprite->maskBitmap);
  return sprite;
}

SegSprite::SegSprite(const SegRef& s) : seg(s) {
  if (seg && seg->mask && seg->mask->width() > 0 && seg->mask->height() > 0) {
    maskBitmap = nme::Bitmap::create(maskToBitmap(*seg->mask));
    maskBitmap->x = seg->x0;
    maskBitmap->y = seg->y0;
  }
  const double r = nme::Random::next();
  const double g = nme::Random::next();
  const double b = nme::Random::next();
  transform.colorTransform = nme::ColorTransform(r, g, b, 0.5);
}

}  // namespace pnd
