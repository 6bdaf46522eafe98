// A key held while the unsaved-edits question comes up: the question takes
// the key's release, and the hold ends with it.  Before, the view stayed in
// the held state after the answer: with Space, clicks on the next
// photograph erased instead of placing cells; with "V", its labels stayed
// hidden.

#include "tests/app/WindowFixture.h"

namespace apptest {
namespace {

using gm2d::KeyCode::PAGE_DOWN;
using nme::Keyboard;

constexpr const char* kPlacingHint = "Mouse Wheel=Zoom, Drag=Pan, Click=Add, Space-Drag=Erase";

TEST_F(WindowTest, AKeyHeldWhileTheQuestionShowsIsLetGo) {
  struct Case {
    const char* what;
    int key;
    const char* answer;
  };
  for (const Case& c : {Case{"Space, saved", Keyboard::SPACE, "Save Changes"},
                        Case{"Space, discarded", Keyboard::SPACE, "Discard Changes"},
                        Case{"Space, cancelled", Keyboard::SPACE, "Cancel"},
                        Case{"V, saved", Keyboard::V, "Save Changes"}}) {
    SCOPED_TRACE(c.what);
    openThree();
    click(onImage(300, 300));
    click(onImage(400, 300));
    host->key(c.key, true);
    press(PAGE_DOWN);
    ASSERT_EQ(gm2d::testing::currentTitle(), "Close Existing Project");
    host->key(c.key, false);  // lands on the question
    ASSERT_TRUE(gm2d::testing::press(c.answer));
    host->step();
    EXPECT_EQ(app->view->mouseMode.kind, pnd::MouseMode::mmDigitize);
    EXPECT_EQ(status(), kPlacingHint);
    EXPECT_TRUE(app->view->pointDisplay->visible);
    // A click places a cell where it falls, also beside the two of the
    // first photograph when it stayed open.
    const size_t before = pointCount();
    click(onImage(600, 400));
    EXPECT_EQ(pointCount(), before + 1);
    // What was placed before the question is there to save or was saved.
    if (std::string(c.answer) == "Cancel") {
      EXPECT_EQ(app->project->sourceInfo, source(0));
      EXPECT_EQ(before, 2u);
    }
    ASSERT_TRUE(app->project->save());
  }
}

}  // namespace
}  // namespace apptest
