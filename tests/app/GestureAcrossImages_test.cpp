// A press belongs to the photograph it was made on: when a key opens the
// next photograph while the button is still held (Mark as Good + Go Next,
// Next Image), the rest of the drag and the release leave the new one alone.

#include "tests/app/WindowFixture.h"

namespace apptest {
namespace {

using gm2d::KeyCode::PAGE_DOWN;
using nme::Keyboard;

class GestureAcrossImagesTest : public WindowTest {
 protected:
  // Three photographs, the first two with a row of four cells by hand
  // (saved), the first one open.
  void openTwoWithCells() {
    openThree();
    for (int i : {1, 0}) {
      ASSERT_TRUE(open(i));
      for (double x : kCells) click(onImage(x, 300));
      ASSERT_TRUE(app->project->save());
    }
    host->step();
  }
  static constexpr double kCells[] = {300, 330, 360, 390};
};

TEST_F(GestureAcrossImagesTest, TheHeldButtonLeavesTheNextPhotographAlone) {
  struct Case {
    const char* what;
    const char* tool;  // clicked before the press; none: the labelling tool
    bool space;        // the fine eraser held with Space
    int key;           // pressed while the button is held
    bool ctrl;
    double pressX;     // where the press falls on the first photograph
  };
  const Case cases[] = {
      {"Space eraser, Mark as Good + Go Next", nullptr, true, 'D', true, 290},
      {"eraser tool, Next Image", "Eraser", false, PAGE_DOWN, false, 600},
      {"labelling tool (a pan), Next Image", nullptr, false, PAGE_DOWN, false, 600},
      {"processing rectangle, Next Image", "Processing rectangle", false, PAGE_DOWN, false, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    openTwoWithCells();
    if (c.tool) clickTool(c.tool);
    if (c.space) host->key(Keyboard::SPACE, true);
    const nme::Point down = onImage(c.pressX, 300);
    host->mouse("mouseDown", down.x, down.y);
    const nme::Point moved = onImage(c.pressX + 25, 320);
    host->mouse("mouseMove", moved.x, moved.y);
    press(c.key, {.ctrl = c.ctrl});
    ASSERT_FALSE(gm2d::currentDialog()) << gm2d::testing::currentTitle();
    ASSERT_EQ(app->project->sourceInfo, source(1));
    const double fitScale = app->view->trans->scale, fitX = app->view->trans->x0, fitY = app->view->trans->y0;
    // The rest of the stroke runs over the second photograph's cells.
    for (double x : kCells) {
      const nme::Point over = onImage(x, 300);
      host->mouse("mouseMove", over.x, over.y);
    }
    const nme::Point end = onImage(kCells[3], 300);
    host->mouse("mouseUp", end.x, end.y);
    if (c.space) host->key(Keyboard::SPACE, false);
    host->step();
    EXPECT_EQ(pointCount(), 4u);
    EXPECT_EQ(app->countField->text, "4");
    EXPECT_FALSE(app->project->isEdited());
    EXPECT_FALSE(app->project->get_processRect());
    EXPECT_EQ(app->view->trans->scale, fitScale);
    EXPECT_EQ(app->view->trans->x0, fitX) << "the photograph was not panned";
    EXPECT_EQ(app->view->trans->y0, fitY);
    // The next press acts on the photograph shown.
    clickTool("Create label");
    click(onImage(600, 500));
    EXPECT_EQ(pointCount(), 5u);
    ASSERT_TRUE(app->project->save());
  }
}

}  // namespace
}  // namespace apptest
