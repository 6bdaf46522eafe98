#pragma once
// The stage: the root of the display list.  Its size is in whole pixels and
// content is never scaled ("noScale", aligned "TL").

#include <memory>
#include <string>

#include "platform/nme/DisplayObject.h"

namespace nme {

struct StageAlign {
  static constexpr const char* TOP_LEFT = "TL";
};
struct StageScaleMode {
  static constexpr const char* NO_SCALE = "noScale";
};

class Stage : public DisplayObjectContainer {
 public:
  static std::shared_ptr<Stage> create(int width, int height) {
    return std::shared_ptr<Stage>(new Stage(width, height));
  }

  int stageWidth() const { return width_; }
  int stageHeight() const { return height_; }
  std::string align = StageAlign::TOP_LEFT;
  std::string scaleMode = StageScaleMode::NO_SCALE;
  unsigned backgroundColor = 0xFFFFFF;
  double frameRate = 0;

  // A new size (negative sizes count as 0); sends "resize" when it changed.
  void resize(int width, int height);

 protected:
  Stage(int width, int height);

 private:
  int width_, height_;
};

}  // namespace nme
