#pragma once
// One polygon of the labelling view's polygon layer: a sprite that carries
// the polygon's index and category, so a press on it tells the view which
// polygon it hit.  The layer replaces its sprites at every redraw: a press
// handler reads `polyId` from the sprite it hit before anything redraws.

#include <memory>
#include <string>

#include "platform/nme/DisplayObject.h"
#include "platform/nme/Point.h"

namespace pnd {

class PolySprite : public nme::Sprite {
 public:
  // A sprite for polygon `polyId` of category `type`, named
  // "SelectedPoly(<polyId>)".
  static std::shared_ptr<PolySprite> create(int polyId, int type) {
    return std::shared_ptr<PolySprite>(new PolySprite(polyId, type));
  }

  int polyId = -1;  // index in the label data's polygon list
  int type = 0;     // category index

  // Adds a text in `colour` at `position` (sprite coordinates); `size` is in
  // image pixels, the label's font size is trunc(size / the skin's scale).
  // The label takes no presses, so the sprite stays the press target.
  void setLabel(const std::string& text, int colour, double size, const nme::Point& position);

 private:
  PolySprite(int polyId, int type);
};

}  // namespace pnd
