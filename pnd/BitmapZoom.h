#pragma once
// The labelling view's image layer: a sprite around one kit bitmap, so the
// transformer can place and scale it like every other layer.

#include <memory>

#include "platform/nme/Bitmap.h"
#include "platform/nme/DisplayObject.h"

namespace pnd {

class BitmapZoom : public nme::Sprite {
 public:
  static std::shared_ptr<BitmapZoom> create() {
    auto zoom = std::shared_ptr<BitmapZoom>(new BitmapZoom());
    zoom->addChild(zoom->bitmap);
    return zoom;
  }

  const std::shared_ptr<nme::Bitmap> bitmap = nme::Bitmap::create();

  bool get_smoothing() const { return bitmap->smoothing; }
  bool set_smoothing(bool v) { return bitmap->smoothing = v; }
  const nme::BitmapDataRef& get_bitmapData() const { return bitmap->bitmapData; }
  nme::BitmapDataRef set_bitmapData(nme::BitmapDataRef v) { return bitmap->bitmapData = std::move(v); }

 private:
  BitmapZoom() = default;
};

}  // namespace pnd
