// A press that erases first and pans afterwards (Space let go before the
// button, Shift pressed in the middle of an eraser stroke) pans from where
// the pointer is when the pan begins: the photograph follows the pointer
// from there and does not jump by the length of the stroke.

#include "tests/app/WindowFixture.h"

namespace apptest {
namespace {

using nme::Keyboard;

class StrokeThenPanTest : public WindowTest {
 protected:
  void move(nme::Point at, nme::KeyModifiers mods = {}) { host->mouse("mouseMove", at.x, at.y, mods); }
};

TEST_F(StrokeThenPanTest, ThePanStartsWhereTheStrokeEnded) {
  struct Case {
    const char* what;
    const char* tool;   // clicked first; none: the labelling tool
    bool space;         // the stroke erases with Space held, let go mid-press
    bool shift;         // Shift held for the panning part
    bool panFirst;      // the press pans before it erases
  };
  const Case cases[] = {
      {"Space let go before the button", nullptr, true, false, false},
      {"Shift pressed in an eraser tool stroke", "Eraser", false, true, false},
      {"Shift pressed in a Space stroke", nullptr, true, true, false},
      {"a pan, Space pressed and let go, a pan again", nullptr, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    openThree();
    clickTool("Create label");
    for (double x : {400.0, 450.0, 500.0}) click(onImage(x, 300));
    ASSERT_EQ(pointCount(), 3u);
    if (c.tool) clickTool(c.tool);
    const nme::Point down = onImage(300, 300);
    if (c.space && !c.panFirst) host->key(Keyboard::SPACE, true);
    host->mouse("mouseDown", down.x, down.y);
    nme::Point at = down;
    if (c.panFirst) {
      for (int i = 0; i < 4; ++i) move(at = {at.x + 10, at.y + 5});
      host->key(Keyboard::SPACE, true);
    }
    // The stroke runs over the three cells.
    const nme::Point strokeEnd = onImage(560, 300);
    for (int i = 1; i <= 8; ++i) move(at = {down.x + (strokeEnd.x - down.x) * i / 8, at.y});
    EXPECT_EQ(pointCount(), 0u);
    const nme::KeyModifiers mods{.shift = c.shift};
    if (c.space && !c.shift) host->key(Keyboard::SPACE, false);
    // The photograph point under the pointer now is the one the pan holds.
    const nme::Point held = app->view->trans->globalToProject(at);
    for (int i = 0; i < 3; ++i) move(at = {at.x + 7, at.y - 4}, mods);
    host->mouse("mouseUp", at.x, at.y, mods);
    if (c.space && c.shift) host->key(Keyboard::SPACE, false);
    host->step();
    const nme::Point shown = app->view->trans->projectToGlobal(held);
    EXPECT_NEAR(shown.x, at.x, 1e-6);
    EXPECT_NEAR(shown.y, at.y, 1e-6);
    EXPECT_EQ(pointCount(), 0u);
    EXPECT_EQ(undoNames(*app->project).back(), "Erase Points");
    ASSERT_TRUE(app->project->save());
  }
}

}  // namespace
}  // namespace apptest
