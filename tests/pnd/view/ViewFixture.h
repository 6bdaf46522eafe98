#pragma once
// The labelling view at the origin of the headless 800 by 600 stage, bound
// through a recording shell; its layer redraws record their order.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/nme/BitmapData.h"
#include "platform/nme/Lib.h"
#include "pnd/Project.h"
#include "pnd/View.h"
#include "tests/platform/gm2d/FrameFixture.h"
#include "tests/pnd/support/RecordingApp.h"
#include "tests/support/TraceCapture.h"

namespace pnd::testing {

class ProbeView : public View {
 public:
  using View::View;
  std::vector<std::string> redraws;
  int rebuilds = 0;
  void rebuild() override {
    ++rebuilds;
    View::rebuild();
  }
  void rebuildSegs() override { redraws.push_back("segs"); }
  void rebuildMarker() override { redraws.push_back("marker"); }
  void rebuildPoints() override { redraws.push_back("points"); }
  void rebuildTextPoints() override { redraws.push_back("textPoints"); }
  void rebuildRect() override {
    redraws.push_back("rect");
    View::rebuildRect();
  }
  void rebuildPolys() override { redraws.push_back("polys"); }
  void rebuildDepth() override { redraws.push_back("depth"); }
  void rebuildPaintCursor() override { redraws.push_back("paintCursor"); }
  void rebuildDigi() override { redraws.push_back("digi"); }
};

// Grey image pixels, and the one pixel of a colour of its own.
constexpr uint32_t kImageGrey = 0xFF607080, kMarked = 0xFFFF2010;

class ViewTest : public gm2d::testing::FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    View::allowSelect = true;
    View::showSegs = View::showDepth = View::invertY = false;
  }
  void TearDown() override {
    view.reset();
    View::allowSelect = true;
    View::showSegs = View::showDepth = View::invertY = false;
    FrameTest::TearDown();
  }
  // The view, on the stage at its origin unless told otherwise.
  std::shared_ptr<ProbeView> makeView(bool onStage = true) {
    view = View::create<ProbeView>(app, LabelInfoList{});
    if (onStage) nme::Lib::current()->addChild(view);
    view->redraws.clear();
    view->rebuilds = 0;
    app.calls.clear();
    return view;
  }
  // A session on a grey image of w by h with the pixel (w/2, h/2) marked.
  static ProjectRef imageProject(int w, int h) {
    auto image = nme::BitmapData::create(w, h, false, kImageGrey);
    image->setPixel32(w / 2, h / 2, kMarked);
    return std::make_shared<Project>(nullptr, image);
  }
  // The view sized to the stage and bound to a 1000 by 500 image, its first
  // frame drawn.
  void fittedView() {
    makeView();
    view->setSize(800, 600);
    view->setProject(imageProject(1000, 500));
    host->step();
    view->redraws.clear();
    view->rebuilds = 0;
  }
  Transformer& trans() { return *view->trans; }
  uint32_t framePixel(int x, int y) const { return host->pixels()->getPixel32(x, y); }

  pndtest::RecordingApp app;
  std::shared_ptr<ProbeView> view;
};

}  // namespace pnd::testing
