#pragma once
// A display object that only draws: its `graphics`, no children.  Shapes may
// be made, drawn into bitmaps and dropped on any thread.

#include <memory>

#include "platform/nme/DisplayObject.h"

namespace nme {

class Shape : public DisplayObject {
 public:
  static std::shared_ptr<Shape> create() { return std::shared_ptr<Shape>(new Shape()); }
  Graphics graphics;

 protected:
  Shape() = default;
};

}  // namespace nme
