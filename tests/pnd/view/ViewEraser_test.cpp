// The eraser: its radius, one step per stroke, points and text points
// restored at their indices, the selected polygon's vertices, and a step
// that another gesture left open.
#include "tests/pnd/view/EditFixture.h"

namespace pnd::testing {
namespace {

class EraserTest : public EditTest {
 protected:
  // One erase at image point (x, y): stage (2x, 2y) at the fixture's zoom.
  void eraseAt(double x, double y, double size, bool finish = false) {
    nme::MouseEvent e(nme::MouseEvent::MOUSE_MOVE);
    e.stageX = 2 * x;
    e.stageY = 2 * y;
    view->eraseByPoint(e, size, finish);
  }
  using XY = std::pair<double, double>;
  static XY xy(const nme::PointRef& p) { return {p->x, p->y}; }
  std::vector<XY> pointsNow() {
    std::vector<XY> out;
    if (data().points)
      for (const auto& p : *data().points) out.push_back(xy(p));
    return out;
  }
};

TEST_F(EraserTest, RadiusIsMarkerSizeTimesSizeOverTheZoomStrictlyInside) {
  struct Case {
    double size;
    double radius;  // image pixels at zoom 2 with M = 10
  } cases[] = {{4, 20}, {1, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    makeEditView();
    ASSERT_DOUBLE_EQ(view->trans->scale, 2.0);
    ASSERT_EQ(view->markerSize, 10);
    const double r = c.radius;
    setPoints({{100 + r - 0.1, 100}, {100 + r, 100}, {100, 100 - r + 0.1}, {100, 100 - r}}, {0, 1, 2, 3});
    eraseAt(100, 100, c.size, true);
    EXPECT_EQ(pointsNow(), (std::vector<XY>{{100 + r, 100}, {100, 100 - r}}));
    EXPECT_EQ(*data().pointTypes, (IntList{1, 3}));
    EXPECT_EQ(stepNames(), std::vector<std::string>{"Erase Points"});
    EXPECT_FALSE(ado().hasBegun());
  }
}

TEST_F(EraserTest, AStrokeIsOneStepThatRestoresEveryLabelAtItsIndex) {
  makeEditView();
  // Points 1, 2, 4, 5 and 7 lie on the stroke's path along y = 50, with the
  // text points 1 and 2; the rest stay.
  setPoints({{10, 10}, {50, 50}, {60, 52}, {50, 150}, {100, 48}, {150, 50}, {300, 200}, {160, 55}},
            {0, 1, 2, 3, 4, 0, 1, 2});
  setTexts({{50, 200}, {55, 50}, {140, 49}});
  const PointList before = *data().points;
  const TextPointList textsBefore = *data().textPoints;
  for (double x = 50; x < 160; x += 10) eraseAt(x, 50, 4);
  eraseAt(160, 50, 4, true);
  EXPECT_EQ(pointsNow(), (std::vector<XY>{{10, 10}, {50, 150}, {300, 200}}));
  EXPECT_EQ(*data().pointTypes, (IntList{0, 3, 1}));
  ASSERT_EQ(data().textPoints->size(), 1u);
  EXPECT_EQ(stepNames(), std::vector<std::string>{"Erase Points"});
  EXPECT_FALSE(ado().hasBegun());

  ASSERT_EQ(ado().undo(), "Erase Points");
  EXPECT_EQ(*data().points, before);  // the very objects, at their indices
  EXPECT_EQ(*data().pointTypes, (IntList{0, 1, 2, 3, 4, 0, 1, 2}));
  EXPECT_EQ(*data().textPoints, textsBefore);
  ASSERT_EQ(ado().redo(), "Erase Points");
  EXPECT_EQ(pointsNow().size(), 3u);
  EXPECT_EQ(data().textPoints->size(), 1u);
}

TEST_F(EraserTest, AStrokeThatErasesNothingLeavesNoStep) {
  makeEditView();
  setPoints({{10, 10}}, {0});
  eraseAt(200, 200, 4);
  eraseAt(210, 200, 4, true);
  EXPECT_TRUE(stepNames().empty());
  EXPECT_EQ(pointsNow().size(), 1u);
  // Without an image nothing happens, finish included.
  view->setProject(nullptr);
  eraseAt(10, 10, 4, true);
  EXPECT_EQ(pointsNow().size(), 1u);
}

TEST_F(EraserTest, TheSelectedPolygonLosesVerticesInOneStepAndNeverBelowThree) {
  makeEditView();
  setPolys({1});
  const PolygonRef poly = (*data().polys)[0];
  const Polygon five = *poly;
  view->polySelection = {true};
  setPoints({{five[1]->x, five[1]->y}}, {0});  // under the eraser, kept while a polygon is selected
  // Vertices 1 and 3 in two moves of one stroke.
  eraseAt((*poly)[1]->x, (*poly)[1]->y, 1);
  EXPECT_EQ(poly->size(), 4u);
  eraseAt((*poly)[2]->x, (*poly)[2]->y, 1, true);  // old vertex 3
  const Polygon three = {five[0], five[2], five[4]};
  EXPECT_EQ(*poly, three);
  EXPECT_EQ(stepNames(), std::vector<std::string>{"Erase Points"});
  ASSERT_EQ(ado().edits.back().jobs.size(), 1u);
  EXPECT_EQ(pointsNow().size(), 1u);
  EXPECT_EQ(view->polySelection, std::vector<bool>{true});  // the selection stays
  EXPECT_EQ((*data().polys)[0], poly);                       // the same polygon, changed in place

  // A triangle is never reduced.
  eraseAt(five[0]->x, five[0]->y, 1, true);
  EXPECT_EQ(*poly, three);
  EXPECT_EQ(stepNames().size(), 1u);

  ado().undo();
  EXPECT_EQ(*poly, five);
  ado().redo();
  EXPECT_EQ(*poly, three);
}

TEST_F(EraserTest, ACoverThatWouldLeaveTwoVerticesIsRefusedWhole) {
  makeEditView();
  setPolys({1});
  const Polygon five = *(*data().polys)[0];
  view->polySelection = {true};
  // Centre (20, 20), radius 10: vertex 0 at (20, 10), 1 at (29.5, 16.9),
  // 4 at (10.5, 16.9).  An eraser of radius 20 at (20, 5) covers those three.
  eraseAt(20, 5, 4, true);
  EXPECT_EQ(*(*data().polys)[0], five);
  EXPECT_TRUE(stepNames().empty());
  // Radius 5 at vertex 0 covers it alone.
  eraseAt(20, 10, 1, true);
  EXPECT_EQ((*data().polys)[0]->size(), 4u);
}

TEST_F(EraserTest, NothingIsErasedWithTwoSelectedPolygonsOrAFixedShape) {
  struct Case {
    const char* what;
    std::vector<int> types;
    std::vector<bool> selected;
  } cases[] = {
      {"two polygons selected", {1, 1}, {true, true}},
      {"a quadrilateral selected", {2, 1}, {true}},
      {"a polygon without a category", {9}, {true}},
      {"a polygon of a point category", {4}, {true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeEditView();
    setPolys(c.types);
    setPoints({{20, 10}, {22, 12}}, {0, 0});
    view->polySelection = c.selected;
    eraseAt(20, 10, 4, true);
    EXPECT_EQ((*data().polys)[0]->size(), 5u);
    EXPECT_EQ(pointsNow().size(), 2u);
    EXPECT_TRUE(stepNames().empty());
  }
}

// The Space key pressed during a vertex drag switches to the eraser while the
// drag's step is open: the eraser closes that step and opens its own, so
// each undo restores what its own gesture changed.
TEST_F(EraserTest, AStepAnotherGestureLeftOpenIsClosedFirst) {
  makeEditView();
  setPolys({1});
  const PolygonRef poly = (*data().polys)[0];
  const Polygon five = *poly;
  view->polySelection = {true};
  session->dragPolyPoint(0, 0, nme::Point::make(20, 5));
  ASSERT_TRUE(ado().hasBegun());
  eraseAt(five[2]->x, five[2]->y, 1);
  eraseAt(five[3]->x, five[3]->y, 1, true);
  ASSERT_EQ(poly->size(), 3u);
  EXPECT_EQ(stepNames(), (std::vector<std::string>{"Drag Point", "Erase Points"}));
  ado().undo();
  ASSERT_EQ(poly->size(), 5u);
  EXPECT_EQ(xy((*poly)[0]), XY(20, 5));
  for (size_t i = 1; i < 5; ++i) EXPECT_EQ((*poly)[i], five[i]);
  ado().undo();
  EXPECT_EQ((*poly)[0], five[0]);

  // The same for points: the drag keeps its own step.
  makeEditView();
  setPolys({1});
  setPoints({{100, 100}}, {0});
  session->dragPolyPoint(0, 0, nme::Point::make(20, 5));
  eraseAt(100, 100, 1, true);
  EXPECT_EQ(stepNames(), (std::vector<std::string>{"Drag Point", "Erase Points"}));
  ado().undo();
  EXPECT_EQ(pointsNow().size(), 1u);
  EXPECT_EQ(xy((*(*data().polys)[0])[0]), XY(20, 5));
}

// Points erased first, then a polygon selected in the middle of the step (a
// menu accelerator): the polygon gets its own pair, so undo restores both.
TEST_F(EraserTest, APolygonErasedAfterPointsInOneStepKeepsItsOwnUndo) {
  makeEditView();
  setPolys({1});
  const Polygon five = *(*data().polys)[0];
  setPoints({{200, 200}}, {0});
  eraseAt(200, 200, 1);
  view->polySelection = {true};
  eraseAt(five[1]->x, five[1]->y, 1, true);
  EXPECT_EQ(stepNames(), std::vector<std::string>{"Erase Points"});
  EXPECT_EQ((*data().polys)[0]->size(), 4u);
  ado().undo();
  EXPECT_EQ(*(*data().polys)[0], five);
  EXPECT_EQ(pointsNow().size(), 1u);
}

}  // namespace
}  // namespace pnd::testing
