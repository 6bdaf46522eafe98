#pragma once
// A headless stage with mouse input for the toolkit tests; the skin at
// scale 1 with its default style classes.

#include <gtest/gtest.h>

#include <memory>

#include "platform/gm2d/Skin.h"
#include "platform/gm2d/ToolkitStage.h"
#include "platform/nme/MouseInput.h"
#include "platform/nme/Stage.h"

namespace gm2d::testing {

class ScaleScope {
 public:
  explicit ScaleScope(double s) : was_(Skin::getSkin().scale()) { Skin::getSkin().setScale(s); }
  ~ScaleScope() { Skin::getSkin().setScale(was_); }

 private:
  double was_;
};

class ToolkitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Skin::getSkin().setScale(1);
    Skin::getSkin().resetAttribs();
    stage = nme::Stage::create(400, 300);
    mouse = std::make_unique<nme::MouseInput>(stage);
    setToolkitStage(stage);
  }
  void TearDown() override { setToolkitStage(nullptr); }

  void click(double x, double y) {
    mouse->press(x, y);
    mouse->release(x, y);
  }

  std::shared_ptr<nme::Stage> stage;
  std::unique_ptr<nme::MouseInput> mouse;
};

}  // namespace gm2d::testing
