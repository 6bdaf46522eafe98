// Distances that are screen sizes, tried through presses on a zoomed view:
// the fixture's zoom is 2, so half a marker is 2.5 image pixels and the hit
// tolerance (two markers) is 10.
#include "tests/pnd/view/EditFixture.h"

namespace pnd::testing {
namespace {

using ZoomedHitsTest = EditTest;

// A click strictly closer than half a marker on screen to a point adds
// nothing; at that distance or beyond it adds one.
TEST_F(ZoomedHitsTest, ClicksTooCloseToAPointAreRefusedAtTheZoom) {
  struct Case {
    double dx;  // image pixels from the existing point
    size_t points;
  } cases[] = {{2.4, 1}, {2.5, 2}, {0, 1}, {-2.5, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dx);
    makeEditView();
    ASSERT_DOUBLE_EQ(view->trans->scale, 2);
    setPoints({{100, 100}}, {4});
    app.labelInfo = view->idTable[4];
    view->setMode("digitize");
    stroke({{100 + c.dx, 100}});
    EXPECT_EQ(data().points->size(), c.points);
    EXPECT_EQ(stepNames().size(), c.points - 1);
  }
}

// A press on a polygon takes its nearest vertex closer than two markers on
// screen; of two equally near vertices the earlier; at exactly the tolerance
// none, and the click then selects the polygon without moving a vertex.
TEST_F(ZoomedHitsTest, APressTakesTheNearestVertexWithinTwoMarkers) {
  struct Case {
    const char* what;
    nme::Point press;  // image point
    int vertex;        // -1: none taken
  } cases[] = {
      {"near vertex 1", {47, 12}, 1},
      {"just inside the tolerance", {16, 17.9}, 0},
      {"at the tolerance", {16, 18}, -1},
      {"between vertices 2 and 3, equally near", {30, 46}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeEditView();
    data().polys = std::make_shared<PolyList>();
    auto poly = std::make_shared<Polygon>();
    for (auto [x, y] : {std::pair{10.0, 10.0}, {50.0, 10.0}, {34.0, 50.0}, {26.0, 50.0}})
      poly->push_back(nme::Point::make(x, y));
    data().polys->push_back(poly);
    data().polyTypes = std::make_shared<IntList>(IntList{1});
    view->rebuildPolys();
    const std::vector<nme::Point> before = View::vertexValues(*poly);
    const nme::Point to(c.press.x + 3, c.press.y + 2);
    stroke({c.press, to});
    EXPECT_EQ(view->polySelection, std::vector<bool>{true});
    std::vector<nme::Point> expected = before;
    if (c.vertex >= 0) expected[size_t(c.vertex)] = to;
    EXPECT_EQ(xy(View::vertexValues(*(*data().polys)[0])), xy(expected));
    EXPECT_EQ(stepNames(), c.vertex >= 0 ? std::vector<std::string>{"Drag Point"} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace pnd::testing
