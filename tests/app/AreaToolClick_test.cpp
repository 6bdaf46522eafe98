// The processing area tools through the window: an area is dragged out, and
// a click (the few pixels a hand moves while it clicks, below the drag
// distance, with no band ever drawn) leaves the stored area as it was.

#include <array>
#include <optional>

#include "tests/app/WindowFixture.h"

namespace apptest {
namespace {

class AreaToolClickTest : public WindowTest {
 protected:
  void move(nme::Point at) { host->mouse("mouseMove", at.x, at.y); }

  // A drag from one image point to another, in five moves.
  void dragArea(nme::Point from, nme::Point to) { dragOnScreen(onImage(from.x, from.y), onImage(to.x, to.y)); }
  void dragOnScreen(nme::Point a, nme::Point b) {
    move(a);
    host->mouse("mouseDown", a.x, a.y);
    for (int i = 1; i <= 5; ++i) move({a.x + (b.x - a.x) * i / 5, a.y + (b.y - a.y) * i / 5});
    host->mouse("mouseUp", b.x, b.y);
    host->step();
  }

  // What the photograph's labels hold for the two areas: the rectangle's
  // corner and size, the circle's diameter ends.
  using Area = std::optional<std::array<double, 4>>;
  Area storedRect() const {
    if (auto r = app->project->get_processRect()) return std::array{r->x, r->y, r->width, r->height};
    return std::nullopt;
  }
  Area storedCircle() const {
    if (auto c = app->project->get_processCircle()) return std::array{c->x0, c->y0, c->x1, c->y1};
    return std::nullopt;
  }
};

TEST_F(AreaToolClickTest, AClickThatWobblesKeepsTheDraggedArea) {
  struct Case {
    const char* what;
    const char* tool;
    nme::Point wobble;  // screen pixels moved between the press and the release
    int wheel;          // wheel notches at the pointer before the click
  };
  const Case cases[] = {
      {"rectangle, 3 pixels right", "Processing rectangle", {3, 0}, 0},
      {"rectangle, 2 right and 4 down", "Processing rectangle", {2, 4}, 0},
      {"rectangle, zoomed far in", "Processing rectangle", {4, 3}, 6},
      {"rectangle, zoomed out", "Processing rectangle", {5, 5}, -3},
      {"circle, 3 pixels right", "Processing circle", {3, 0}, 0},
      {"circle, 6 down and 6 left, zoomed far in", "Processing circle", {-6, 6}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    openThree();
    clickTool(c.tool);
    dragArea({200, 150}, {600, 450});
    const Area rect = storedRect(), circle = storedCircle();
    ASSERT_TRUE(rect || circle);
    const size_t steps = undoNames(*app->project).size();

    const nme::Point at = onImage(300, 250);
    for (int i = 0; i < c.wheel; ++i) host->wheel(at.x, at.y, 1);
    for (int i = 0; i > c.wheel; --i) host->wheel(at.x, at.y, -1);
    const nme::Point down = onImage(300, 250);
    move(down);
    host->mouse("mouseDown", down.x, down.y);
    const nme::Point up{down.x + c.wobble.x, down.y + c.wobble.y};
    move(up);
    host->mouse("mouseUp", up.x, up.y);
    host->step();

    EXPECT_FALSE(app->view->mouse->wasDragged) << "the click stayed below the drag distance";
    EXPECT_EQ(storedRect(), rect);
    EXPECT_EQ(storedCircle(), circle);
    EXPECT_EQ(undoNames(*app->project).size(), steps);
    // A real drag from there still sets the area.
    dragOnScreen(down, {down.x + 60, down.y + 40});
    EXPECT_TRUE(storedRect() != rect || storedCircle() != circle);
    ASSERT_TRUE(app->project->save());
  }
}

}  // namespace
}  // namespace apptest
