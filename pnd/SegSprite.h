#pragma once
// One region of the image's segmentation on the view's segment layer: the
// region's mask as an alpha-only bitmap at the region's corner (mask pixels),
// tinted with a colour of its own at half opacity.

#include <memory>

#include "platform/nme/Bitmap.h"
#include "platform/nme/DisplayObject.h"
#include "pnd/geom/Seg.h"

namespace pnd {

class SegSprite : public nme::Sprite {
 public:
  // The red, green and blue multipliers are three draws of
  // nme::Random::next, in that order; the alpha multiplier is 0.5.  A region
  // without mask pixels gets no bitmap.
  static std::shared_ptr<SegSprite> create(const SegRef& seg);

  const SegRef seg;
  // The mask's bitmap display object; null without a mask.
  std::shared_ptr<nme::Bitmap> maskBitmap;

 private:
  explicit SegSprite(const SegRef& seg);
};

}  // namespace pnd
