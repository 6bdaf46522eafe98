// The view where the shell puts it: inside the centre pane, away from the
// stage origin.  Every pointer position is a stage position, so each handler
// converts through the view's place on the stage.
#include "tests/pnd/view/InputFixture.h"

namespace pnd::testing {
namespace {

class PlacementTest : public InputTest {
 protected:
  // A 600 by 400 view at stage (50, 40) over a 480 by 320 image: the fit is
  // zoom 1.25 at offset (0, 0), and image pixel (240, 160) is marked.
  void placeView() {
    nme::Lib::current()->removeChild(view);
    view = View::create<InputView>(shell, inputCategories());
    shell.view = view;
    nme::Lib::current()->addChild(view);
    view->x = 50;
    view->y = 40;
    view->setSize(600, 400);
    auto image = nme::BitmapData::create(480, 320, false, kImageGrey);
    image->setPixel32(240, 160, kMarked);
    session = std::make_shared<Project>(nullptr, image);
    view->setProject(session);
    host->step();
  }
  nme::Point imageAt(double stageX, double stageY) const {
    return view->trans->globalToProject(nme::Point(stageX, stageY));
  }
};

TEST_F(PlacementTest, EveryHandlerConvertsThroughTheViewsPlace) {
  placeView();
  ASSERT_DOUBLE_EQ(view->scale0, 1.25);
  // The wheel keeps the image point under the pointer: at zoom 1 the marked
  // pixel is the one under it.
  host->wheel(350, 240, -1);
  EXPECT_DOUBLE_EQ(view->trans->scale, 1.0);
  EXPECT_DOUBLE_EQ(view->trans->x0, 60);
  EXPECT_DOUBLE_EQ(view->trans->y0, 40);
  ASSERT_TRUE(host->step());
  EXPECT_EQ(framePixel(350, 240), kMarked);
  EXPECT_EQ(framePixel(351, 240), kImageGrey);

  // A click places the point at the image point under the pointer.
  category(0);
  view->setMode("digitize");
  clickAt(160, 110);
  ASSERT_TRUE(data().points);
  EXPECT_EQ(xy(Points{*data().points->at(0)}), (XY{{50, 30}}));

  // A drag pans so that the grabbed image point follows the pointer.
  dragAlong({{350, 240}, {370, 250}, {400, 290}});
  EXPECT_DOUBLE_EQ(imageAt(400, 290).x, 240);
  EXPECT_DOUBLE_EQ(imageAt(400, 290).y, 160);
  ASSERT_TRUE(host->step());
  EXPECT_EQ(framePixel(400, 290), kMarked);
  EXPECT_EQ(data().points->size(), 1u);

  // The eraser outline sits on the pointer, in the view's own pixels.
  view->setMode("eraser");
  host->mouse("mouseMove", 210, 160);
  EXPECT_DOUBLE_EQ(view->cursorGfx->x, 160);
  EXPECT_DOUBLE_EQ(view->cursorGfx->y, 120);
  ASSERT_TRUE(view->digiCursor);
  EXPECT_DOUBLE_EQ(view->digiCursor->x, 50);
  EXPECT_DOUBLE_EQ(view->digiCursor->y, 30);
}

TEST_F(PlacementTest, PressesFindTheLabelUnderThePointer) {
  placeView();
  // Image (x, y) is stage (50 + 1.25x, 40 + 1.25y) at the fit.
  data().textPoints = std::make_shared<TextPointList>(TextPointList{TextPoint::make(100, 80, "7", 3)});
  view->rebuildTextPoints();
  host->mouse("mouseDown", 176, 141);
  EXPECT_EQ(view->textSelection, std::vector<bool>{true});
  host->mouse("mouseMove", 200, 165);
  host->mouse("mouseUp", 200, 165);
  EXPECT_DOUBLE_EQ(data().textPoints->at(0)->x, 120);
  EXPECT_DOUBLE_EQ(data().textPoints->at(0)->y, 100);
  EXPECT_EQ(steps(), std::vector<std::string>{"Drag Text"});

  setPolys({{{200, 200}, {280, 200}, {280, 280}, {200, 280}}}, {1});
  host->mouse("mouseDown", 50 + 1.25 * 278, 40 + 1.25 * 279);  // near vertex 2
  EXPECT_EQ(view->dragPointId, 2);
  host->mouse("mouseMove", 50 + 1.25 * 300, 40 + 1.25 * 290);
  host->mouse("mouseUp", 50 + 1.25 * 300, 40 + 1.25 * 290);
  EXPECT_EQ(xy(*data().polys->at(0)), (XY{{200, 200}, {280, 200}, {300, 290}, {200, 280}}));
}

}  // namespace
}  // namespace pnd::testing
