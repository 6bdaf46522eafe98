// The view's keys and right button, sent through the host: the gesture's
// back-out and finish (popJob), the small eraser held by Space, "V" for the
// bare image, the candidate keys, and keys that a dialog or a focused text
// input keeps from the view.
#include <map>

#include "platform/gm2d/Dialog.h"
#include "platform/gm2d/Panel.h"
#include "platform/gm2d/TextInput.h"
#include "tests/pnd/view/EditFixture.h"
#include "tests/pnd/view/LayerFixture.h"

namespace pnd::testing {
namespace {

using nme::Keyboard;

// Sets up gestures by writing the view's fields directly, so a test can begin with a chosen
// category and vertex count without clicking the vertices in. The keys and the right button still
// travel through the host, and the tests judge the outcome by the recorded undo steps, the stored
// polygons and the traces.
class KeysTest : public EditTest {
 protected:
  // A gesture of the category with these vertices in progress in mmDigitize.
  void digitising(int category, int vertices) {
    view->set_mouseMode({MouseMode::mmDigitize});
    view->digiInfo = view->idTable[size_t(category)];
    // The vertex list is present even when no vertices are asked for, so a count of 0 gives an
    // empty list rather than none. Callers may therefore dereference it straight away.
    view->digiPoints.emplace();
    // The height alternates between 0 and 10, so the vertices run (0, 0), (10, 10), (20, 0), (30,
    // 10) and three or more of them do not lie on one line.
    for (int i = 0; i < vertices; ++i) view->digiPoints->push_back(nme::Point(10.0 * i, 10.0 * (i % 2)));
    // A cursor position is set so that a test can tell whether ending the gesture clears it.
    view->digiCursor = nme::Point(1, 1);
  }
  void rightClick(double x = 400, double y = 300) {
    host->mouse("rightMouseDown", x, y);
    host->mouse("rightMouseUp", x, y);
  }
  // Gives 0 both for a missing list and for an empty one; tests that need the difference look at
  // digiPoints itself.
  size_t vertices() const { return view->digiPoints ? view->digiPoints->size() : 0; }
};

// Each press removes one vertex, 3 to 2 to 1, and taking the last one ends the gesture: list,
// cursor and category are dropped together. A press after that must neither trace nor redraw, so
// both counts stay at 3.
TEST_F(KeysTest, BackspaceTakesBackVerticesAndAbandonsTheLast) {
  makeEditView();
  digitising(1, 3);
  testsupport::TraceCapture traces;
  press(Keyboard::BACKSPACE);
  EXPECT_EQ(vertices(), 2u);
  EXPECT_NE(view->digiInfo, nullptr);
  press(Keyboard::BACKSPACE);
  EXPECT_EQ(vertices(), 1u);
  press(Keyboard::BACKSPACE);
  EXPECT_FALSE(view->digiPoints);
  EXPECT_FALSE(view->digiCursor);
  EXPECT_EQ(view->digiInfo, nullptr);
  EXPECT_EQ(traces.messages(), std::vector<std::string>(3, "popJob:popBack"));
  // Nothing in progress: nothing happens, nothing is traced.
  press(Keyboard::BACKSPACE);
  EXPECT_EQ(traces.messages().size(), 3u);
  EXPECT_TRUE(stepNames().empty());
  EXPECT_EQ(std::count(view->redraws.begin(), view->redraws.end(), "digi"), 3);
}

TEST_F(KeysTest, TheRightButtonAndEnterFinishAPolygonOfThreeOrMore) {
  struct Case {
    const char* what;
    int category;
    int vertices;
    bool enter;  // else the right button
    std::vector<std::string> steps;
    size_t verticesAfter;
    // Finishing keeps the category, even when two vertices are too few and the gesture is thrown
    // away. This differs from taking back the last vertex with Backspace, which clears it.
    bool infoKept;
    std::vector<std::string> traces;
  } cases[] = {
      {"right button, 3 vertices", 1, 3, false, {"Add Polygon"}, 0, true, {"onRightClick", "popJob:popRight"}},
      {"right button, 2 vertices", 1, 2, false, {}, 0, true, {"onRightClick", "popJob:popRight"}},
      {"Enter, 4 vertices", 3, 4, true, {"Add Polygon"}, 0, true, {"popJob:popEnter"}},
      {"Enter, 2 vertices", 1, 2, true, {}, 0, true, {"popJob:popEnter"}},
      // Other forms: the right button takes back a vertex, Enter does nothing.
      {"right button on a quadrilateral", 2, 3, false, {}, 2, true, {"onRightClick", "popJob:popRight"}},
      {"Enter on a quadrilateral", 2, 3, true, {}, 3, true, {}},
      {"right button, nothing in progress", 1, 0, false, {}, 0, true, {"onRightClick"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeEditView();
    digitising(c.category, c.vertices);
    // Copied before the key or button is sent, because finishing empties the gesture and the
    // stored polygon is compared with these vertices in order.
    const std::vector<nme::Point> digitised = *view->digiPoints;
    testsupport::TraceCapture traces;
    if (c.enter)
      press(Keyboard::ENTER);
    else
      rightClick();
    EXPECT_EQ(traces.messages(), c.traces);
    EXPECT_EQ(stepNames(), c.steps);
    EXPECT_EQ(vertices(), c.verticesAfter);
    EXPECT_EQ(view->digiInfo != nullptr, c.infoKept);
    // Without a recorded step there is no stored polygon to compare.
    if (c.steps.empty()) continue;
    ASSERT_EQ(data().polys->size(), 1u);
    EXPECT_EQ(data().polyType(0), c.category);
    const Polygon& added = *(*data().polys)[0];
    ASSERT_EQ(added.size(), digitised.size());
    for (size_t i = 0; i < added.size(); ++i) {
      EXPECT_EQ(added[i]->x, digitised[i].x);
      EXPECT_EQ(added[i]->y, digitised[i].y);
    }
    EXPECT_FALSE(view->digiCursor);
  }
}

// The whole gesture through the host: vertices clicked in, then finished
// or taken back with the keys and the right button.
TEST_F(KeysTest, AClickedPolygonEndsWithEnterBackspaceOrTheRightButton) {
  struct Case {
    const char* what;
    int clicks;
    std::vector<int> keys;  // 0: the right button
    std::vector<std::string> steps;
    size_t verticesAfter;
  } cases[] = {
      {"Enter", 4, {Keyboard::ENTER}, {"Add Polygon"}, 0},
      {"right button", 3, {0}, {"Add Polygon"}, 0},
      {"right button with 2", 2, {0}, {}, 0},
      {"Backspace, then Enter", 4, {Keyboard::BACKSPACE, Keyboard::ENTER}, {"Add Polygon"}, 0},
      {"two Backspaces of three", 3, {Keyboard::BACKSPACE, Keyboard::BACKSPACE}, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeEditView();
    app.labelInfo = view->idTable[1];
    view->setMode("digitize");
    // The clicks zigzag down the stage at (100, 100), (200, 150), (100, 200), (200, 250). At zoom
    // 2 these become (50, 50), (100, 75), (50, 100), (100, 125) in the image.
    for (int i = 0; i < c.clicks; ++i) click(100 + 100 * (i % 2), 100 + 50 * i);
    ASSERT_EQ(vertices(), size_t(c.clicks));
    for (int key : c.keys)
      if (key)
        press(key);
      else
        rightClick(500, 500);
    EXPECT_EQ(stepNames(), c.steps);
    EXPECT_EQ(vertices(), c.verticesAfter);
    if (c.steps.empty()) continue;
    // Each Backspace takes one vertex off the end, so four clicks and one Backspace store three.
    // The right click at (500, 500) adds no vertex of its own.
    const size_t kept = size_t(c.clicks) - size_t(std::count(c.keys.begin(), c.keys.end(), Keyboard::BACKSPACE));
    ASSERT_EQ((*data().polys)[0]->size(), kept);
    // The second vertex is checked because it survives in each case that stores a polygon.
    EXPECT_EQ((*(*data().polys)[0])[1]->x, 100);  // stage (200, 150) at zoom 2
    EXPECT_EQ((*(*data().polys)[0])[1]->y, 75);
    EXPECT_EQ(data().polyType(0), 1);
    // The category stays: the next click starts the next polygon.
    click(300, 300);
    // A count of 1 shows that the click opened a fresh gesture and did not carry on the finished
    // one.
    EXPECT_EQ(vertices(), 1u);
  }
}

// A polygon of the cores' source category, clicked in and finished with
// Enter or the right button, grows the destination beside it (no pointer
// position counts); one undo takes back both.
TEST_F(KeysTest, AFinishedSourcePolygonGrowsItsCoreInTheSameStep) {
  // The two categories are static and thus outlive the test. The destructor puts them back to -1
  // even when a failed ASSERT leaves the function early; the view fixture's TearDown does not
  // reset them.
  struct AutoCoreCategories {
    AutoCoreCategories() { View::autoCoreSrc = 1, View::autoCoreDest = 0; }
    ~AutoCoreCategories() { View::autoCoreSrc = View::autoCoreDest = -1; }
  } categories;
  const XY core{{300, 0}, {400, 0}, {400, 100}, {300, 100}};
  for (const bool rightButton : {false, true}) {
    SCOPED_TRACE(rightButton ? "right button" : "Enter");
    makeEditView();
    storePolys(data(), {{{300, 0}, {400, 0}, {400, 100}, {300, 100}}}, {0});
    app.labelInfo = view->idTable[1];
    view->setMode("digitize");
    // Halved by the zoom, the clicks give the source polygon (100, 20), (150, 20), (150, 60),
    // which lies to the left of the core and does not touch it.
    for (const auto& [x, y] : XY{{200, 40}, {300, 40}, {300, 120}}) click(x, y);  // zoom 2
    // The core is still the only stored polygon here, as the gesture is kept apart from the data
    // until it is finished.
    ASSERT_EQ(data().polys->size(), 1u);
    if (rightButton)
      rightClick(700, 500);
    else
      press(Keyboard::ENTER);
    ASSERT_EQ(data().polys->size(), 2u);
    // The core spans x from 300 to 400 and is stretched left to the source's smallest x, 100. Its
    // y range of 0 to 100 already covers the source's 20 to 60 and stays. The core keeps index 0
    // and the new polygon follows it.
    EXPECT_EQ(xy(*(*data().polys)[0]), (XY{{100, 0}, {400, 0}, {400, 100}, {100, 100}}));
    EXPECT_EQ(xy(*(*data().polys)[1]), (XY{{100, 20}, {150, 20}, {150, 60}}));
    EXPECT_EQ(stepNames(), std::vector<std::string>{"Add Polygon"});
    // A single undo must remove the source polygon and shrink the core again, since both changes
    // belong to the one "Add Polygon" step.
    ado().undo();
    ASSERT_EQ(data().polys->size(), 1u);
    EXPECT_EQ(xy(*(*data().polys)[0]), core);
  }
}

TEST_F(KeysTest, EscapeAbandonsTheGestureAndClearsTheSelection) {
  makeEditView();
  setPolys({1, 1});
  // Four vertices would be enough for Enter to store a polygon, so the empty step list below shows
  // that Escape discards the gesture and does not finish it.
  digitising(1, 4);
  view->polySelection = {false, true};
  view->textSelection = {true};
  press(Keyboard::ESCAPE);
  EXPECT_FALSE(view->digiPoints);
  EXPECT_EQ(view->digiInfo, nullptr);
  EXPECT_TRUE(setIds(view->polySelection).empty());
  EXPECT_TRUE(setIds(view->textSelection).empty());
  EXPECT_TRUE(stepNames().empty());
  // In the select modes Escape and Backspace clear the selection.
  for (const char* mode : {"select", "selectDel"}) {
    view->setMode(mode);
    // The selection is filled in after setMode, so the key press, not the change of mode, is what
    // has to clear it.
    view->polySelection = {true};
    press(Keyboard::BACKSPACE);
    EXPECT_TRUE(setIds(view->polySelection).empty()) << mode;
  }
}

// Pressing Space saves the current mode and switches to the small eraser; releasing it brings the
// saved mode back. In the rows where the held mode equals the tool's own, Space must change
// nothing.
TEST_F(KeysTest, SpaceHoldsTheSmallEraserInModifyingModes) {
  const MouseMode small{MouseMode::mmErase, false};
  struct Case {
    const char* tool;
    bool image;
    MouseMode held;  // the mode while Space is down
  } cases[] = {
      {"select", true, small},
      {"select", false, small},  // selecting needs no image
      {"digitize", true, small},
      {"digitizeRect", true, small},
      {"digitizeText", true, small},
      {"eraser", true, small},  // the large eraser gives way to the small one
      {"digitize", false, {MouseMode::mmDigitize}},
      {"digitizeCircle", true, {MouseMode::mmDigitizeCircle}},
      {"segments", true, {MouseMode::mmSegs}},
      {"paint", true, {MouseMode::mmPaint}},
      {"selectDel", true, {MouseMode::mmSelectDelPoint}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + (c.image ? "" : " without image"));
    makeEditView();
    if (!c.image) view->setProject(nullptr);
    view->setMode(c.tool);
    // The mode is read back from the view because setMode takes a tool name, while the comparison
    // after the release needs the MouseMode it led to.
    const MouseMode before = view->mouseMode;
    host->key(Keyboard::SPACE, true);
    EXPECT_EQ(view->mouseMode, c.held);
    // If a repeat saved the mode again, it would save the eraser, and the release would then leave
    // the view erasing.
    host->key(Keyboard::SPACE, true, {}, true);  // auto-repeat keeps the first saved mode
    host->key(Keyboard::SPACE, true, {}, true);
    EXPECT_EQ(view->mouseMode, c.held);
    host->key(Keyboard::SPACE, false);
    EXPECT_EQ(view->mouseMode, before);
    // The saved mode must be gone after the release, or a later press could find an old one.
    EXPECT_FALSE(view->keyDownMode);
  }
}

TEST_F(KeysTest, ReleasingSpaceClosesTheEraseStep) {
  makeEditView();
  // At zoom 2 the points (100, 100) and (150, 150) lie at stage (200, 200) and (300, 300), the two
  // positions erased below.
  setPoints({{100, 100}, {150, 150}}, {0, 0});
  host->key(Keyboard::SPACE, true);
  nme::MouseEvent e(nme::MouseEvent::MOUSE_MOVE);
  e.stageX = 200, e.stageY = 200;
  view->eraseByPoint(e, 1, false);
  e.stageX = 300, e.stageY = 300;
  view->eraseByPoint(e, 1, false);
  // The first erase opens an undo step and the second joins it. It stays open until Space is
  // released, so both points come back with one undo.
  EXPECT_TRUE(ado().hasBegun());
  host->key(Keyboard::SPACE, false);
  EXPECT_FALSE(ado().hasBegun());
  EXPECT_EQ(stepNames(), std::vector<std::string>{"Erase Points"});
  EXPECT_EQ(view->mouseMode, MouseMode{MouseMode::mmSelect});
  EXPECT_EQ(data().points->size(), 0u);
}

using Candidates = std::vector<std::vector<nme::Point>>;
// The first vertex of each candidate has an x equal to the candidate's index, which lets a test
// tell from a stored polygon which candidate was taken.
Candidates threeCandidates() {
  return {{{0, 0}, {5, 0}, {0, 5}}, {{1, 1}, {6, 1}, {1, 6}}, {{2, 2}, {7, 2}, {2, 7}}};
}

TEST_F(KeysTest, DownAndUpStepThroughTheCandidatesWithWrap) {
  makeEditView();
  view->setMode("segments");
  view->setPolyStack(threeCandidates(), 0, std::vector<int>{7, 8, 9}, nme::Point(3, 3));
  // Starting from 0, Up wraps to the last candidate, 2, and Down from 2 wraps to 0. Each press may
  // redraw the polygon layer only.
  const std::pair<int, int> steps[] = {{Keyboard::DOWN, 1}, {Keyboard::UP, 0}, {Keyboard::UP, 2},
                                       {Keyboard::UP, 1}, {Keyboard::DOWN, 2}, {Keyboard::DOWN, 0}};
  for (auto [key, position] : steps) {
    view->redraws.clear();
    press(key);
    EXPECT_EQ(view->polyStackPos, position);
    EXPECT_EQ(view->redraws, std::vector<std::string>{"polys"});
  }
  // Other keys leave the stack alone in the segments mode, and hold no mode.
  press(Keyboard::SPACE);
  press(Keyboard::BACKSPACE);
  EXPECT_TRUE(view->polyStack);
  EXPECT_EQ(view->mouseMode, MouseMode{MouseMode::mmSegs});
  press(Keyboard::ESCAPE);
  EXPECT_FALSE(view->polyStack);
  EXPECT_TRUE(stepNames().empty());
}

// Enter stores the candidate at the current position and marks the ids of those before it as
// rejected. At position 2 of ids 7, 8, 9 that gives 7 and 8; at position 0 nothing was passed
// over.
TEST_F(KeysTest, EnterTakesTheCurrentCandidateAndRecordsThePassedOver) {
  struct Case {
    int position;
    std::map<int, bool> rejects;
  } cases[] = {{0, {}}, {2, {{7, true}, {8, true}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    makeEditView();
    app.labelInfo = view->idTable[1];
    view->setMode("segments");
    view->setPolyStack(threeCandidates(), c.position, std::vector<int>{7, 8, 9}, nme::Point(3, 3));
    press(Keyboard::ENTER);
    EXPECT_FALSE(view->polyStack);
    EXPECT_EQ(stepNames(), std::vector<std::string>{"Add Polygon"});
    ASSERT_EQ(data().polys->size(), 1u);
    EXPECT_EQ(View::vertexValues(*(*data().polys)[0]).front().x, double(c.position));
    EXPECT_EQ(data().polyType(0), 1);
    // The map may be absent or empty when nothing was rejected, and value_or treats the two alike.
    EXPECT_EQ(view->polyRejectMaps.value_or(std::map<int, bool>{}), c.rejects);
    // The same candidate again under the same category changes nothing.
    view->setPolyStack(threeCandidates(), c.position, std::vector<int>{7, 8, 9}, nme::Point(3, 3));
    press(Keyboard::ENTER);
    EXPECT_EQ(stepNames().size(), 1u);
  }
}

// Down and Enter, which step through and take candidates in the segments mode, must here only
// withdraw them: no polygon is stored and no candidate is recorded as rejected, although position
// 1 has one before it.
TEST_F(KeysTest, AnyKeyOutsideTheSegmentsModeWithdrawsTheStack) {
  for (int key : {Keyboard::V, Keyboard::DOWN, Keyboard::ENTER, Keyboard::SPACE, 65}) {
    SCOPED_TRACE(key);
    makeEditView();
    app.labelInfo = view->idTable[1];
    view->setMode("digitize");
    view->setPolyStack(threeCandidates(), 1, std::vector<int>{7, 8, 9}, nme::Point(3, 3));
    // Press and release are sent apart, so the checks show that the press alone withdraws the
    // stack.
    host->key(key, true);
    EXPECT_FALSE(view->polyStack);
    EXPECT_EQ(view->polyStackPos, 0);
    EXPECT_TRUE(stepNames().empty());
    EXPECT_FALSE(view->polyRejectMaps);
    host->key(key, false);
  }
}

// In the select modes the right button clears the selection; in the
// segments mode it withdraws the candidates without taking one.
TEST_F(KeysTest, TheRightButtonClearsTheSelectionAndWithdrawsTheCandidates) {
  for (const char* mode : {"select", "selectDel"}) {
    SCOPED_TRACE(mode);
    makeEditView();
    setPolys({1, 1});
    view->setMode(mode);
    view->polySelection = {false, true};
    view->textSelection = {true};
    rightClick(700, 500);
    // The selections must end up without entries, not merely with entries that are all false.
    EXPECT_TRUE(view->polySelection.empty());
    EXPECT_TRUE(view->textSelection.empty());
  }
  makeEditView();
  app.labelInfo = view->idTable[1];
  view->setMode("segments");
  // Position 2 has two candidates before it, so the missing reject map shows that withdrawing does
  // not count them as rejected the way Enter does.
  view->setPolyStack(threeCandidates(), 2, std::vector<int>{7, 8, 9}, nme::Point(3, 3));
  rightClick(700, 500);
  EXPECT_FALSE(view->polyStack);
  EXPECT_EQ(view->polyStackPos, 0);
  EXPECT_FALSE(view->polyRejectMaps);
  EXPECT_TRUE(stepNames().empty());
}

// A gesture of three vertices in a category that Enter can finish is the most sensitive state for
// these keys. Had one of them reached the view, the mode, the vertex count, the overlay flag or
// the step list would show it.
TEST_F(KeysTest, KeysStopAtADialogAndAtAFocusedTextInput) {
  for (bool dialog : {true, false}) {
    SCOPED_TRACE(dialog ? "dialog" : "text input");
    makeEditView();
    setPolys({1});
    digitising(1, 3);
    view->polySelection = {true};
    // Declared outside the branch so that the input can be taken off the stage at the end of the
    // round; it stays null in the dialog round.
    std::shared_ptr<gm2d::TextInput> input;
    if (dialog) {
      gm2d::Dialog::create(gm2d::Panel::create("Question"))->show();
    } else {
      input = gm2d::TextInput::create("", "textVal");
      input->getLayout()->setRect(10, 10, 100, 24);
      stage().addChild(input);
      // The click falls inside the input's 100 by 24 area at (10, 10) and gives it the focus. It
      // must not add a vertex to the gesture, which the count of 3 below also covers.
      click(20, 20);
      ASSERT_EQ(stage().focus(), input->field());
    }
    for (int code : {Keyboard::SPACE, Keyboard::BACKSPACE, Keyboard::ENTER, Keyboard::V}) {
      host->key(code, true);
      // Checked while the key is still down, because the effects of Space and V would be undone by
      // the release and could not be seen afterwards.
      EXPECT_EQ(view->mouseMode, MouseMode{MouseMode::mmDigitize}) << code;
      EXPECT_EQ(vertices(), 3u) << code;
      EXPECT_FALSE(view->trans->wasVisible) << code;
      host->key(code, false);
    }
    if (!dialog) press(Keyboard::ESCAPE);  // a shown dialog would close on it
    EXPECT_EQ(vertices(), 3u);
    EXPECT_EQ(view->polySelection, std::vector<bool>{true});
    EXPECT_TRUE(stepNames().empty());
    // The stage is used again by the next round, so a dialog or input left behind would go on
    // taking its keys.
    gm2d::closeAllDialogs();
    if (input) stage().removeChild(input);
  }
}

class OverlayKeyTest : public LayerTest {};

TEST_F(OverlayKeyTest, HoldingVShowsTheBareImageAndReleaseRestoresEachLayer) {
  makeLayered();  // 1000 by 500 at zoom 0.8, offset (0, 100)
  host->step();
  const uint32_t bare = host->pixels()->getPixel32(400, 300);
  // Image point (500, 250) appears at 500 * 0.8 = 400 and 100 + 250 * 0.8 = 300, the pixel read
  // above, so the same pixel shows the bare image first and then the marker.
  setPoints({{500, 250}}, IntList{0});
  layered->rebuild();
  layered->rectDisplay->visible = false;  // hidden before the key: stays hidden
  host->step();
  const uint32_t marker = host->pixels()->getPixel32(400, 300);
  // If marker and image had the same colour here, the comparisons below would pass without showing
  // anything.
  ASSERT_NE(marker, bare);

  host->key(Keyboard::V, true);
  host->key(Keyboard::V, true, {}, true);  // held: a repeat changes nothing
  ASSERT_TRUE(host->step());
  EXPECT_EQ(host->pixels()->getPixel32(400, 300), bare);
  EXPECT_FALSE(layered->pointDisplay->visible);
  // This press is not flagged as a repeat, yet it must not save the visibility again: the layers
  // are hidden now, and the release would then restore them as hidden.
  host->key(Keyboard::V, true);  // pressed again while hidden
  host->key(Keyboard::V, false);
  ASSERT_TRUE(host->step());
  EXPECT_EQ(host->pixels()->getPixel32(400, 300), marker);
  EXPECT_TRUE(layered->pointDisplay->visible);
  EXPECT_TRUE(layered->textPointDisplay->visible);
  EXPECT_FALSE(layered->rectDisplay->visible);
  EXPECT_TRUE(layered->bitmap->visible);
}

// A polygon in progress ended while V is held leaves no outline when V is
// let go: the release gives the overlay back its visibility from before
// the key, but the polygon it showed is gone.
class OverlayPolygonKeyTest : public LayerTest {
 protected:
  LabelInfoList categories() const override {
    // A single polygon category, so that idTable[0] is the one to digitise with.
    return {LabelInfo::make("cell", LabelType::LabelPoly, 0x00ff00, 0, 1.0)};
  }
};

TEST_F(OverlayPolygonKeyTest, APolygonEndedWhileVIsHeldLeavesNoOutline) {
  for (int ending : {Keyboard::ESCAPE, Keyboard::ENTER}) {
    SCOPED_TRACE(ending);
    makeLayered(400, 300, 400, 300);
    app.labelInfo = layered->idTable[0];
    layered->setMode("digitize");
    host->step();
    // Pixel (150, 100) is the middle of the first edge, from (100, 100) to (200, 100). Its colour
    // is taken before the first click and serves as the reference for an image without an outline.
    const uint32_t bare = host->pixels()->getPixel32(150, 100);
    for (const auto& [x, y] : std::vector<std::pair<double, double>>{{100, 100}, {200, 100}, {200, 200}}) {
      host->mouse("mouseMove", x, y);
      host->mouse("mouseDown", x, y);
      host->mouse("mouseUp", x, y);
    }
    ASSERT_TRUE(host->step());
    ASSERT_NE(host->pixels()->getPixel32(150, 100), bare);  // the first edge
    // The order matters: V goes down while the outline shows, so its visibility is saved as on,
    // and the gesture ends before the release turns the overlay on again. Three vertices are
    // enough for Enter to store a polygon.
    host->key(Keyboard::V, true);
    host->key(ending, true);
    host->key(ending, false);
    host->key(Keyboard::V, false);
    host->step();
    EXPECT_FALSE(layered->digiPoints);
    if (ending == Keyboard::ENTER) {
      // Shows that Enter did finish the gesture while V was held. The stored polygon shares the
      // edge being looked at, so it is removed and its layer rebuilt before the pixel is compared.
      ASSERT_TRUE(session->data->polys);
      session->data->polys.reset();  // only the outline is looked at
      layered->rebuildPolys();
      host->step();
    }
    EXPECT_EQ(host->pixels()->getPixel32(150, 100), bare);
  }
}

}  // namespace
}  // namespace pnd::testing
