// Mouse modes and pointer dispatch, driven through the host: the mode names
// and what a mode change sets, the press/drag/release dispatch by mode and
// Shift, panning by dragging, and the automatic segments switch.
#include <cmath>

#include "pnd/geom/Segs.h"
#include "tests/pnd/view/InputFixture.h"

namespace pnd::testing {
namespace {

const nme::KeyModifiers kDispatchShift{.shift = true};
const Points kSquare{{100, 100}, {300, 100}, {300, 300}, {100, 300}};
const Points kOther{{500, 100}, {700, 100}, {700, 300}, {500, 300}};

TEST_F(InputTest, ModeNamesSetTheModeCursorAndThreshold) {
  struct Case {
    const char* name;
    MouseMode mode;
    bool cursor;
    double threshold;
  };
  const Case cases[] = {
      {"digitize", {MouseMode::mmDigitize}, false, 10},
      {"digitizeRect", {MouseMode::mmDigitizeRect}, false, 10},
      {"digitizeCircle", {MouseMode::mmDigitizeCircle}, false, 10},
      {"digitizeText", {MouseMode::mmDigitizeText}, false, 10},
      {"eraser", {MouseMode::mmErase, true}, true, 0},
      {"segments", {MouseMode::mmSegs}, false, 10},
      {"paint", {MouseMode::mmPaint}, true, 10},
      {"selectDel", {MouseMode::mmSelectDelPoint}, false, 10},
      {"select", {MouseMode::mmSelect}, false, 10},
      {"Digitize", {MouseMode::mmSelect}, false, 10},  // compared exactly
      {"", {MouseMode::mmSelect}, false, 10},
  };
  View::minDragScale = 1.5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    category(1);
    view->setMode("digitize");
    clickAt(50, 50);  // a polygon in progress
    ASSERT_TRUE(view->digiPoints);
    view->keyDownMode = MouseMode{MouseMode::mmSelect};
    shell.calls.clear();
    view->setMode(c.name);
    EXPECT_EQ(view->mouseMode, c.mode);
    EXPECT_EQ(view->cursorGfx->visible, c.cursor);
    EXPECT_DOUBLE_EQ(view->mouse->minDragDistance, c.threshold * 1.5);
    EXPECT_FALSE(view->digiPoints);
    EXPECT_FALSE(view->digiInfo);
    EXPECT_FALSE(view->keyDownMode);
    EXPECT_EQ(shell.calls, std::vector<std::string>{"updateStatus"});
  }
  View::minDragScale = 1.0;
  // The same mode again abandons the polygon in progress too.
  view->setMode("digitize");
  clickAt(50, 50);
  view->set_mouseMode({MouseMode::mmDigitize});
  EXPECT_FALSE(view->digiPoints);
}

const nme::gfx::DrawCircle* circleOf(const nme::Graphics& g) {
  for (const auto& c : g.commands())
    if (const auto* d = std::get_if<nme::gfx::DrawCircle>(&c)) return d;
  return nullptr;
}

TEST_F(InputTest, EraserCursorsAndPaintOctagon) {
  view->setMode("eraser");
  const auto* big = circleOf(view->cursorGfx->graphics);
  ASSERT_NE(big, nullptr);
  EXPECT_DOUBLE_EQ(big->radius, 40);  // markerSize 10 times bigSize 4
  EXPECT_EQ(big->x, 0);
  view->set_mouseMode({MouseMode::mmErase, false});
  EXPECT_DOUBLE_EQ(circleOf(view->cursorGfx->graphics)->radius, 10);
  EXPECT_EQ(view->mouse->minDragDistance, 0);

  view->setMode("paint");
  const auto& cmds = view->cursorGfx->graphics.commands();
  ASSERT_EQ(cmds.size(), 11u);
  const auto& fill = std::get<nme::gfx::BeginFill>(cmds[0]);
  EXPECT_EQ(fill.colour, 0x00FFFFu);
  EXPECT_DOUBLE_EQ(fill.alpha, 0.25);
  const auto& line = std::get<nme::gfx::LineStyle>(cmds[1]);
  EXPECT_EQ(line.thickness, 0);
  EXPECT_EQ(line.colour, 0x00FFFFu);
  const auto& start = std::get<nme::gfx::MoveTo>(cmds[2]);
  EXPECT_EQ(start.x, 10);
  EXPECT_EQ(start.y, 0);
  // Every vertex lies 10 pixels from the centre, 45 degrees apart, and the
  // outline closes where it began.
  for (int i = 0; i < 8; ++i) {
    const auto& to = std::get<nme::gfx::LineTo>(cmds[size_t(3 + i)]);
    const double angle = (i + 1) * M_PI / 4;
    EXPECT_NEAR(to.x, 10 * std::cos(angle), 1e-9) << i;
    EXPECT_NEAR(to.y, 10 * std::sin(angle), 1e-9) << i;
  }
}

TEST_F(InputTest, ClickOnPolygonBodySelectsItAlone) {
  setPolys({kSquare, kOther}, {1, 1});
  view->polySelection = {true};
  view->textSelection = {true};
  host->mouse("mouseDown", 600, 200);  // the body of polygon 1, far from its vertices
  EXPECT_TRUE(view->polySelection.empty());
  EXPECT_TRUE(view->textSelection.empty());
  host->mouse("mouseUp", 600, 200);
  EXPECT_EQ(view->polySelection, (std::vector<bool>{false, true}));
  EXPECT_EQ(view->mouse->minDragDistance, 10);
  EXPECT_TRUE(ado().edits.empty());
  // A press on the empty image clears it again.
  clickAt(400, 500);
  EXPECT_TRUE(view->polySelection.empty());
}

TEST_F(InputTest, VertexDragIsOneStepFromTheFirstPixel) {
  setPolys({kSquare}, {1});
  host->mouse("mouseDown", 298, 297);  // inside, near vertex 2 (300, 300)
  EXPECT_EQ(view->polySelection, std::vector<bool>{true});
  EXPECT_EQ(view->dragPolyId, 0);
  EXPECT_EQ(view->dragPointId, 2);
  EXPECT_EQ(view->mouse->minDragDistance, 0);
  host->mouse("mouseMove", 303, 298);
  EXPECT_EQ(data().polys->at(0)->at(2)->x, 303);
  EXPECT_EQ(data().polys->at(0)->at(2)->y, 298);
  host->mouse("mouseMove", 350, 320);
  host->mouse("mouseUp", 360, 330);
  EXPECT_EQ(xy(*data().polys->at(0)), (XY{{100, 100}, {300, 100}, {350, 320}, {100, 300}}));
  EXPECT_EQ(steps(), std::vector<std::string>{"Drag Point"});
  EXPECT_EQ(view->dragPolyId, -1);
  EXPECT_EQ(view->mouse->minDragDistance, 10);
  EXPECT_EQ(ado().undo(), "Drag Point");
  EXPECT_EQ(xy(*data().polys->at(0)), xy(kSquare));

  // Press and release on a vertex without movement: no change, selected alone.
  view->polySelection = {false, false, true};
  clickAt(102, 101);
  EXPECT_EQ(xy(*data().polys->at(0)), xy(kSquare));
  EXPECT_EQ(ado().edits.size(), 0u);
  EXPECT_EQ(view->polySelection, std::vector<bool>{true});
}

// The Delete command while the button holds a vertex or a text point: the
// drag ends with what it moved so far, and later moves change nothing.
TEST_F(InputTest, DragEndsWhenItsLabelIsDeletedUnderIt) {
  setPolys({kSquare, kOther}, {1, 1});
  host->mouse("mouseDown", 298, 297);
  host->mouse("mouseMove", 305, 305);
  session->deletePolys({0});
  host->mouse("mouseMove", 320, 320);
  host->mouse("mouseMove", 330, 330);
  host->mouse("mouseUp", 330, 330);
  EXPECT_EQ(steps(), (std::vector<std::string>{"Drag Point", "Delete Polygons"}));
  ASSERT_EQ(data().polys->size(), 1u);
  EXPECT_EQ(xy(*data().polys->at(0)), xy(kOther));
  EXPECT_EQ(ado().undo(), "Delete Polygons");
  EXPECT_EQ(data().polys->at(0)->at(2)->x, 305);

  data().textPoints = std::make_shared<TextPointList>(
      TextPointList{TextPoint::make(200, 200, "12", 3), TextPoint::make(600, 500, "13", 3)});
  view->rebuildTextPoints();
  host->mouse("mouseDown", 201, 201);
  host->mouse("mouseMove", 210, 210);
  session->deleteText({0});
  host->mouse("mouseMove", 220, 220);
  host->mouse("mouseUp", 220, 220);
  ASSERT_EQ(data().textPoints->size(), 1u);
  EXPECT_EQ(data().textPoints->at(0)->x, 600);  // the text that took index 0 stays
  EXPECT_EQ(view->dragTextId, -1);
}

// Roll Polygon while the button holds a vertex ("R" with the other hand):
// the drag goes on with the vertex it took, now one place earlier in the
// list, not with the vertex that took its index.  Every step undoes.
TEST_F(InputTest, DragFollowsItsVertexAcrossARoll) {
  setPolys({kSquare, kOther}, {1, 1});
  host->mouse("mouseDown", 298, 297);
  host->mouse("mouseMove", 305, 305);
  view->rollPolygon();
  host->mouse("mouseMove", 320, 320);
  host->mouse("mouseMove", 330, 325);
  view->rollPolygon();
  host->mouse("mouseMove", 340, 335);
  host->mouse("mouseUp", 340, 335);
  EXPECT_EQ(xy(*data().polys->at(0)), (XY{{340, 335}, {100, 300}, {100, 100}, {300, 100}}));
  EXPECT_EQ(xy(*data().polys->at(1)), xy(kOther));
  EXPECT_EQ(steps(), (std::vector<std::string>{"Drag Point", "Roll Polygons", "Drag Point", "Roll Polygons",
                                               "Drag Point"}));
  while (ado().undo()) {
  }
  EXPECT_EQ(xy(*data().polys->at(0)), xy(kSquare));
  // Undo while the button holds the vertex puts it back, and the drag goes
  // on moving it from the pointer.
  host->mouse("mouseDown", 298, 297);
  host->mouse("mouseMove", 305, 305);
  ado().undo();
  EXPECT_EQ(xy(*data().polys->at(0)), xy(kSquare));
  host->mouse("mouseMove", 310, 312);
  host->mouse("mouseUp", 310, 312);
  EXPECT_EQ(xy(*data().polys->at(0)), (XY{{100, 100}, {300, 100}, {310, 312}, {100, 300}}));
}

// Another image bound while the button is held (a key opened the next
// photograph): the rest of the press, a pan or a vertex drag begun on the
// first image, neither moves the new image nor edits it, and the next click
// on it is a click again (the vertex drag's zero threshold is gone).
TEST_F(InputTest, APressEndsWhenAnotherImageIsBound) {
  struct Case {
    const char* what;
    nme::Point press;
  };
  for (const Case& c : {Case{"a pan", {600, 500}}, Case{"a vertex drag", {298, 297}}}) {
    SCOPED_TRACE(c.what);
    makeInput();
    setPolys({kSquare}, {1});
    host->mouse("mouseDown", c.press.x, c.press.y);
    host->mouse("mouseMove", c.press.x + 20, c.press.y + 20);
    session = imageSession();
    storePolys(data(), {kSquare}, {1});
    view->setProject(session);
    const double x0 = view->trans->x0, y0 = view->trans->y0;
    host->mouse("mouseMove", c.press.x + 60, c.press.y + 40);
    host->mouse("mouseUp", c.press.x + 60, c.press.y + 40);
    EXPECT_EQ(view->trans->x0, x0);
    EXPECT_EQ(view->trans->y0, y0);
    EXPECT_EQ(xy(*data().polys->at(0)), xy(kSquare));
    EXPECT_FALSE(session->isEdited());
    // A click on the polygon's body with a few pixels of jitter selects it.
    host->mouse("mouseDown", 200, 200);
    host->mouse("mouseMove", 203, 202);
    host->mouse("mouseUp", 203, 202);
    EXPECT_EQ(view->polySelection, std::vector<bool>{true});
  }
}

TEST_F(InputTest, SelectDelPointDeletesTheVertexUnderThePress) {
  setPolys({kSquare}, {1});
  view->setMode("selectDel");
  clickAt(299, 101);
  EXPECT_EQ(xy(*data().polys->at(0)), (XY{{100, 100}, {300, 300}, {100, 300}}));
  // A drag in this mode pans.
  const double x0 = view->trans->x0;
  dragAlong({{600, 500}, {620, 500}, {640, 500}});
  EXPECT_DOUBLE_EQ(view->trans->x0, x0 + 40);
}

// A quad drawn by four clicks loses a vertex to a click; undoing both and
// redoing both gives the three-cornered outline again, twice over.
TEST_F(InputTest, AVertexDeletedFromADrawnQuadStaysDeletedThroughUndoAndRedo) {
  category(5);
  view->setMode("digitize");
  for (const nme::Point& p : Points{{100, 100}, {300, 100}, {300, 300}, {100, 300}}) clickAt(p.x, p.y);
  view->rebuildPolys();  // the shell's refresh after the step
  view->setMode("selectDel");
  clickAt(299, 101);
  ASSERT_EQ(steps(), (std::vector<std::string>{"Add Polygon", "Delete Point"}));
  const XY three{{100, 100}, {300, 300}, {100, 300}};
  ASSERT_EQ(xy(*data().polys->at(0)), three);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ado().undo();
    EXPECT_EQ(xy(*data().polys->at(0)), (XY{{100, 100}, {300, 100}, {300, 300}, {100, 300}}));
    ado().undo();
    EXPECT_TRUE(data().polys->empty());
    ado().redo();
    ado().redo();
    EXPECT_EQ(xy(*data().polys->at(0)), three);
  }
}

TEST_F(InputTest, ShiftReleaseSelectsInEveryModeButSegments) {
  const char* modes[] = {"digitize", "digitizeRect", "digitizeCircle", "digitizeText", "eraser", "paint", "select"};
  for (const char* mode : modes) {
    SCOPED_TRACE(mode);
    makeInput();
    setPolys({kSquare, kOther}, {1, 1});
    category(0);  // points: a plain click would add one
    view->setMode(mode);
    clickAt(600, 200, kDispatchShift);
    EXPECT_EQ(view->polySelection, (std::vector<bool>{false, true}));
    EXPECT_TRUE(ado().edits.empty());
    EXPECT_TRUE(view->erases.empty());
  }
  makeInput();
  setPolys({kSquare, kOther}, {1, 1});
  view->setMode("segments");
  clickAt(600, 200, kDispatchShift);
  EXPECT_TRUE(view->polySelection.empty());
}

// A processing rectangle or circle dragged with Shift held is not stored
// (the release selects): its rubber band goes with the release instead of
// staying on screen as if it were the image's area, and later redraws show
// the stored area, not a band from the old press to the pointer.
TEST_F(InputTest, AShiftDraggedAreaLeavesNoRubberBand) {
  for (const char* mode : {"digitizeRect", "digitizeCircle"}) {
    SCOPED_TRACE(mode);
    makeInput();
    view->setMode(mode);
    host->step();
    const uint32_t bare = framePixel(500, 300);
    dragAlong({{300, 300}, {400, 300}, {500, 300}}, kDispatchShift);
    EXPECT_FALSE(session->get_processRect());
    EXPECT_FALSE(session->get_processCircle());
    EXPECT_TRUE(view->rectDisplay->graphics.empty());
    host->step();
    EXPECT_EQ(framePixel(500, 300), bare);
    host->mouse("mouseMove", 600, 400);
    host->wheel(600, 400, 1);
    EXPECT_TRUE(view->rectDisplay->graphics.empty());
  }
}

TEST_F(InputTest, ShiftDragPansInEraseAndPaintSegmentsNeverPan) {
  struct Case {
    const char* mode;
    nme::KeyModifiers mods;
    double pan;
    size_t erases;
  };
  View::showSegs = true;
  const Case cases[] = {
      {"eraser", kDispatchShift, 30, 0}, {"eraser", {}, 0, 4},  // 3 moves and the release
      {"paint", kDispatchShift, 30, 0},  {"segments", kDispatchShift, 0, 0},
      {"segments", {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + std::string(c.mods.shift ? " shift" : ""));
    makeInput();
    view->setMode(c.mode);
    const double x0 = view->trans->x0;
    dragAlong({{400, 300}, {410, 300}, {420, 300}, {430, 300}}, c.mods);
    EXPECT_DOUBLE_EQ(view->trans->x0, x0 + c.pan);
    EXPECT_EQ(view->erases.size(), c.erases);
  }
  // The erase sizes: bigSize while moving, and the release finishes.
  EXPECT_TRUE(ado().edits.empty());
  makeInput();
  view->setMode("eraser");
  dragAlong({{400, 300}, {401, 300}});
  EXPECT_EQ(view->erases, (std::vector<std::tuple<double, bool>>{{4, false}, {4, true}}));
}

// A Shift-drag pans with the eraser and its release selects; the eraser
// still acts from the first move of the next stroke, with either eraser.
TEST_F(InputTest, EraserErasesFromTheFirstMoveAfterAShiftPan) {
  struct Case {
    const char* how;
    double size;
  };
  for (const Case& c : {Case{"eraser", 4}, Case{"space", 1}}) {
    SCOPED_TRACE(c.how);
    makeInput();
    view->setMode(std::string(c.how) == "eraser" ? "eraser" : "select");
    if (std::string(c.how) == "space") view->pushKeyMode({MouseMode::mmErase, false});  // Space held
    dragAlong({{400, 300}, {420, 300}, {440, 300}}, kDispatchShift);
    ASSERT_TRUE(view->erases.empty());
    host->mouse("mouseDown", 300, 200);
    host->mouse("mouseMove", 302, 200);
    EXPECT_EQ(view->erases, (std::vector<std::tuple<double, bool>>{{c.size, false}}));
    host->mouse("mouseUp", 302, 200);
  }
}

TEST_F(InputTest, TextPointDragIsOneStep) {
  data().textPoints = std::make_shared<TextPointList>(TextPointList{TextPoint::make(200, 200, "12", 3)});
  view->rebuildTextPoints();
  host->mouse("mouseDown", 201, 201);
  EXPECT_EQ(view->textSelection, std::vector<bool>{true});
  EXPECT_EQ(view->dragTextId, 0);
  host->mouse("mouseMove", 202, 201);
  host->mouse("mouseMove", 250, 260);
  host->mouse("mouseUp", 250, 260);
  EXPECT_EQ(data().textPoints->at(0)->x, 250);
  EXPECT_EQ(data().textPoints->at(0)->y, 260);
  EXPECT_EQ(steps(), std::vector<std::string>{"Drag Text"});
  EXPECT_EQ(ado().undo(), "Drag Text");
  EXPECT_EQ(data().textPoints->at(0)->x, 200);
}

TEST_F(InputTest, DragPanKeepsTheGrabbedPointUnderThePointer) {
  setPolys({kSquare}, {1});
  data().points = std::make_shared<PointList>(PointList{nme::Point::make(50, 60)});
  data().textPoints = std::make_shared<TextPointList>(TextPointList{TextPoint::make(600, 500, "7", 3)});
  view->rebuild();
  view->redraws.clear();
  auto commandsOf = [&] {
    std::vector<std::vector<nme::GraphicsCommand>> all;
    for (int i = 0; i < view->trans->numChildren(); ++i)
      if (auto* s = dynamic_cast<nme::Sprite*>(view->trans->getChildAt(i).get())) all.push_back(s->graphics.commands());
    return all;
  };
  const auto before = commandsOf();
  host->mouse("mouseDown", 400, 300);  // on the marked pixel
  ASSERT_TRUE(host->step());
  const nme::Point moves[] = {{420, 310}, {455, 333}, {380, 270}};
  for (const nme::Point& m : moves) {
    SCOPED_TRACE(m.x);
    const int frames = host->frameCount();
    host->mouse("mouseMove", m.x, m.y);
    ASSERT_TRUE(host->step());
    EXPECT_FALSE(host->step());
    EXPECT_EQ(host->frameCount(), frames + 1);
    EXPECT_EQ(framePixel(int(m.x), int(m.y)), kMarked);
    EXPECT_EQ(framePixel(int(m.x) + 1, int(m.y)), kImageGrey);
  }
  host->mouse("mouseUp", 380, 270);
  EXPECT_EQ(commandsOf(), before);
  EXPECT_TRUE(view->redraws.empty());
  EXPECT_TRUE(ado().edits.empty());
}

TEST_F(InputTest, ShiftPressWithMasksSwitchesToSegments) {
  struct Case {
    const char* what;
    bool masks;
    int category;
    const char* mode;
    bool switches;
  };
  const Case cases[] = {
      {"polygon category", true, 1, "digitize", true},
      {"from select", true, 2, "select", true},
      {"already segments", true, 1, "segments", false},
      {"no masks", false, 1, "digitize", false},
      {"point category", true, 0, "digitize", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeInput();
    view->setMode(c.mode);
    if (c.masks) view->lastSegs = std::make_shared<Segs>();
    category(c.category);
    shell.calls.clear();
    testsupport::TraceCapture trace;
    host->mouse("mouseDown", 400, 300, kDispatchShift);
    EXPECT_EQ(count("setMode segments"), c.switches ? 1 : 0);
    const auto lines = trace.messages();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Auto segs mode"), c.switches ? 1 : 0);
    if (c.switches) { EXPECT_EQ(view->mouseMode, MouseMode{MouseMode::mmSegs}); }
    host->mouse("mouseUp", 400, 300, kDispatchShift);
  }
  // Without a current category nothing switches, and the press has no category.
  makeInput();
  view->setMode("digitize");
  view->lastSegs = std::make_shared<Segs>();
  shell.labelInfo = nullptr;
  host->mouse("mouseDown", 400, 300, kDispatchShift);
  EXPECT_EQ(count("setMode segments"), 0);
  EXPECT_FALSE(view->digiInfo);
  host->mouse("mouseUp", 400, 300, kDispatchShift);
  EXPECT_TRUE(ado().edits.empty());
}

TEST_F(InputTest, WithoutAnImageEveryHandlerReturns) {
  category(0);
  view->setMode("digitize");
  view->setProject(nullptr);
  shell.calls.clear();
  const double x0 = view->trans->x0;
  dragAlong({{100, 100}, {150, 100}, {200, 100}});
  clickAt(300, 300);
  EXPECT_TRUE(shell.calls.empty());
  EXPECT_FALSE(view->downTrans);
  EXPECT_DOUBLE_EQ(view->trans->x0, x0);
}

}  // namespace
}  // namespace pnd::testing
