// Digitising through the host: points, polygons and their fixed forms, the
// processing rectangle and circle, text points through their dialog,
// segments and brush strokes, heat-map results, rolling, and the overlay of
// a polygon in progress.
#include <cmath>

#include "platform/gm2d/DialogTesting.h"
#include "tests/platform/nme/RenderTestSupport.h"
#include "pnd/Counter.h"
#include "pnd/geom/Segs.h"
#include "pnd/paint/PolyPainter.h"
#include "tests/pnd/view/InputFixture.h"

namespace pnd::testing {
namespace {

namespace dlg = gm2d::testing;
const nme::KeyModifiers kDigitizeShift{.shift = true};

XY pointsOf(const Data& d) {
  XY out;
  if (d.points)
    for (const auto& p : *d.points) out.emplace_back(p->x, p->y);
  return out;
}

TEST_F(InputTest, PointGoesAtThePressPosition) {
  category(0);
  view->setMode("digitize");
  shell.calls.clear();
  host->mouse("mouseDown", 100.5, 200.25);
  host->mouse("mouseMove", 104, 203);  // within the drag threshold
  host->mouse("mouseUp", 104, 203);
  EXPECT_EQ(pointsOf(data()), (XY{{100.5, 200.25}}));
  EXPECT_EQ(steps(), std::vector<std::string>{"Add Point"});
  EXPECT_FALSE(view->digiInfo);
  EXPECT_EQ(count("updateStatus"), 1);
  // A drag pans and adds nothing.
  const double x0 = view->trans->x0;
  dragAlong({{300, 300}, {320, 300}, {340, 300}});
  EXPECT_EQ(data().points->size(), 1u);
  EXPECT_DOUBLE_EQ(view->trans->x0, x0 + 40);
}

TEST_F(InputTest, PointCloserThanHalfAMarkerIsRefused) {
  struct Case {
    double x;
    size_t points;
  };
  for (const Case& c : {Case{105.0, 2}, Case{104.99, 1}, Case{95.0, 2}, Case{100.0, 1}}) {
    SCOPED_TRACE(c.x);
    makeInput();
    data().points = std::make_shared<PointList>(PointList{nme::Point::make(100, 100)});
    category(0);
    view->setMode("digitize");
    clickAt(c.x, 100);
    EXPECT_EQ(data().points->size(), c.points);
    EXPECT_EQ(ado().edits.size(), c.points - 1);
  }
}

TEST_F(InputTest, RectangleByCornersFollowsTheClicks) {
  struct Case {
    const char* what;
    nme::Point a, b;
    XY ring;
  };
  const Case cases[] = {
      {"wide, second on the right", {10, 40}, {50, 20}, {{10, 20}, {50, 20}, {50, 40}, {10, 40}}},
      {"wide, second on the left", {50, 20}, {10, 40}, {{50, 40}, {10, 40}, {10, 20}, {50, 20}}},
      {"tall, first on top", {10, 10}, {20, 50}, {{20, 10}, {20, 50}, {10, 50}, {10, 10}}},
      {"tall, first below", {20, 50}, {10, 10}, {{10, 50}, {10, 10}, {20, 10}, {20, 50}}},
      {"square counts as not wider", {10, 10}, {30, 30}, {{30, 10}, {30, 30}, {10, 30}, {10, 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeInput();
    category(6);
    view->setMode("digitize");
    clickAt(c.a.x, c.a.y);
    EXPECT_TRUE(ado().edits.empty());
    clickAt(c.b.x, c.b.y);
    ASSERT_TRUE(data().polys && data().polys->size() == 1);
    EXPECT_EQ(xy(*data().polys->at(0)), c.ring);
    EXPECT_EQ(data().polyType(0), 6);
    EXPECT_EQ(steps(), std::vector<std::string>{"Add Polygon"});
    EXPECT_FALSE(view->digiPoints);
    EXPECT_FALSE(view->digiCursor);
  }
}

// In a mirrored view (image y up from the bottom edge, 600 high here) the
// clicks are mirrored before the corners are taken, so the ring's first
// vertex follows the mirrored clicks; the other forms keep click order.
TEST_F(InputTest, MirroredViewTakesTheFormsFromTheMirroredClicks) {
  struct Case {
    const char* what;
    int category;
    Points clicks;
    XY stored;
  };
  const Case cases[] = {
      {"wide rectangle", 6, {{10, 40}, {50, 20}}, {{10, 560}, {50, 560}, {50, 580}, {10, 580}}},
      {"tall rectangle", 6, {{10, 10}, {20, 50}}, {{10, 590}, {10, 550}, {20, 550}, {20, 590}}},
      {"line segment", 8, {{10, 10}, {20, 50}}, {{10, 590}, {20, 550}}},
  };
  View::invertY = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeInput();
    category(c.category);
    view->setMode("digitize");
    for (const nme::Point& p : c.clicks) clickAt(p.x, p.y);
    ASSERT_TRUE(data().polys && data().polys->size() == 1);
    EXPECT_EQ(xy(*data().polys->at(0)), c.stored);
  }
  View::invertY = false;
}

TEST_F(InputTest, FixedFormsCompleteAtTheirLastClick) {
  struct Case {
    int category;
    int clicks;  // the click that completes the form
  };
  for (const Case& c : {Case{5, 4}, Case{7, 4}, Case{8, 2}}) {
    SCOPED_TRACE(c.category);
    makeInput();
    category(c.category);
    view->setMode("digitize");
    const Points corners{{100, 100}, {200, 110}, {210, 200}, {90, 190}};
    for (int i = 0; i < c.clicks; ++i) {
      EXPECT_TRUE(ado().edits.empty());
      // A drag between clicks pans and adds no vertex.
      if (i == 1) dragAlong({{600, 500}, {620, 500}, {600, 500}});
      clickAt(corners[size_t(i)].x, corners[size_t(i)].y);
    }
    ASSERT_EQ(steps(), std::vector<std::string>{"Add Polygon"});
    EXPECT_EQ(xy(*data().polys->at(0)), xy(Points(corners.begin(), corners.begin() + c.clicks)));
    EXPECT_EQ(data().polyType(0), c.category);
  }
}

TEST_F(InputTest, OpenPolygonNeverClosesByProximity) {
  category(1);
  view->setMode("digitize");
  for (const nme::Point& p : Points{{100, 100}, {200, 100}, {200, 200}, {100, 100}, {101, 100}}) clickAt(p.x, p.y);
  ASSERT_TRUE(view->digiPoints);
  EXPECT_EQ(view->digiPoints->size(), 5u);
  EXPECT_TRUE(ado().edits.empty());
  // The category in force at each press decides the branch: a point
  // category now adds a point, and the polygon stays in progress.
  category(0);
  clickAt(400, 400);
  EXPECT_EQ(steps(), std::vector<std::string>{"Add Point"});
  EXPECT_EQ(view->digiPoints->size(), 5u);
}

TEST_F(InputTest, DraggedProcessingRectangle) {
  view->setMode("digitizeRect");
  dragAlong({{300, 250}, {250, 200}, {100, 100}});
  ASSERT_TRUE(session->get_processRect());
  const nme::Rectangle r = *session->get_processRect();
  EXPECT_EQ(std::vector<double>({r.x, r.y, r.width, r.height}), (std::vector<double>{100, 100, 200, 150}));
  EXPECT_EQ(steps(), std::vector<std::string>{"Set processing rect"});
  EXPECT_EQ(view->mouseMode, MouseMode{MouseMode::mmDigitizeRect});
  // A click without a drag is no area: nothing is stored.
  host->mouse("mouseMove", 500, 400);
  clickAt(500, 400);
  EXPECT_EQ(steps().size(), 1u);
  EXPECT_DOUBLE_EQ(session->get_processRect()->width, 200);
}

TEST_F(InputTest, SelectTrayRunsItsActionOnceAfterTheRectangle) {
  int runs = 0;
  view->selectTray([&] {
    ++runs;
    shell.calls.push_back("andRun");
  });
  EXPECT_EQ(view->mouseMode, MouseMode{MouseMode::mmDigitizeRect});
  shell.calls.clear();
  dragAlong({{100, 100}, {150, 150}, {200, 180}});
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(view->mouseMode, MouseMode{MouseMode::mmDigitize});
  ASSERT_GE(shell.calls.size(), 2u);
  EXPECT_EQ(shell.calls.back(), "andRun");
  EXPECT_EQ(shell.calls[shell.calls.size() - 2], "updateStatus");
  EXPECT_FALSE(view->andRunFunc);
  view->setMode("digitizeRect");
  dragAlong({{300, 300}, {350, 350}, {400, 380}});
  EXPECT_EQ(runs, 1);
  // Without an action the mode stays.
  view->selectTray(nullptr);
  dragAlong({{100, 100}, {150, 150}, {210, 190}});
  EXPECT_EQ(view->mouseMode, MouseMode{MouseMode::mmDigitizeRect});
  EXPECT_EQ(steps().size(), 3u);
}

TEST_F(InputTest, ProcessingCircleFromReleaseToPress) {
  view->setMode("digitizeCircle");
  dragAlong({{100, 120}, {150, 120}, {200, 140}});
  ASSERT_TRUE(session->get_processCircle());
  const Circle c = *session->get_processCircle();
  EXPECT_EQ(std::vector<double>({c.x0, c.y0, c.x1, c.y1}), (std::vector<double>{200, 140, 100, 120}));
  EXPECT_EQ(steps(), std::vector<std::string>{"Set processing circle"});
  EXPECT_FALSE(view->digiInfo);
  // A release at the press point stores nothing; the circle stays.
  host->mouse("mouseMove", 400, 300);
  clickAt(400, 300);
  EXPECT_EQ(steps().size(), 1u);
  EXPECT_DOUBLE_EQ(session->get_processCircle()->x0, 200);
}

// The wheel moves the image under a still pointer: a click there after
// zooming, without a move, is still a click at the press point, and spans
// no rectangle and no circle.  The stored ones stay.
TEST_F(InputTest, ClickAfterZoomingStoresNoProcessingArea) {
  struct Case {
    const char* mode;
    double x, y;
    std::vector<int> wheel;
  };
  const Case cases[] = {
      {"digitizeRect", 333, 217, {1}},        {"digitizeRect", 571, 389, {1, 1, 1}},
      {"digitizeRect", 123, 457, {-1, 1, 1}}, {"digitizeCircle", 333, 217, {1}},
      {"digitizeCircle", 571, 389, {1, 1, 1}}, {"digitizeCircle", 123, 457, {-1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " at " + std::to_string(c.x) + ", " + std::to_string(c.y));
    makeInput();
    view->setMode(c.mode);
    dragAlong({{100, 100}, {150, 150}, {300, 200}});
    ASSERT_EQ(steps().size(), 1u);
    host->mouse("mouseMove", c.x, c.y);
    for (int d : c.wheel) host->wheel(c.x, c.y, d);
    clickAt(c.x, c.y);
    EXPECT_EQ(steps().size(), 1u) << "the click stored " << steps().back();
    ASSERT_TRUE(host->step());
    if (std::string(c.mode) == "digitizeRect") {
      ASSERT_TRUE(session->get_processRect());
      EXPECT_DOUBLE_EQ(session->get_processRect()->width, 200);
    } else {
      ASSERT_TRUE(session->get_processCircle());
      EXPECT_DOUBLE_EQ(session->get_processCircle()->x1, 100);
    }
  }
}

// A refit (another photograph opened, the window resized) moves the image
// under a still pointer too: the hover before it is no corner of the next
// click's rectangle or circle.
TEST_F(InputTest, ClickAfterARefitStoresNoProcessingArea) {
  struct Case {
    const char* mode;
    const char* refit;
  };
  const Case cases[] = {{"digitizeRect", "photo"},
                        {"digitizeRect", "resize"},
                        {"digitizeCircle", "photo"},
                        {"digitizeCircle", "resize"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " after " + c.refit);
    makeInput();
    view->setMode(c.mode);
    host->mouse("mouseMove", 200, 150);
    if (std::string(c.refit) == "photo") {
      session = std::make_shared<Project>(nullptr, nme::BitmapData::create(400, 300, false, kImageGrey));
      view->setProject(session);
    } else {
      view->setSize(400, 300);
    }
    clickAt(200, 150);
    EXPECT_TRUE(steps().empty()) << "the click stored " << steps().front();
    EXPECT_FALSE(session->get_processRect());
    EXPECT_FALSE(session->get_processCircle());
  }
}

// A refit while a processing rectangle or circle is being dragged (the
// window resized with the button held): the band runs on to the image point
// now under the pointer, and a release without another move stores the area
// from the press to there.
TEST_F(InputTest, AnAreaDraggedAcrossARefitEndsUnderThePointer) {
  for (const char* mode : {"digitizeRect", "digitizeCircle"}) {
    SCOPED_TRACE(mode);
    makeInput();
    view->setMode(mode);
    host->mouse("mouseDown", 100, 100);
    host->mouse("mouseMove", 200, 150);
    host->mouse("mouseMove", 300, 200);
    view->setSize(400, 300);  // zoom 0.5: stage (300, 200) is image (600, 400)
    ASSERT_TRUE(view->digiCursor);
    EXPECT_EQ(std::make_pair(view->digiCursor->x, view->digiCursor->y), std::make_pair(600.0, 400.0));
    host->mouse("mouseUp", 300, 200);
    ASSERT_EQ(steps().size(), 1u);
    if (std::string(mode) == "digitizeRect") {
      ASSERT_TRUE(session->get_processRect());
      EXPECT_EQ(*session->get_processRect(), nme::Rectangle(100, 100, 500, 300));
    } else {
      const CircleRef circle = session->get_processCircle();
      ASSERT_TRUE(circle);
      EXPECT_EQ(std::make_tuple(circle->x0, circle->y0, circle->x1, circle->y1),
                std::make_tuple(600.0, 400.0, 100.0, 100.0));
    }
  }
}

// While the button is held the rectangle layer shows the circle whose
// diameter runs from the press point to the pointer, with a handle on each
// end; the stored circle gives way to it.
TEST_F(InputTest, ProcessingCircleIsDrawnWhileItIsDragged) {
  data().set_mainCircle(std::make_shared<Circle>(600, 400, 700, 400));
  view->setMode("digitizeCircle");
  auto circles = [&] {
    std::vector<std::tuple<double, double, double>> out;
    for (const auto& c : view->rectDisplay->graphics.commands())
      if (const auto* d = std::get_if<nme::gfx::DrawCircle>(&c)) out.emplace_back(d->x, d->y, d->radius);
    return out;
  };
  const std::vector<std::tuple<double, double, double>> stored = {
      {650, 400, 50}, {650, 400, 50}, {600, 400, 5}, {700, 400, 5}};
  EXPECT_EQ(circles(), stored);
  host->mouse("mouseDown", 100, 120);
  host->mouse("mouseMove", 150, 120);
  host->mouse("mouseMove", 300, 120);
  // Outline (green border, white line), then the handles at the pointer
  // and at the press point, half a marker across.
  EXPECT_EQ(circles(), (std::vector<std::tuple<double, double, double>>{
                           {200, 120, 100}, {200, 120, 100}, {300, 120, 5}, {100, 120, 5}}));
  ASSERT_TRUE(host->step());
  auto green = [&](int x, int y) { return (framePixel(x, y) >> 8 & 0xFF) == 0xFF; };
  EXPECT_TRUE(green(200, 20));   // the top of the dragged circle
  EXPECT_TRUE(green(200, 220));  // and its bottom
  EXPECT_FALSE(green(650, 350)) << "the stored circle is not drawn";
  EXPECT_TRUE(ado().edits.empty());
  host->mouse("mouseUp", 300, 120);
  EXPECT_EQ(steps(), std::vector<std::string>{"Set processing circle"});
}

TEST_F(InputTest, TextDialogAddsTypedTextAndKeepsTheKeys) {
  View::depthData.setField("textVal", "1");
  category(3);
  view->setMode("digitizeText");
  clickAt(120, 130);
  EXPECT_EQ(dlg::currentTitle(), "Create Point");
  EXPECT_EQ(dlg::currentRows(), std::vector<std::string>{"Text"});
  EXPECT_EQ(dlg::getField("textVal", settings::Value("")).asString(), "1");
  // Keys typed into the focused field stay there.
  const MouseMode mode = view->mouseMode;
  for (int key : {32, 8, 13, 86}) {
    host->key(key, true);
    host->key(key, false);
  }
  host->text("V ");
  EXPECT_TRUE(view->keys.empty());
  EXPECT_EQ(view->mouseMode, mode);
  EXPECT_TRUE(ado().edits.empty());
  EXPECT_EQ(dlg::currentTitle(), "Create Point");
  // The dialog is modal: a press outside it never reaches the view.
  view->downTrans.reset();
  clickAt(700, 550);
  EXPECT_FALSE(view->downTrans);
  ASSERT_TRUE(dlg::setField("textVal", settings::Value("1250.5")));
  ASSERT_TRUE(dlg::press("Ok"));
  EXPECT_EQ(dlg::currentTitle(), "");
  ASSERT_EQ(steps(), std::vector<std::string>{"Add Text"});
  const TextPoint& t = *data().textPoints->at(0);
  EXPECT_EQ(std::make_tuple(t.x, t.y, t.text.value_or(""), t.type), std::make_tuple(120.0, 130.0, "1250.5", 3));
  // The confirmed text is the next default, also for a depth label.
  category(4);
  clickAt(300, 300);
  EXPECT_EQ(dlg::currentRows(), std::vector<std::string>{"Depth"});
  EXPECT_EQ(dlg::getField("textVal", settings::Value("")).asString(), "1250.5");
  ASSERT_TRUE(dlg::press("Ok"));
  EXPECT_EQ(data().textPoints->at(1)->type, 4);
  // Another category, or a drag, opens nothing.
  category(1);
  clickAt(200, 200);
  category(3);
  dragAlong({{200, 200}, {230, 200}, {260, 200}});
  EXPECT_EQ(dlg::currentTitle(), "");
  EXPECT_EQ(data().textPoints->size(), 2u);
  // Escape closes the dialog: nothing is added and the view hears nothing.
  clickAt(400, 400);
  ASSERT_EQ(dlg::currentTitle(), "Create Point");
  host->key(27, true);
  host->key(27, false);
  EXPECT_EQ(dlg::currentTitle(), "");
  EXPECT_TRUE(view->keys.empty());
  EXPECT_EQ(data().textPoints->size(), 2u);
  View::depthData.setField("textVal", "1");
}

TEST_F(InputTest, TextDialogAddsOnlyToTheImageItOpenedOn) {
  category(3);
  view->setMode("digitizeText");
  clickAt(120, 130);
  auto first = session;
  auto second = imageSession();
  view->setProject(second);
  ASSERT_TRUE(dlg::press("Ok"));
  EXPECT_FALSE(first->data->textPoints && !first->data->textPoints->empty());
  EXPECT_FALSE(second->data->textPoints && !second->data->textPoints->empty());
  EXPECT_TRUE(first->ado->edits.empty());
  EXPECT_TRUE(second->ado->edits.empty());
}

// Square segments of side 20 at the given corners, in list order.
std::shared_ptr<Segs> squareSegs(const Points& corners) {
  auto segs = std::make_shared<Segs>();
  segs->width = 800;
  segs->height = 600;
  for (const nme::Point& c : corners) {
    auto seg = std::make_shared<Seg>(int(c.x), int(c.y), int(c.x) + 20, int(c.y) + 20);
    std::fill(seg->mask->data(), seg->mask->data() + seg->mask->size(), uint8_t(255));
    segs->segs.push_back(seg);
  }
  return segs;
}

Points outline(const Seg& seg, const nme::Point& at) {
  auto polys = seg.toPolygons(nme::Point::make(at.x, at.y), 1, 1);
  EXPECT_EQ(polys.size(), 1u);
  return View::vertexValues(polys.at(0));
}

class SegsTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    segs = squareSegs({{100, 100}, {110, 110}});  // A, then B overlapping it
    view->lastSegs = segs;
    view->setMode("segments");
    category(1);
    a = outline(*segs->segs[0], {115, 115});
    b = outline(*segs->segs[1], {115, 115});
  }
  std::shared_ptr<Segs> segs;
  Points a, b;
};

TEST_F(SegsTest, ReleaseTakesTheLastSegmentThatGivesAPolygon) {
  clickAt(115, 115);
  ASSERT_EQ(data().polys->size(), 1u);
  EXPECT_EQ(xy(*data().polys->at(0)), xy(b));
  // B's polygon is there already: A is tried next.
  clickAt(115, 115);
  ASSERT_EQ(data().polys->size(), 2u);
  EXPECT_EQ(xy(*data().polys->at(1)), xy(a));
  EXPECT_EQ(steps(), (std::vector<std::string>{"Add Polygon", "Add Polygon"}));
  // Both are taken: nothing changes.
  clickAt(115, 115);
  EXPECT_EQ(steps().size(), 2u);
}

TEST_F(SegsTest, RejectedSegmentsAreSkippedAndOfferedLast) {
  view->polyRejectMaps = std::map<int, bool>{{segs->segs[1]->id, true}};
  clickAt(115, 115, kDigitizeShift);
  ASSERT_TRUE(view->polyStack);
  ASSERT_EQ(view->polyStack->size(), 2u);
  EXPECT_EQ(xy(view->polyStack->at(0)), xy(a));
  EXPECT_EQ(xy(view->polyStack->at(1)), xy(b));
  EXPECT_EQ(*view->polySegs, (std::vector<int>{segs->segs[0]->id, segs->segs[1]->id}));
  EXPECT_TRUE(ado().edits.empty());
  EXPECT_EQ(view->mouseMode, MouseMode{MouseMode::mmSegs});
  // A release takes the current candidate and withdraws the stack.
  view->polyStackPos = 1;
  clickAt(400, 400);
  EXPECT_FALSE(view->polyStack);
  ASSERT_EQ(data().polys->size(), 1u);
  EXPECT_EQ(xy(*data().polys->at(0)), xy(b));
  EXPECT_EQ(view->polyRejectMaps->count(segs->segs[0]->id), 1u);
  // Without Shift, rejected segments are not tried at all.
  makeInput();
  view->lastSegs = segs;
  view->setMode("segments");
  category(1);
  view->polyRejectMaps = std::map<int, bool>{{segs->segs[1]->id, true}};
  clickAt(115, 115);
  ASSERT_EQ(data().polys->size(), 1u);
  EXPECT_EQ(xy(*data().polys->at(0)), xy(a));
  // A Shift-release where no segment lies offers nothing.
  clickAt(500, 500, kDigitizeShift);
  EXPECT_FALSE(view->polyStack);
}

TEST_F(SegsTest, DragTakesEachNewlyEnteredSegmentOnce) {
  host->mouse("mouseDown", 102, 102);  // A only
  // Within the drag threshold nothing is taken; then B (the later segment
  // where both lie), once however long the pointer stays in it; then A;
  // back in B, whose polygon is there already: no change.
  for (const nme::Point& p : Points{{103, 103}, {104, 104}, {115, 115}, {120, 120}, {125, 125}, {105, 105}, {118, 118}})
    host->mouse("mouseMove", p.x, p.y);
  EXPECT_EQ(steps(), (std::vector<std::string>{"Add Polygon", "Add Polygon"}));
  host->mouse("mouseUp", 118, 118);
  EXPECT_EQ(steps().size(), 2u);
  EXPECT_EQ(xy(*data().polys->at(0)), xy(b));
  EXPECT_EQ(xy(*data().polys->at(1)), xy(a));
  // With candidates shown a drag takes nothing.
  view->setPolyStack(std::vector<Points>{a}, 0, std::vector<int>{1}, std::nullopt);
  host->mouse("mouseDown", 300, 300);
  host->mouse("mouseMove", 115, 115);
  EXPECT_EQ(steps().size(), 2u);
}

TEST_F(InputTest, BrushStrokeBecomesAPolygon) {
  View::showSegs = true;
  makeInput();
  category(2);
  view->setMode("paint");
  dragAlong({{200, 200}, {215, 200}, {230, 205}, {250, 210}});
  ASSERT_EQ(steps(), std::vector<std::string>{"Add Polygon"});
  EXPECT_EQ(data().polyType(0), 2);
  EXPECT_GT(data().polys->at(0)->size(), 4u);
  EXPECT_FALSE(view->polyPainter->onMouseUp());  // the stroke is dropped
  // Without a painter the paint mode does nothing.
  View::showSegs = false;
  makeInput();
  category(2);
  view->setMode("paint");
  dragAlong({{200, 200}, {215, 200}, {230, 205}, {250, 210}});
  EXPECT_TRUE(ado().edits.empty());
}

// The brush is 10 screen pixels at every zoom.  Zoomed far in, a stroke of
// one-pixel moves is a band 20 pixels high on the screen with half an
// octagon at each end, however small it is in the image.
TEST_F(InputTest, BrushStrokeKeepsItsShapeZoomedFarIn) {
  View::showSegs = true;
  makeInput();
  category(2);
  for (int i = 0; i < 25; ++i) host->wheel(400, 300, 1);  // about 260 times
  view->setMode("paint");
  Points path;
  for (int x = 300; x <= 360; ++x) path.push_back({double(x), 300});
  dragAlong(path);
  ASSERT_EQ(steps(), std::vector<std::string>{"Add Polygon"});
  const Polygon& poly = *data().polys->at(0);
  double area = 0, top = INFINITY, bottom = -INFINITY;
  for (size_t i = 0; i < poly.size(); ++i) {
    const nme::Point a = view->trans->projectToGlobal(*poly[i]);
    const nme::Point b = view->trans->projectToGlobal(*poly[(i + 1) % poly.size()]);
    area += a.x * b.y - a.y * b.x;
    top = std::min(top, a.y);
    bottom = std::max(bottom, a.y);
  }
  // 60 pixels of band and a whole regular octagon of radius 10 (283).
  EXPECT_NEAR(std::fabs(area) / 2, 60 * 20 + 200 * std::sqrt(2.0), 0.5);
  EXPECT_NEAR(top, 290, 0.01);
  EXPECT_NEAR(bottom, 310, 0.01);
}

TEST_F(InputTest, ResultsMapThroughTheProcessingRectangle) {
  OutputArray map(64, 32);
  map.data[size_t(20 * 64 + 30)] = 1.0f;  // a peak at x 30, y 20
  const auto islands = Counter::getIslands(map);
  ASSERT_EQ(islands.size(), 1u);
  session->setProcessRect(std::make_shared<nme::Rectangle>(100, 50, 128, 96));
  data().status = Data::StatusUnprocessed;
  view->setResults(map);
  // x scales by 128 / 64, y by 96 / 32.
  EXPECT_EQ(pointsOf(data()), (XY{{islands[0]->x * 2 + 100, islands[0]->y * 3 + 50}}));
  EXPECT_EQ(data().status, Data::StatusUnverified);
  EXPECT_EQ(steps(), (std::vector<std::string>{"Set processing rect", "Import Results"}));
  EXPECT_EQ(ado().undo(), "Import Results");
  EXPECT_EQ(data().status, Data::StatusUnverified);  // not part of the step
  // Without a processing rectangle the points stay in map pixels.
  makeInput();
  view->setResults(map);
  EXPECT_EQ(pointsOf(data()), (XY{{islands[0]->x, islands[0]->y}}));
  // Without an image nothing happens.
  view->setProject(nullptr);
  view->setResults(map);
  EXPECT_EQ(steps(), std::vector<std::string>{"Import Results"});
}

TEST_F(InputTest, RollPolygonRollsTheSelected) {
  setPolys({{{1, 1}, {2, 1}, {2, 2}}, {{5, 5}, {6, 5}, {6, 6}}}, {1, 1});
  view->rollPolygon();
  EXPECT_TRUE(ado().edits.empty());
  view->polySelection = {false, true};
  view->rollPolygon();
  EXPECT_EQ(steps(), std::vector<std::string>{"Roll Polygons"});
  EXPECT_EQ(xy(*data().polys->at(1)), (XY{{6, 5}, {6, 6}, {5, 5}}));
  EXPECT_EQ(xy(*data().polys->at(0)), (XY{{1, 1}, {2, 1}, {2, 2}}));
}

TEST_F(InputTest, RubberBandFollowsThePointer) {
  category(1);
  view->setMode("digitize");
  clickAt(200, 200);
  clickAt(400, 220);
  host->mouse("mouseMove", 300, 400);
  const auto& cmds = view->digiDisplay->graphics.commands();
  ASSERT_EQ(cmds.size(), 6u);
  EXPECT_EQ(std::get<nme::gfx::BeginFill>(cmds[0]), (nme::gfx::BeginFill{0x00ff00, 0.2}));
  const auto& line = std::get<nme::gfx::LineStyle>(cmds[1]);
  EXPECT_DOUBLE_EQ(line.thickness, 0.33 * 5);
  EXPECT_EQ(line.colour, 0x00ff00u);
  EXPECT_EQ(std::get<nme::gfx::MoveTo>(cmds[2]), (nme::gfx::MoveTo{200, 200}));
  EXPECT_EQ(std::get<nme::gfx::LineTo>(cmds[3]), (nme::gfx::LineTo{400, 220}));
  EXPECT_EQ(std::get<nme::gfx::LineTo>(cmds[4]), (nme::gfx::LineTo{300, 400}));
  EXPECT_EQ(std::get<nme::gfx::LineTo>(cmds[5]), (nme::gfx::LineTo{200, 200}));
  // The frame shows the band: the edge to the pointer in the category's
  // colour, the inside tinted, the image untouched outside.
  ASSERT_TRUE(host->step());
  const uint32_t onEdge = framePixel(350, 310), inside = framePixel(300, 260), outside = framePixel(600, 500);
  EXPECT_EQ(outside, kImageGrey);
  EXPECT_GT((onEdge >> 8) & 0xff, 0xc0u);  // green
  EXPECT_LT((onEdge >> 16) & 0xff, 0x40u);
  EXPECT_NE(inside, kImageGrey);
  EXPECT_GT((inside >> 8) & 0xff, (kImageGrey >> 8) & 0xff);
  // The whole overlay as drawn, against the stored frame.
  auto crop = nme::BitmapData::create(240, 240, false, 0);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 240; ++x) crop->setPixel32(x, y, framePixel(180 + x, 180 + y));
  nme::testing::expectMatchesGoldenIn(VIEW_GOLDEN_DIR, *crop, "polygon_rubber_band");
  // The rectangle form for rectangles by corners.
  category(6);
  view->setMode("digitize");
  clickAt(100, 100);
  host->mouse("mouseMove", 50, 160);
  const auto& rect = view->digiDisplay->graphics.commands();
  ASSERT_EQ(rect.size(), 3u);
  EXPECT_EQ(std::get<nme::gfx::DrawRect>(rect[2]), (nme::gfx::DrawRect{50, 100, 50, 60}));
  // A mode change hides the overlay.
  view->setMode("select");
  view->rebuildDigi();
  EXPECT_FALSE(view->digiDisplay->visible);
}

}  // namespace
}  // namespace pnd::testing
