// The view's layer stack, first mode, fit, binding, full redraw and the
// relabelling of selected polygons.
#include <cmath>

#include "tests/pnd/view/ViewFixture.h"

namespace pnd::testing {
namespace {

// Checks what the view builds and how it answers calls from outside: the layer stack, the first
// mode, the fit, unbinding, the full redraw, relabelling and the layer settings. Layer names are
// read from the transformer's children in stacking order. The class switches such as showSegs and
// allowSelect are static and are set before a view is made, since its construction acts on them.
// Redraws are recorded by name and shell calls in app.calls, so both are compared as ordered
// lists.
std::vector<std::string> layerNames(const Transformer& t) {
  std::vector<std::string> names;
  for (const auto& c : t.children()) names.push_back(c->name);
  return names;
}

// Turning invertY on leaves the stack as it is and changes how a layer is moved instead: it puts
// one layer into transformedInvert.
TEST_F(ViewTest, LayerStackFollowsTheClassSwitches) {
  struct Case {
    bool segs, depth, invert;
    std::vector<std::string> labelLayers;  // above the image and instance layers
  } cases[] = {
      {false, false, false, {"pointDisplay", "rectDisplay", "polyDisplay", "textPointDisplay", "digiDisplay"}},
      {true, true, false,
       {"segsDisplay", "depthDisplay", "pointDisplay", "rectDisplay", "polyDisplay", "textPointDisplay", "polyPainter",
        "digiDisplay"}},
      {false, false, true, {"pointDisplay", "rectDisplay", "polyDisplay", "textPointDisplay", "digiDisplay"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.segs << c.depth << c.invert);
    View::showSegs = c.segs;
    View::showDepth = c.depth;
    View::invertY = c.invert;
    makeView();
    ASSERT_EQ(view->numChildren(), 2);
    EXPECT_EQ(view->getChildAt(0), view->trans);
    EXPECT_EQ(view->getChildAt(1), view->cursorGfx);
    EXPECT_FALSE(view->cursorGfx->visible);
    ASSERT_EQ(trans().numChildren(), int(c.labelLayers.size()) + 2);
    EXPECT_EQ(trans().getChildAt(0), view->bitmap);
    EXPECT_EQ(trans().getChildAt(1), view->instanceBitmap);
    EXPECT_FALSE(view->instanceBitmap->visible);
    EXPECT_TRUE(view->bitmap->get_smoothing());
    std::vector<std::string> names = layerNames(trans());
    EXPECT_EQ(std::vector<std::string>(names.begin() + 2, names.end()), c.labelLayers);
    // Every child has a name of its own: overlays are found by name.
    std::sort(names.begin(), names.end());
    // Equal names would stand next to each other after the sort. The sort spoils the stacking
    // order, so it has to come after the comparison above.
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    // Each layer is moved the way it is drawn.
    EXPECT_EQ(trans().untransformed, std::vector<nme::DisplayObjectRef>{view->textPointDisplay});
    EXPECT_EQ(trans().transformedInvert.size(), c.invert ? 1u : 0u);
    EXPECT_EQ(trans().segTransformed.size(), c.segs ? 1u : 0u);
    if (c.segs) {
      EXPECT_DOUBLE_EQ(view->segsDisplay->alpha, 0.1);
    }
  }
}

TEST_F(ViewTest, ConstructionChoosesTheFirstModeAndReportsItOnce) {
  struct Case {
    bool allowSelect;
    MouseMode::Case mode;
  } cases[] = {{true, MouseMode::mmSelect}, {false, MouseMode::mmDigitize}};
  for (const Case& c : cases) {
    View::allowSelect = c.allowSelect;
    // Construction itself reports the status, so the calls are emptied before the view is created.
    app.calls.clear();
    view = View::create<ProbeView>(app, LabelInfoList{});
    EXPECT_EQ(view->mouseMode, MouseMode{c.mode});
    EXPECT_EQ(app.calls, std::vector<std::string>{"updateStatus"});
    EXPECT_EQ(view->imageWidth, 0);
    EXPECT_DOUBLE_EQ(view->scale0, 1);
  }
}

TEST_F(ViewTest, MarkerSizeAndDragThresholdFollowTheSkinScale) {
  // The size is 10 times the scale as a whole number: 12.5 becomes 12, and the drag distance uses
  // the same 12.
  for (auto [scale, size] : {std::pair{1.0, 10}, std::pair{1.25, 12}}) {
    gm2d::Skin::getSkin().setScale(scale);
    makeView();
    EXPECT_EQ(view->markerSize, size);
    EXPECT_DOUBLE_EQ(view->mouse->minDragDistance, size);
  }
}

// The smaller of the two ratios is the scale. For 1000 by 500 in 800 by 600 that is 0.8 rather
// than 1.2; the image is then 400 high, so 200 are left over, y0 is 100 and y1 is 500. Without an
// image the scale stays 1 and y1 is the view's height.
TEST_F(ViewTest, LayoutFitsAndCentresTheImageOverABlackBackground) {
  struct Case {
    int w, h;  // 0: no image
    double scale, x0, y0, y1;
  } cases[] = {{1000, 500, 0.8, 0, 100, 500}, {400, 300, 2, 0, 0, 600}, {0, 0, 1, 0, 0, 600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    makeView();
    if (c.w) view->setProject(imageProject(c.w, c.h));
    view->setSize(800, 600);
    EXPECT_DOUBLE_EQ(view->scale0, c.scale);
    EXPECT_DOUBLE_EQ(trans().scale, c.scale);
    EXPECT_DOUBLE_EQ(trans().x0, c.x0);
    EXPECT_DOUBLE_EQ(trans().y0, c.y0);
    EXPECT_DOUBLE_EQ(trans().y1, c.y1);
    EXPECT_EQ(view->imageWidth, c.w);
    EXPECT_EQ(view->imageHeight, c.h);
    const std::vector<nme::GraphicsCommand> background = {nme::gfx::BeginFill{0x000000, 1.0},
                                                          nme::gfx::DrawRect{0, 0, 800, 600}};
    EXPECT_EQ(view->graphics.commands(), background);
  }
}

TEST_F(ViewTest, UnbindingEmptiesTheImageAndRefits) {
  fittedView();
  // Kept by the test as well, so that its disposal can be checked after the view has dropped it.
  auto instance = nme::BitmapData::create(10, 10);
  view->instanceMap = instance;
  view->instanceBitmap->bitmapData = instance;
  view->instanceBitmap->visible = true;
  view->polySelection = {true};
  view->digiPoints = std::vector<nme::Point>{{1, 2}};
  view->setProject(nullptr);
  EXPECT_EQ(view->bitmap->get_bitmapData(), nullptr);
  EXPECT_EQ(view->instanceBitmap->bitmapData, nullptr);
  EXPECT_FALSE(view->instanceBitmap->visible);
  EXPECT_EQ(view->instanceMap, nullptr);
  // The view disposes of the instance map when it lets go of it, so a bitmap handed over this way
  // must not be used afterwards.
  EXPECT_TRUE(instance->isDisposed());
  EXPECT_TRUE(view->polySelection.empty());
  EXPECT_FALSE(view->digiPoints);
  EXPECT_DOUBLE_EQ(trans().scale, 1);
  EXPECT_DOUBLE_EQ(trans().x0, 0);
  EXPECT_DOUBLE_EQ(trans().y0, 0);
  EXPECT_EQ(view->imageWidth, 0);
  EXPECT_EQ(view->redraws, (std::vector<std::string>{"points", "textPoints", "rect", "polys", "depth"}));
}

TEST_F(ViewTest, RebuildRedrawsTheLabelLayersInOrderAndNothingElse) {
  struct Case {
    bool segs, radius;
    std::vector<std::string> order;
  } cases[] = {
      {false, false, {"points", "textPoints", "rect", "polys", "depth"}},
      {true, true, {"segs", "marker", "points", "textPoints", "rect", "polys", "depth"}},
  };
  for (const Case& c : cases) {
    View::showSegs = c.segs;
    fittedView();
    view->showRadius = c.radius;
    // Moves the view away from the fit, so that a refit during rebuild() would show in the
    // numbers. y1 is y0 plus the height given, 20 + 750 = 770.
    trans().setScale(1.5);
    trans().setOffset(-30, 20, 750);
    const nme::BitmapDataRef image = view->bitmap->get_bitmapData();
    view->rebuild();
    EXPECT_EQ(view->redraws, c.order);
    EXPECT_EQ(view->bitmap->get_bitmapData(), image);
    EXPECT_DOUBLE_EQ(trans().scale, 1.5);
    EXPECT_DOUBLE_EQ(trans().x0, -30);
    EXPECT_DOUBLE_EQ(trans().y1, 770);
  }
}

// Flags 1 and 3 are set, so those types become 2. The short list grows from two entries to four,
// with index 2 filled by 0; undo restores the values but not the length, so {0, 1} comes back as
// {0, 1, 0, 0}.
TEST_F(ViewTest, RelabellingSelectedPolygonsIsOneUndoableStep) {
  struct Case {
    const char* what;
    std::vector<int> before, after, undone;
  } cases[] = {
      {"types of all polygons", {0, 1, 0, 3}, {0, 2, 0, 2}, {0, 1, 0, 3}},
      // A missing type reads as 0, so undo writes a defined value.
      {"types list too short", {0, 1}, {0, 2, 0, 2}, {0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fittedView();
    view->project->data->polyTypes = std::make_shared<IntList>(c.before);
    view->polySelection = {false, true, false, true};
    view->onLabelInfo(LabelInfo("Cell", LabelType::LabelPoly, 0xFF0000, 2));
    gm2d::Ado& ado = *view->project->ado;
    ASSERT_EQ(ado.stepCount(), 1u);
    EXPECT_EQ(ado.edits.back().name, "Set Label");
    EXPECT_EQ(*view->project->data->polyTypes, c.after);
    EXPECT_EQ(view->redraws, std::vector<std::string>{"polys"});
    EXPECT_EQ(ado.undo(), "Set Label");
    EXPECT_EQ(*view->project->data->polyTypes, c.undone);
    EXPECT_EQ(view->polySelection, (std::vector<bool>{false, true, false, true}));
  }
}

TEST_F(ViewTest, RelabellingWithoutSelectionOrProjectRecordsNothing) {
  fittedView();
  // Holds the project past the unbinding, so that its steps and types can still be read at the
  // end.
  const ProjectRef project = view->project;
  project->data->polyTypes = std::make_shared<IntList>(IntList{4, 5});
  const LabelInfo info("Cell", LabelType::LabelPoly, 0xFF0000, 2);
  view->polySelection = {false, false};
  view->onLabelInfo(info);
  view->polySelection = {true, true};
  view->setProject(nullptr);
  // Unbinding empties the selection, so the flags are set again; otherwise the call could stop for
  // want of a selection and not of a project.
  view->polySelection = {true, true};
  view->onLabelInfo(info);
  EXPECT_EQ(project->ado->stepCount(), 0u);
  EXPECT_EQ(*project->data->polyTypes, (IntList{4, 5}));
}

TEST_F(ViewTest, InvalidateAndLayerSettingsWithAndWithoutTheirLayer) {
  makeView(false);
  // Stepping a frame uses up a pending invalidation, so the check below sees what invalidate()
  // does off stage.
  host->step();
  view->invalidate();
  EXPECT_FALSE(stage().invalidated()) << "off stage";
  nme::Lib::current()->addChild(view);
  view->invalidate();
  EXPECT_TRUE(stage().invalidated());

  view->setSegAlpha(0.5);
  // setSegAlpha() acts on the segment layer's own alpha and leaves segAlpha at 0.1, with the layer
  // or without it.
  EXPECT_DOUBLE_EQ(view->segAlpha, 0.1);
  view->redraws.clear();
  view->setPolygonAlpha(0.3);
  EXPECT_DOUBLE_EQ(view->polygonAlpha, 0.3);
  EXPECT_TRUE(view->redraws.empty());

  View::showSegs = true;
  makeView();
  view->setSegAlpha(0.5);
  EXPECT_DOUBLE_EQ(view->segsDisplay->alpha, 0.5);
  EXPECT_DOUBLE_EQ(view->segAlpha, 0.1);
  view->setPolygonAlpha(0.3);
  // With the segment switch on, the new alpha redraws the polygons at once, where the first view
  // only stored it.
  EXPECT_EQ(view->redraws, std::vector<std::string>{"polys"});
}

}  // namespace
}  // namespace pnd::testing
