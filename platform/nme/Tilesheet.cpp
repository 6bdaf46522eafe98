/*
 * Keeps a list of rectangles cut from one bitmap; a tile's id is its index in that list, so ids
 * stay valid because tiles are only appended.
 */
#include "platform/nme/Tilesheet.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace nme {

Tilesheet::Tilesheet(BitmapDataRef bitmap) : bitmap_(std::move(bitmap)) {
  if (!bitmap_) throw std::invalid_argument("Tilesheet - null bitmap");
}

int Tilesheet::addTileRect(const Rectangle& rect, std::optional<Point> origin) {
  auto clampTo = [](double v, double hi) {
    if (!std::isfinite(v)) return v > 0 ? hi : 0.0;
    return std::clamp(std::round(v), 0.0, hi);
  };
  const double w = bitmap_->width(), h = bitmap_->height();
  // Both edges are clamped, not the width: x -5 with width 20 on a 100-pixel sheet gives edges 0
  // and 15.
  double x0 = clampTo(rect.x, w), y0 = clampTo(rect.y, h);
  double x1 = clampTo(rect.x + rect.width, w), y1 = clampTo(rect.y + rect.height, h);
  Tile t;
  t.rect = Rectangle(x0, y0, std::max(0.0, x1 - x0), std::max(0.0, y1 - y0));
  if (origin) t.origin = *origin;
  tiles_.push_back(t);
  return tileCount() - 1;
}

bool Tilesheet::validId(double id) const {
  return std::isfinite(id) && id >= 0 && id < tileCount() && id == std::floor(id);
}

}  // namespace nme
