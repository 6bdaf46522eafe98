#pragma once
// Holds the labelling view's layers and applies one zoom (`scale`, screen
// pixels per image pixel) and one pan (the offset of image point (0, 0)) to
// each of them in one of four ways:
//   transformed           scaled with the image, placed at (x0, y0);
//   segment-transformed   scaled by scale·segScale, drawn in mask pixels;
//   mirrored              scaled (s, −s), placed at (x0, y1): y runs up from
//                         the image's bottom edge;
//   untransformed         not scaled, placed at the whole-pixel offset.
// The display order of the children is their add order.  Conversions go
// through the first transformed child (the reference layer) and every
// container above it; they never mirror.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/nme/DisplayObject.h"
#include "platform/nme/Point.h"

namespace pnd {

class Transformer : public nme::Sprite {
 public:
  static std::shared_ptr<Transformer> create() { return std::shared_ptr<Transformer>(new Transformer()); }

  double x0 = 0, y0 = 0;
  double y1 = 1000;  // y0 + the displayed height, origin of mirrored layers
  double scale = 1;
  double segScaleX = 1, segScaleY = 1;  // image pixels per mask pixel
  std::vector<nme::DisplayObjectRef> transformed, transformedInvert, untransformed, segTransformed;
  // The children's visibility by display name while showOverlays hides them.
  std::optional<std::map<std::string, bool>> wasVisible;

  void setScale(double s);
  void setOffset(double x, double y, double height);
  void setSegScale(double sx, double sy);

  void addTransformed(const nme::DisplayObjectRef& child);
  void addSegTransformed(const nme::DisplayObjectRef& child);
  void addTransformedInvert(const nme::DisplayObjectRef& child);
  void addUntransformed(const nme::DisplayObjectRef& child);

  // Stage point to image point, to mask point; image point to stage point.
  // std::logic_error before a transformed child exists.
  nme::Point globalToProject(const nme::Point& p) const;
  nme::Point globalToSegs(const nme::Point& p) const;
  nme::Point projectToGlobal(const nme::Point& q) const;

  // Hides every child but keep (show false) or restores the visibility each
  // had (show true); a second hide before the restore changes nothing.
  void showOverlays(const nme::DisplayObjectRef& keep, bool show);

 private:
  Transformer() = default;
  const nme::DisplayObject& reference(const char* operation) const;
  void place(nme::DisplayObject& child, bool mirrored) const;
  void placeWhole(nme::DisplayObject& child) const;
  void scaleSeg(nme::DisplayObject& child) const;
};

}  // namespace pnd
