// The polygon layer as the user meets it: clicks, keys, the wheel and the
// right button sent through the host to the real view, and what the layer
// then draws (which polygon lies on top, the selection's widths and
// handles, the candidate outlines).
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/pnd/view/PolyFixture.h"

namespace pnd::testing {
namespace {

using nme::Keyboard;

// Two overlapping squares at zoom 1 (stage = image coordinates): the upper
// one of category 3 listed first, the lower one of category 0 second, so
// that only the category order lifts the first above the second.
const Pts kUpperSquare{{100, 100}, {300, 100}, {300, 300}, {100, 300}};
const Pts kLowerSquare{{200, 200}, {400, 200}, {400, 400}, {200, 400}};

class PolyClickTest : public PolyLayerTest {
 protected:
  void SetUp() override {
    PolyLayerTest::SetUp();
    makeLayered(800, 600, 800, 600);
    layered->setMode("select");
    setPolys({kUpperSquare, kLowerSquare}, IntList{kQuad, kPoly});
    layered->rebuildPolys();
  }
  void click(double x, double y, nme::KeyModifiers mods = {}) {
    host->mouse("mouseDown", x, y, mods);
    host->mouse("mouseUp", x, y, mods);
  }
  void press(int key) {
    host->key(key, true);
    host->key(key, false);
  }
  std::vector<bool> selection() const { return layered->polySelection; }
  std::pair<double, double> lowerFirstVertex() {
    const nme::PointRef& p = (*data().polys)[1]->front();
    return {p->x, p->y};
  }
  // The drawing of polygon id's sprite.
  std::vector<std::string> drawnOf(int id) const {
    for (const auto& s : sprites())
      if (s->polyId == id) return describe(s->graphics);
    ADD_FAILURE() << "no sprite for polygon " << id;
    return {};
  }
  static bool has(const std::vector<std::string>& drawn, const std::string& command) {
    return std::find(drawn.begin(), drawn.end(), command) != drawn.end();
  }
  static int circles(const std::vector<std::string>& drawn) {
    return int(std::count_if(drawn.begin(), drawn.end(), [](const std::string& c) { return c.rfind("C ", 0) == 0; }));
  }
};

TEST_F(PolyClickTest, AClickTakesTheTopmostPolygonAndTheSelectionThenLiesAboveAll) {
  ASSERT_DOUBLE_EQ(layered->trans->scale, 1.0);
  EXPECT_EQ(spriteIds(), (std::vector<int>{1, 0}));  // category 3 above category 0

  // Where the two overlap, the higher category is the one clicked.
  click(250, 250);
  EXPECT_EQ(selection(), (std::vector<bool>{true}));
  EXPECT_EQ(spriteIds(), (std::vector<int>{1, 0}));

  // The lower one, clicked where it lies alone, is selected alone and lifted
  // above the other; a click on the overlap now reaches it.
  click(350, 350);
  EXPECT_EQ(selection(), (std::vector<bool>{false, true}));
  EXPECT_EQ(spriteIds(), (std::vector<int>{0, 1}));
  click(250, 250);
  EXPECT_EQ(selection(), (std::vector<bool>{false, true}));

  // Doubled outline in its colour, the yellow line and fill, four handles;
  // the other polygon plain.
  const auto selected = drawnOf(1), plain = drawnOf(0);
  EXPECT_EQ(selected.front(), "line 9.9 ff0000");
  EXPECT_TRUE(has(selected, "line 4.95 ffff00"));
  EXPECT_TRUE(has(selected, "fill ffff00 0.2"));
  EXPECT_TRUE(has(selected, "C 200 200 5"));
  EXPECT_EQ(circles(selected), 4);
  EXPECT_EQ(plain.front(), "line 4.95 ff00ff");
  EXPECT_EQ(circles(plain), 0);

  host->step();
  EXPECT_EQ(framePixel(200, 200) & 0xFFFFFF, 0xFFFF00u);  // its handle, above the upper square

  // A click on empty ground clears the selection; the layer falls back to
  // the category order.
  click(600, 500);
  EXPECT_TRUE(selection().empty());
  EXPECT_EQ(spriteIds(), (std::vector<int>{1, 0}));
  EXPECT_EQ(circles(drawnOf(1)), 0);
}

// A vertex covered by a higher polygon is out of reach until its own
// polygon is selected and lies on top; then a press there drags it.
TEST_F(PolyClickTest, ACoveredVertexIsReachedOnceItsPolygonLiesOnTop) {
  host->mouse("mouseDown", 202, 202);
  EXPECT_EQ(layered->dragPolyId, -1) << "the press reached the upper square's body";
  host->mouse("mouseUp", 202, 202);
  EXPECT_EQ(selection(), (std::vector<bool>{true}));

  click(350, 350);
  host->mouse("mouseDown", 202, 202);
  host->mouse("mouseMove", 212, 192);
  host->mouse("mouseMove", 222, 182);
  host->mouse("mouseUp", 222, 182);
  EXPECT_EQ(lowerFirstVertex(), (std::pair<double, double>{222, 182}));
  ASSERT_EQ(session->ado->edits.size(), 1u);
  EXPECT_EQ(session->ado->edits[0].name, "Drag Point");
  EXPECT_EQ(selection(), (std::vector<bool>{false, true}));
}

// Line widths and handles keep their screen size: each wheel step redraws
// the layer for the new zoom.
TEST_F(PolyClickTest, TheWheelRedrawsWidthsAndHandlesForTheNewZoom) {
  click(350, 350);
  host->wheel(400, 300, 1);
  ASSERT_DOUBLE_EQ(layered->trans->scale, 1.25);
  auto drawn = drawnOf(1);
  EXPECT_EQ(drawn.front(), "line 7.92 ff0000");  // 2 · (0.5 · 10 / 1.25) · 0.33 · 3
  EXPECT_TRUE(has(drawn, "line 3.96 ffff00"));
  EXPECT_TRUE(has(drawn, "line 1 000000"));
  EXPECT_TRUE(has(drawn, "C 200 200 4"));
  EXPECT_EQ(drawnOf(0).front(), "line 3.96 ff00ff");

  host->wheel(400, 300, -1);
  ASSERT_NEAR(layered->trans->scale, 1.0, 1e-12);
  EXPECT_EQ(drawnOf(1).front(), "line 9.9 ff0000");
  EXPECT_TRUE(has(drawnOf(1), "C 200 200 5"));
}

// Escape and the right button drop the selection, and its handles go.
TEST_F(PolyClickTest, EscapeAndTheRightButtonDropTheHandles) {
  for (const bool rightButton : {false, true}) {
    SCOPED_TRACE(rightButton ? "right button" : "Escape");
    click(350, 350);
    ASSERT_EQ(circles(drawnOf(1)), 4);
    if (rightButton) {
      host->mouse("rightMouseDown", 600, 500);
      host->mouse("rightMouseUp", 600, 500);
    } else {
      press(Keyboard::ESCAPE);
    }
    EXPECT_TRUE(selection().empty());
    EXPECT_EQ(circles(drawnOf(1)), 0);
    EXPECT_EQ(drawnOf(1).front(), "line 4.95 ff0000");
    EXPECT_EQ(spriteIds(), (std::vector<int>{1, 0}));
  }
}

// The candidate outlines above the polygons follow the keys and the wheel;
// the current one is the yellow outline drawn last.
TEST_F(PolyClickTest, CandidateOutlinesFollowTheKeysAndTheWheel) {
  const Pts a{{10, 10}, {50, 10}, {50, 50}}, b{{500, 100}, {600, 100}, {600, 200}}, c{{700, 500}, {750, 550}};
  layered->setMode("segments");
  layered->setPolyStack(std::vector<Pts>{a, b, c}, 0, std::vector<int>{0, 1, 2}, nme::Point(1, 1));
  auto top = [&] { return std::dynamic_pointer_cast<nme::Sprite>(layered->polyDisplay->getChildAt(2)); };
  // The yellow outline's first point: the current candidate.
  auto current = [&]() -> std::string {
    const auto drawn = describe(top()->graphics);
    const auto yellow = std::find(drawn.begin(), drawn.end(), "line 4.95 ffff00");
    return yellow != drawn.end() && yellow + 1 != drawn.end() ? *(yellow + 1) : "none";
  };
  ASSERT_EQ(layered->polyDisplay->numChildren(), 3);
  EXPECT_EQ(std::dynamic_pointer_cast<PolySprite>(top()), nullptr);
  EXPECT_EQ(current(), "M 10 10");
  EXPECT_EQ(describe(top()->graphics).back(), "L 10 10");  // drawn last, closed

  press(Keyboard::DOWN);
  EXPECT_EQ(current(), "M 500 100");
  press(Keyboard::UP);
  press(Keyboard::UP);
  EXPECT_EQ(current(), "M 700 500");
  host->wheel(400, 300, 1, {.shift = true});
  EXPECT_EQ(current(), "M 10 10");
  EXPECT_DOUBLE_EQ(layered->trans->scale, 1.0);  // Shift: no zoom

  press(Keyboard::ESCAPE);
  EXPECT_FALSE(layered->polyStack);
  EXPECT_EQ(layered->polyDisplay->numChildren(), 2);  // the polygons alone

  layered->setPolyStack(std::vector<Pts>{a, b}, 1, std::vector<int>{0, 1}, nme::Point(1, 1));
  ASSERT_EQ(layered->polyDisplay->numChildren(), 3);
  host->mouse("rightMouseDown", 400, 300);
  host->mouse("rightMouseUp", 400, 300);
  EXPECT_EQ(layered->polyDisplay->numChildren(), 2);
}

}  // namespace
}  // namespace pnd::testing
