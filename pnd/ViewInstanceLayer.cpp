// The instance layer: a one-channel alpha bitmap of the image's size directly
// above the image, made once per image on first showing (binding another
// image disposes it).  What it should show is not settled: it is kept
// transparent and nothing draws into it.
#include "platform/nme/PixelFormat.h"
#include "pnd/View.h"

namespace pnd {

void View::setShowInstanceMap(bool on) {
  const nme::BitmapDataRef& image = bitmap->get_bitmapData();
  showInstanceMap = on && project && image;
  if (!showInstanceMap) {
    instanceBitmap->visible = false;
    invalidate();
    return;
  }
  instanceBitmap->visible = true;
  if (!instanceMap) {
    instanceMap = nme::BitmapData::create(image->width(), image->height(), true, 0, nme::pfAlpha);
    instanceBitmap->bitmapData = instanceMap;
  }
  rebuildMarker();
  rebuildPoints();
  invalidate();
}

// Runs after every point redraw; the layer has nothing of the points to show
// yet, so its bitmap stays as made.
void View::rebuildInstanceMap() {}

}  // namespace pnd
