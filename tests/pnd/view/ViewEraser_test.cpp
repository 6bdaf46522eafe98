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

// A click through the host with the eraser tool (size 4) and with Space held
// in the select mode (size 1).
TEST_F(EraserTest, RadiusIsMarkerSizeTimesSizeOverTheZoomStrictlyInside) {
  struct Case {
    bool space;
    double radius;  // image pixels at zoom 2 with M = 10
  } cases[] = {{false, 20}, {true, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radius);
    makeEditView();
    ASSERT_DOUBLE_EQ(view->trans->scale, 2.0);
    ASSERT_EQ(view->markerSize, 10);
    const double r = c.radius;
    setPoints({{100 + r - 0.1, 100}, {100 + r, 100}, {100, 100 - r + 0.1}, {100, 100 - r}}, {0, 1, 2, 3});
    if (c.space)
      host->key(nme::Keyboard::SPACE, true);
    else
      view->setMode("eraser");
    stroke({{100, 100}});
    if (c.space) host->key(nme::Keyboard::SPACE, false);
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

// A polygon just drawn loses a vertex to the eraser; undoing both steps and
// redoing both erases it again from the polygon the redo put back.
TEST_F(EraserTest, AVertexErasedFromADrawnPolygonStaysErasedThroughUndoAndRedo) {
  makeEditView();
  session->addPoly(*pentagon(20, 20, 10), 1);
  const Polygon five = *(*data().polys)[0];
  view->polySelection = {true};
  eraseAt(five[1]->x, five[1]->y, 1, true);
  ASSERT_EQ(stepNames(), (std::vector<std::string>{"Add Polygon", "Erase Points"}));
  const std::vector<XY> four = {xy(five[0]), xy(five[2]), xy(five[3]), xy(five[4])};
  auto vertices = [&] {
    std::vector<XY> out;
    for (const auto& v : *(*data().polys)[0]) out.push_back(xy(v));
    return out;
  };
  ASSERT_EQ(vertices(), four);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ado().undo();
    EXPECT_EQ(vertices().size(), 5u);
    ado().undo();
    EXPECT_TRUE(data().polys->empty());
    ado().redo();
    ado().redo();
    EXPECT_EQ(vertices(), four);
  }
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

namespace pnd::testing {
namespace {

// Strokes through the host: the eraser tool and the small eraser held by
// Space, with the pointer dispatch in between.
class EraserStrokeTest : public EditTest {
 protected:
  size_t pointCount() { return data().points ? data().points->size() : 0; }
};

TEST_F(EraserStrokeTest, AToolStrokeErasesAlongItsPathAsOneStep) {
  makeEditView();
  setPoints({{20, 20}, {60, 22}, {100, 18}, {140, 20}, {180, 21}, {20, 200}, {300, 250}}, {0, 1, 2, 3, 4, 0, 1});
  setTexts({{120, 25}, {120, 200}});
  const PointList before = *data().points;
  view->setMode("eraser");
  std::vector<nme::Point> path;
  for (double x = 20; x <= 180; x += 10) path.push_back({x, 20});
  stroke(path);
  EXPECT_EQ(pointCount(), 2u);
  EXPECT_EQ(data().textPoints->size(), 1u);
  EXPECT_EQ(stepNames(), std::vector<std::string>{"Erase Points"});
  EXPECT_FALSE(ado().hasBegun());
  ado().undo();
  EXPECT_EQ(*data().points, before);
  EXPECT_EQ(*data().pointTypes, (IntList{0, 1, 2, 3, 4, 0, 1}));
  EXPECT_EQ(data().textPoints->size(), 2u);
  ado().redo();
  EXPECT_EQ(pointCount(), 2u);
}

TEST_F(EraserStrokeTest, APressAndReleaseErasesOnceAtTheReleasePoint) {
  makeEditView();
  setPoints({{100, 100}, {300, 100}}, {0, 0});
  view->setMode("eraser");
  stroke({{100, 100}});
  EXPECT_EQ(pointCount(), 1u);
  EXPECT_EQ((*data().points)[0]->x, 300);
  EXPECT_EQ(stepNames(), std::vector<std::string>{"Erase Points"});
  EXPECT_FALSE(ado().hasBegun());
}

TEST_F(EraserStrokeTest, AShiftDragPansAndErasesNothing) {
  makeEditView();
  setPoints({{100, 100}, {120, 100}}, {0, 0});
  view->setMode("eraser");
  const double x0 = view->trans->x0;
  stroke({{100, 100}, {110, 100}, {120, 100}}, {.shift = true});
  EXPECT_EQ(pointCount(), 2u);
  EXPECT_TRUE(stepNames().empty());
  EXPECT_DOUBLE_EQ(view->trans->x0, x0 + 40);
}

// A stroke ended with Shift held (the user pans at the end and lets go)
// still ends its step at the release: the next gesture's step is its own,
// so undo restores the erased points and the dragged vertex each in turn.
TEST_F(EraserStrokeTest, AStrokeReleasedWithShiftEndsItsStep) {
  makeEditView();
  setPolys({1});
  const PolygonRef poly = (*data().polys)[0];
  const nme::PointRef top = (*poly)[0];  // (20, 10)
  setPoints({{100, 100}, {110, 100}, {300, 250}}, {4, 4, 4});
  view->setMode("eraser");
  host->mouse("mouseDown", 200, 200);
  host->mouse("mouseMove", 220, 200);  // erases (100, 100) and (110, 100)
  host->mouse("mouseMove", 240, 200, {.shift = true});  // pans by 40
  host->mouse("mouseUp", 240, 200, {.shift = true});
  ASSERT_EQ(pointCount(), 1u);
  EXPECT_FALSE(ado().hasBegun());
  EXPECT_EQ(stepNames(), std::vector<std::string>{"Erase Points"});

  view->setMode("select");
  view->rebuildPolys();
  const double x0 = view->trans->x0, y0 = view->trans->y0;
  // Into the body just below the top vertex, then to the image's top edge.
  host->mouse("mouseDown", x0 + 40, y0 + 22);
  host->mouse("mouseMove", x0 + 40, y0);
  host->mouse("mouseUp", x0 + 40, y0);
  ASSERT_EQ((*poly)[0]->y, 0);
  EXPECT_EQ(stepNames(), (std::vector<std::string>{"Erase Points", "Drag Point"}));
  ado().undo();
  EXPECT_EQ((*poly)[0], top);
  EXPECT_EQ(pointCount(), 1u);
  ado().undo();
  EXPECT_EQ(pointCount(), 3u);
  ado().redo();
  EXPECT_EQ(pointCount(), 1u);
  EXPECT_EQ((*poly)[0], top);
}

TEST_F(EraserStrokeTest, ThePentagonBecomesATriangleInOneStrokeAndOneStep) {
  makeEditView();
  setPolys({1});
  const Polygon five = *(*data().polys)[0];
  view->polySelection = {true};
  view->setMode("eraser");
  // The large eraser (radius 20) would cover three vertices at once: the
  // small one, held with Space, takes vertices 1 and 3 one move at a time.
  view->setMode("select");
  view->polySelection = {true};
  host->key(nme::Keyboard::SPACE, true);
  stroke({{five[1]->x, five[1]->y}, {five[1]->x + 1, five[1]->y}, {five[3]->x, five[3]->y}});
  host->key(nme::Keyboard::SPACE, false);
  EXPECT_EQ(*(*data().polys)[0], (Polygon{five[0], five[2], five[4]}));
  EXPECT_EQ(stepNames(), std::vector<std::string>{"Erase Points"});
  EXPECT_EQ(view->mouseMode, MouseMode{MouseMode::mmSelect});
  ado().undo();
  EXPECT_EQ(*(*data().polys)[0], five);
  ado().redo();
  EXPECT_EQ((*data().polys)[0]->size(), 3u);
}

// Space pressed in the middle of a vertex drag: the drag's step is closed
// and the erase is a step of its own, so each undo restores its own change.
TEST_F(EraserStrokeTest, SpaceDuringAVertexDragGivesTheEraseAStepOfItsOwn) {
  makeEditView();
  setPolys({1});
  const PolygonRef poly = (*data().polys)[0];
  const Polygon five = *poly;
  view->rebuildPolys();  // the polygon sprite takes the press
  host->mouse("mouseDown", 40, 22);  // inside the body, 1 below vertex 0 at (20, 10)
  host->mouse("mouseMove", 40, 16);  // the vertex follows: (20, 8)
  ASSERT_TRUE(ado().hasBegun());
  ASSERT_EQ(view->polySelection, std::vector<bool>{true});
  host->key(nme::Keyboard::SPACE, true);
  ASSERT_EQ(view->mouseMode, (MouseMode{MouseMode::mmErase, false}));
  host->mouse("mouseMove", 2 * five[2]->x, 2 * five[2]->y);
  host->mouse("mouseUp", 2 * five[2]->x, 2 * five[2]->y);
  host->key(nme::Keyboard::SPACE, false);
  EXPECT_EQ(poly->size(), 4u);
  EXPECT_EQ(stepNames(), (std::vector<std::string>{"Drag Point", "Erase Points"}));
  ado().undo();
  ASSERT_EQ(poly->size(), 5u);
  EXPECT_EQ((*poly)[0]->y, 8);
  EXPECT_EQ((*poly)[2], five[2]);
  ado().undo();
  EXPECT_EQ((*poly)[0], five[0]);
}

TEST_F(EraserStrokeTest, TheOutlineFollowsThePointer) {
  makeEditView();
  host->mouse("mouseMove", 200, 200);
  host->step();
  const uint32_t bare = host->pixels()->getPixel32(600, 400);
  view->setMode("eraser");
  host->mouse("mouseMove", 600, 400);
  ASSERT_TRUE(host->step());
  const uint32_t under = host->pixels()->getPixel32(600, 400);
  EXPECT_NE(under, bare);
  // Red at alpha 0.2 over the grey image: more red, less green and blue.
  EXPECT_GT((under >> 16) & 0xff, (bare >> 16) & 0xff);
  EXPECT_LT(under & 0xff, bare & 0xff);
  // Radius 40 screen pixels: inside at 35, outside at 45.
  EXPECT_EQ(host->pixels()->getPixel32(635, 400), under);
  EXPECT_EQ(host->pixels()->getPixel32(645, 400), bare);
  host->mouse("mouseMove", 100, 100);
  ASSERT_TRUE(host->step());
  EXPECT_EQ(host->pixels()->getPixel32(600, 400), bare);
  EXPECT_EQ(host->pixels()->getPixel32(100, 100), under);
  // Space gives the small outline: radius 10.
  host->key(nme::Keyboard::SPACE, true);
  host->mouse("mouseMove", 600, 400);
  ASSERT_TRUE(host->step());
  EXPECT_EQ(host->pixels()->getPixel32(605, 400), under);
  EXPECT_EQ(host->pixels()->getPixel32(615, 400), bare);
  host->key(nme::Keyboard::SPACE, false);
}

}  // namespace
}  // namespace pnd::testing

namespace pnd::testing {
namespace {

// Space pressed during a vertex drag erases vertices of the dragged polygon;
// after the release the drag goes on with the vertex it took hold of, or
// stops when that vertex was erased.
TEST_F(EditTest, AVertexDragFollowsItsVertexAcrossAnErase) {
  struct Case {
    const char* what;
    int erased;      // the vertex erased while Space is held
    bool followed;   // the drag still moves vertex 2
  } cases[] = {{"an earlier vertex erased", 1, true}, {"the dragged vertex erased", 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeEditView();
    setPolys({1});
    const PolygonRef poly = (*data().polys)[0];
    const Polygon five = *poly;
    view->rebuildPolys();
    // Press inside the body next to vertex 2 (25.9, 28.1), drag it 1 pixel up.
    host->mouse("mouseDown", 2 * 25.4, 2 * 27.4);
    host->mouse("mouseMove", 2 * 25.4, 2 * 27.0);
    ASSERT_EQ(poly->size(), 5u);
    ASSERT_EQ((*poly)[2]->y, 27.0);
    host->key(nme::Keyboard::SPACE, true);
    const nme::PointRef target = (*poly)[size_t(c.erased)];
    host->mouse("mouseMove", 2 * target->x, 2 * target->y);
    ASSERT_EQ(poly->size(), 4u);
    host->key(nme::Keyboard::SPACE, false);
    const Polygon afterErase = *poly;
    std::vector<std::pair<double, double>> before;
    for (const auto& v : afterErase) before.emplace_back(v->x, v->y);
    host->mouse("mouseMove", 2 * 30.0, 2 * 40.0);
    host->mouse("mouseUp", 2 * 30.0, 2 * 40.0);
    std::vector<std::pair<double, double>> now;
    for (const auto& v : *poly) now.emplace_back(v->x, v->y);
    if (c.followed) {
      // Vertex 2 is at index 1 now; it follows the pointer, nothing else moves.
      EXPECT_EQ(now[1], std::make_pair(30.0, 40.0));
      now[1] = before[1];
    }
    EXPECT_EQ(now, before);
  }
}

}  // namespace
}  // namespace pnd::testing
