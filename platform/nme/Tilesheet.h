#pragma once
// A tile sheet: rectangles of one bitmap, numbered 0, 1, 2 ... in the order
// they are added, each with an origin (in the tile's own pixels) that
// `drawTiles` places at the given point.

#include <memory>
#include <optional>
#include <vector>

#include "platform/nme/BitmapData.h"
#include "platform/nme/Point.h"
#include "platform/nme/Rectangle.h"

namespace nme {

// drawTiles flags.
enum TileFlags : int {
  TILE_MOUSE_ENABLE = 0x100,  // tiles take hits; the target is the layer
  TILE_FIXED_SIZE = 0x200,    // pixel size kept at any scale, position transformed
};

class Tilesheet {
 public:
  // Throws std::invalid_argument for a null bitmap.
  explicit Tilesheet(BitmapDataRef bitmap);
  static std::shared_ptr<Tilesheet> create(BitmapDataRef bitmap) {
    return std::make_shared<Tilesheet>(std::move(bitmap));
  }

  // Answers the new tile's id.  The rectangle is cut to the sheet's bounds
  // (whole pixels), so no tile ever reads outside the bitmap; the origin
  // defaults to the tile's top-left corner.
  int addTileRect(const Rectangle& rect, std::optional<Point> origin = std::nullopt);

  int tileCount() const { return static_cast<int>(tiles_.size()); }
  bool validId(double id) const;
  const Rectangle& tileRect(int id) const { return tiles_.at(static_cast<size_t>(id)).rect; }
  const Point& tileOrigin(int id) const { return tiles_.at(static_cast<size_t>(id)).origin; }
  const BitmapDataRef& bitmap() const { return bitmap_; }

 private:
  struct Tile {
    Rectangle rect;
    Point origin;
  };
  BitmapDataRef bitmap_;
  std::vector<Tile> tiles_;
};

using TilesheetRef = std::shared_ptr<Tilesheet>;

}  // namespace nme
