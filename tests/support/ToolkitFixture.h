#pragma once
// The toolkit tests run on a headless host: `nme::Lib`'s stage, its own
// mouse input, focus and key routing; the skin at scale 1 with its default
// style classes.

#include <gtest/gtest.h>

#include <memory>

#include "platform/gm2d/Skin.h"
#include "platform/nme/Event.h"
#include "platform/nme/HeadlessHost.h"
#include "platform/nme/Lib.h"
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
    host = std::make_unique<nme::HeadlessHost>(hostWidth, hostHeight);
    nme::Lib::create(nullptr);
    stage = nme::Lib::stage();
    mouse = &stage->mouseInput();
  }
  void TearDown() override {
    mouse = nullptr;
    stage.reset();
    host.reset();
  }

  void click(double x, double y) {
    mouse->press(x, y);
    mouse->release(x, y);
  }
  // A key pressed and released, as the window sends it.
  void typeKey(int keyCode) {
    host->key(keyCode, true);
    host->key(keyCode, false);
  }

  // The window size; a fixture sets its own before SetUp.
  int hostWidth = 400, hostHeight = 300;
  std::unique_ptr<nme::HeadlessHost> host;
  std::shared_ptr<nme::Stage> stage;
  nme::MouseInput* mouse = nullptr;
};

}  // namespace gm2d::testing
