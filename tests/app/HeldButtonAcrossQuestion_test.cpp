// The button held while the unsaved-edits question comes up (PgDn pressed
// in the middle of a stroke): the question ends the press.  The rest of the
// drag, under the question, and its release leave the photograph alone,
// whatever the answer, and what the stroke did before the question is one
// closed step.

#include "tests/app/WindowFixture.h"

namespace apptest {
namespace {

using gm2d::KeyCode::PAGE_DOWN;
using nme::Keyboard;

class HeldButtonAcrossQuestionTest : public WindowTest {
 protected:
  void move(nme::Point at) { host->mouse("mouseMove", at.x, at.y); }
  static constexpr double kCells[] = {300, 340, 380, 420, 460};
};

TEST_F(HeldButtonAcrossQuestionTest, TheQuestionEndsThePress) {
  struct Case {
    const char* what;
    const char* tool;  // clicked before the press; none: the labelling tool
    bool space;        // the fine eraser held with Space
    const char* answer;
  };
  const Case cases[] = {
      {"eraser tool, cancelled", "Eraser", false, "Cancel"},
      {"Space eraser, cancelled", nullptr, true, "Cancel"},
      {"eraser tool, saved", "Eraser", false, "Save Changes"},
      {"a pan, cancelled", nullptr, false, "Cancel"},
      {"processing rectangle, cancelled", "Processing rectangle", false, "Cancel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    openThree();
    clickTool("Create label");
    for (double x : kCells) click(onImage(x, 300));
    ASSERT_EQ(pointCount(), 5u);
    if (c.tool) clickTool(c.tool);
    if (c.space) host->key(Keyboard::SPACE, true);
    // The stroke runs over the first cell (a pan or a band from far left).
    const bool erasing = c.space || std::string(c.tool ? c.tool : "") == "Eraser";
    const nme::Point down = onImage(erasing ? 290 : 100, erasing ? 300 : 500);
    move(down);
    host->mouse("mouseDown", down.x, down.y);
    move(onImage(erasing ? 300 : 120, erasing ? 300 : 520));
    const size_t before = pointCount();
    if (erasing)
      EXPECT_LT(before, 5u);
    else
      EXPECT_EQ(before, 5u);
    const double x0 = app->view->trans->x0, y0 = app->view->trans->y0;
    press(PAGE_DOWN);
    ASSERT_EQ(gm2d::testing::currentTitle(), "Close Existing Project");
    if (c.space) host->key(Keyboard::SPACE, false);  // lands on the question
    // The hand goes on under the question, across the other cells.
    for (double x : kCells) move(onImage(x, 300));
    const nme::Point up = onImage(kCells[4], 300);
    host->mouse("mouseUp", up.x, up.y);
    host->step();
    EXPECT_EQ(pointCount(), before) << "nothing erased under the question";
    EXPECT_EQ(app->view->trans->x0, x0) << "not panned under the question";
    EXPECT_EQ(app->view->trans->y0, y0);
    EXPECT_FALSE(app->project->get_processRect());
    if (erasing) {
      EXPECT_FALSE(app->project->ado->hasBegun()) << "the stroke's step is closed";
      EXPECT_EQ(undoNames(*app->project).back(), "Erase Points");
    }
    ASSERT_TRUE(gm2d::testing::press(c.answer));
    host->step();
    if (std::string(c.answer) == "Cancel") {
      ASSERT_EQ(app->project->sourceInfo, source(0));
      // Moves without the button do nothing; a click is a click again.
      for (double x : kCells) move(onImage(x, 300));
      EXPECT_EQ(pointCount(), before);
      if (erasing) {
        // One undo puts back what the stroke erased before the question.
        EXPECT_EQ(app->project->ado->undo(), "Erase Points");
        EXPECT_EQ(pointCount(), 5u);
      }
      clickTool("Create label");
      click(onImage(600, 450));
      EXPECT_EQ(pointCount(), erasing ? 6u : before + 1);
    } else {
      ASSERT_EQ(app->project->sourceInfo, source(1));
      EXPECT_EQ(pointCount(), 0u);
    }
    ASSERT_TRUE(app->project->save());
  }
}

}  // namespace
}  // namespace apptest
