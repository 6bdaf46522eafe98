// The view driven through the headless host: what the frames show, zoom
// about the pointer, Shift and wheel, hover and the middle button.
#include <cmath>

#include "tests/pnd/view/ViewFixture.h"

namespace pnd::testing {
namespace {

constexpr uint32_t kBlack = 0xFF000000;
const nme::KeyModifiers kInputShift{.shift = true};

// A 1000 by 500 image fits an 800 by 600 stage at zoom 0.8, the smaller of 800/1000 and 600/500.
// It is then 400 high and centred, so it fills rows 100 to 499 with a black band of 100 rows on
// either side.
TEST_F(ViewTest, FirstFrameShowsTheImageBetweenBlackBands) {
  makeView();
  view->setSize(800, 600);
  view->setProject(imageProject(1000, 500));
  ASSERT_TRUE(host->step());
  for (int x : {0, 400, 799}) {
    SCOPED_TRACE(x);
    EXPECT_EQ(framePixel(x, 0), kBlack);
    EXPECT_EQ(framePixel(x, 99), kBlack);
    EXPECT_EQ(framePixel(x, 102), kImageGrey);
    // Column 400 is swapped for 300 because the marked pixel (500, 250) lands at 500 * 0.8 = 400
    // across and 100 + 250 * 0.8 = 300 down, where grey would not be found.
    EXPECT_EQ(framePixel(x == 400 ? 300 : x, 300), kImageGrey);
    EXPECT_EQ(framePixel(x, 497), kImageGrey);
    EXPECT_EQ(framePixel(x, 500), kBlack);
    EXPECT_EQ(framePixel(x, 599), kBlack);
  }
}

TEST_F(ViewTest, WheelUpZoomsAboutThePointer) {
  fittedView();
  const int frames = host->frameCount();
  // One notch multiplies the zoom by 1.25, here 0.8 to 1.0. Keeping image point (500, 250) under
  // the pointer puts the left edge at 400 - 500 = -100 and the top at 300 - 250 = 50.
  host->wheel(400, 300, 1);
  EXPECT_DOUBLE_EQ(trans().scale, 1.0);
  EXPECT_DOUBLE_EQ(trans().x0, -100);
  EXPECT_DOUBLE_EQ(trans().y0, 50);
  EXPECT_DOUBLE_EQ(trans().y1, 550);
  EXPECT_EQ(view->rebuilds, 1);
  ASSERT_TRUE(host->step());
  EXPECT_EQ(host->frameCount(), frames + 1);
  // The image point under the pointer stays under it, at full size now.
  EXPECT_EQ(framePixel(400, 300), kMarked);
  EXPECT_EQ(framePixel(401, 300), kImageGrey);
  EXPECT_EQ(framePixel(400, 299), kImageGrey);
  // The zoom has no upper limit.
  for (int i = 0; i < 20; ++i) host->wheel(400, 300, 1);
  // The zoom is 1.0 before the loop, so twenty notches give 1.25 to the power of 20. The
  // tolerances allow for rounding that builds up over the repeated steps.
  EXPECT_NEAR(trans().scale, std::pow(1.25, 20), 1e-9);
  const nme::Point under = trans().globalToProject(nme::Point(400, 300));
  EXPECT_NEAR(under.x, 500, 1e-6);
  EXPECT_NEAR(under.y, 250, 1e-6);
}

TEST_F(ViewTest, WheelDownStopsAtHalfTheHomeZoom) {
  fittedView();
  // Each notch divides by 1.25. The fourth would give 0.4096 / 1.25 = 0.32768, below half of the
  // fitted 0.8, so it is held at 0.4, and the fifth stays there.
  const double expected[] = {0.64, 0.512, 0.4096, 0.4, 0.4};
  for (double scale : expected) {
    SCOPED_TRACE(scale);
    const int rebuilds = view->rebuilds, frames = host->frameCount();
    host->wheel(100, 200, -1);
    EXPECT_NEAR(trans().scale, scale, 1e-12);
    // A notch that is held at the limit still rebuilds the view and draws a frame. The second step
    // must draw nothing, which shows that one notch asks for one frame only.
    EXPECT_EQ(view->rebuilds, rebuilds + 1);
    EXPECT_TRUE(host->step());
    EXPECT_FALSE(host->step());
    EXPECT_EQ(host->frameCount(), frames + 1);
    EXPECT_DOUBLE_EQ(trans().y1 - trans().y0, 500 * trans().scale);
  }
  // A wheel event without a direction zooms out too.
  fittedView();
  host->wheel(400, 300, 0);
  EXPECT_DOUBLE_EQ(trans().scale, 0.64);
}

// With Shift the wheel goes to the tool: brush size in mmPaint, the current candidate in mmSegs,
// and nothing in the select and erase cases. The untouched rows show that the brush radius starts
// at 10 and the stack position at 0.
TEST_F(ViewTest, ShiftWheelNeverZooms) {
  struct Case {
    const char* what;
    MouseMode mode;
    int candidates;
    std::vector<int> deltas;
    double radius;  // paintRadius1 after the steps
    int position;   // polyStackPos after the steps
    std::vector<std::string> redraws;
  } cases[] = {
      {"brush grows", {MouseMode::mmPaint}, 0, {1}, 11, 0, {"paintCursor"}},
      {"brush stops at 4",
       {MouseMode::mmPaint},
       0,
       std::vector<int>(11, -1),
       4,
       0,
       std::vector<std::string>(11, "paintCursor")},
      {"candidate back", {MouseMode::mmSegs}, 3, {-1}, 10, 2, {"polys"}},
      {"candidate on", {MouseMode::mmSegs}, 3, {1}, 10, 1, {"polys"}},
      {"candidate round", {MouseMode::mmSegs}, 3, {1, 1, 1}, 10, 0, {"polys", "polys", "polys"}},
      {"no candidates", {MouseMode::mmSegs}, 0, {1, -1}, 10, 0, {}},
      {"select", {MouseMode::mmSelect}, 3, {1, -1}, 10, 0, {}},
      {"eraser", {MouseMode::mmErase, true}, 3, {1}, 10, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fittedView();
    view->set_mouseMode(c.mode);
    // An mmSegs case with no candidates still gets a stack, one that is present but empty, so that
    // stepping through zero entries is covered as well. The mmSelect and mmErase cases get three
    // candidates to show that the mode, not a missing stack, keeps the position at 0.
    if (c.candidates || c.mode.kind == MouseMode::mmSegs)
      view->polyStack = std::vector<std::vector<nme::Point>>(size_t(c.candidates));
    // The list is emptied after the mode and the stack are set up, so that only redraws caused by
    // the wheel are compared.
    view->redraws.clear();
    for (int d : c.deltas) host->wheel(400, 300, d, kInputShift);
    EXPECT_DOUBLE_EQ(trans().scale, 0.8);
    EXPECT_EQ(view->rebuilds, 0);
    EXPECT_NEAR(view->paintRadius1, c.radius, 1e-12);
    // The second radius must follow the first at a fixed ratio of the square root of one half,
    // also when the first is held at 4.
    EXPECT_NEAR(view->paintRadius2, c.radius * std::sqrt(0.5), 1e-12);
    EXPECT_EQ(view->polyStackPos, c.position);
    EXPECT_EQ(view->redraws, c.redraws);
  }
}

TEST_F(ViewTest, HoverFollowsThePointerAndRedrawsOnlyAVisibleCursor) {
  fittedView();
  std::vector<nme::Point> reported;
  view->onProjectPos = [&](const nme::Point& p) { reported.push_back(p); };
  host->mouse("mouseMove", 400, 300);
  ASSERT_TRUE(view->digiCursor);
  // The pointer is mapped back to image coordinates: 400 / 0.8 = 500 and (300 - 100) / 0.8 = 250.
  // The cursor graphic keeps the stage coordinates instead.
  EXPECT_DOUBLE_EQ(view->digiCursor->x, 500);
  EXPECT_DOUBLE_EQ(view->digiCursor->y, 250);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_DOUBLE_EQ(reported[0].y, 250);
  EXPECT_DOUBLE_EQ(view->cursorGfx->x, 400);
  EXPECT_DOUBLE_EQ(view->cursorGfx->y, 300);
  EXPECT_FALSE(stage().invalidated()) << "hidden cursor";
  EXPECT_TRUE(view->redraws.empty());

  // With the cursor shown and a gesture in progress, the same kind of move must now ask for a
  // frame and redraw the gesture layer. The probe only records rebuildDigi, so the request for a
  // frame does not come from drawing that layer.
  view->cursorGfx->visible = true;
  view->digiPoints = std::vector<nme::Point>{{1, 1}};
  host->mouse("mouseMove", 80, 140);
  EXPECT_DOUBLE_EQ(view->digiCursor->x, 100);
  EXPECT_DOUBLE_EQ(view->digiCursor->y, 50);
  EXPECT_DOUBLE_EQ(view->cursorGfx->x, 80);
  EXPECT_TRUE(stage().invalidated());
  EXPECT_EQ(view->redraws, std::vector<std::string>{"digi"});
}

TEST_F(ViewTest, MiddleClickOnlyTraces) {
  fittedView();
  testsupport::TraceCapture trace;
  // Press and release together leave a single trace, and the zoom stays as fitted.
  host->mouse("middleMouseDown", 400, 300);
  host->mouse("middleMouseUp", 400, 300);
  EXPECT_EQ(trace.messages(), std::vector<std::string>{"onMiddleClick"});
  EXPECT_DOUBLE_EQ(trans().scale, 0.8);
  EXPECT_TRUE(failures.handled.empty());
}

TEST_F(ViewTest, HostResizePassedToSetSizeRefitsOnce) {
  fittedView();
  // Zooming in first makes the view differ from its fitted state, so the resize has something to
  // undo. That zoom rebuilds too, which is why the counter is reset before the resize.
  host->wheel(400, 300, 1);
  view->rebuilds = 0;
  auto resized = stage().addEventListener(nme::Event::RESIZE, [&](nme::Event&) {
    view->setSize(stage().stageWidth(), stage().stageHeight());
  });
  host->resize(500, 500);
  EXPECT_EQ(view->rebuilds, 1);
  // On 500 by 500 the width decides: 500 / 1000 = 0.5. The image is then 250 high and starts at
  // (500 - 250) / 2 = 125, so row 100 is black and row 200 is image.
  EXPECT_DOUBLE_EQ(view->scale0, 0.5);
  EXPECT_DOUBLE_EQ(trans().scale, 0.5);
  EXPECT_DOUBLE_EQ(trans().x0, 0);
  EXPECT_DOUBLE_EQ(trans().y0, 125);
  ASSERT_TRUE(host->step());
  EXPECT_EQ(framePixel(250, 100), kBlack);
  EXPECT_EQ(framePixel(250, 200), kImageGrey);
}

}  // namespace
}  // namespace pnd::testing
