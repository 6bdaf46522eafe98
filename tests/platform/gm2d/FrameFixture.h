#pragma once
// A headless window (800 by 600) with the fake shell's icons, the skin at
// scale 1 and a recording failure handler.

#include <gtest/gtest.h>

#include <memory>

#include "platform/gm2d/Dialog.h"
#include "platform/gm2d/Screen.h"
#include "platform/gm2d/Skin.h"
#include "platform/gm2d/TwoPhase.h"
#include "platform/nme/HeadlessHost.h"
#include "tests/platform/gm2d/FakeShell.h"
#include "tests/platform/nme/FailureRecorder.h"

namespace gm2d::testing {

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Skin::getSkin().setScale(1);
    Skin::getSkin().resetAttribs();
    registerFakeIcons();
    FakeShell::switches = {};
    FakeShell::built.clear();
    host = std::make_unique<nme::HeadlessHost>(800, 600, 1);
    nme::Lib::create([] {});
  }
  void TearDown() override {
    closeAllDialogs();
    Screen::setCurrent(nullptr);
    host.reset();
  }
  nme::Stage& stage() { return *host->stage(); }
  void click(double x, double y) {
    host->mouse("mouseDown", x, y);
    host->mouse("mouseUp", x, y);
  }
  void press(int keyCode, nme::KeyModifiers mods = {}) {
    host->key(keyCode, true, mods);
    host->key(keyCode, false, mods);
  }
  // The stage rectangle of an object's layout origin.
  static nme::Point corner(const nme::DisplayObject& o) { return o.localToGlobal(nme::Point(0, 0)); }

  nme::testing::FailureRecorder failures;
  std::unique_ptr<nme::HeadlessHost> host;
};

}  // namespace gm2d::testing
