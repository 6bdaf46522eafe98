#include "platform/nme/Stage.h"

#include <algorithm>

namespace nme {

Stage::Stage(int width, int height) : width_(std::max(width, 0)), height_(std::max(height, 0)) {
  name = "stage";
}

void Stage::resize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  Event e(Event::RESIZE);
  dispatchEvent(e);
}

}  // namespace nme
