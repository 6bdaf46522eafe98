// The tool bar and the radio group of its mode tools, through the fake
// shell.

#include <gtest/gtest.h>

#include "tests/platform/gm2d/FrameFixture.h"

namespace gm2d::testing {
namespace {

// A shell without text labels; its bar in the test below has no "label" tool, while the plain
// FakeShell's has one.
class NoTextShell : public FakeShell {
 public:
  using FakeShell::FakeShell;
  bool hasTextLabels() override { return false; }
};

class ToolBarTest : public FrameTest {
 protected:
  // The bar's items: names, "|" for the separator, "*" after a pressed one.
  static std::vector<std::string> barOf(const FakeShell& app) {
    // The separator is listed too, so positions after it are one higher here than in the shell's
    // own tools list.
    std::vector<std::string> out;
    for (auto& t : app.toolbar->tools()) {
      if (app.toolbar->isSeparator(*t)) {
        out.push_back("|");
        continue;
      }
      out.push_back(t->name + (t->getState() == DOWN ? "*" : ""));
    }
    return out;
  }
  // Clicks three pixels in from the tool's corner, so the press lands on the tool wherever the
  // layout put it.
  void clickTool(const Widget& tool) {
    nme::Point p = corner(tool);
    click(p.x + 3, p.y + 3);
  }
};

using Bar = std::vector<std::string>;

TEST_F(ToolBarTest, TheBarsOfBothConfigurations) {
  FakeCorvane::configure();
  auto app = create<FakeCorvane>(true);
  EXPECT_EQ(barOf(*app), (Bar{"paint*", "eraser.png", "square", "circle", "|", "lightning.png", "arrow_undo.png",
                              "arrow_redo.png"}));
  EXPECT_EQ(app->modeGroup->getState(), "digitize");
  // The shell is released and the current screen cleared before the next one is built, so that
  // each bar starts without the previous shell.
  app.reset();
  Screen::setCurrent(nullptr);

  // The switches are static and outlive a shell, so they return to their defaults before the next
  // shell is created.
  FakeShell::switches = {};
  auto defaults = create<NoTextShell>(true);
  EXPECT_EQ(barOf(*defaults), (Bar{"cursor.png*", "paint", "eraser.png", "|", "delete", "lightning.png",
                                   "arrow_undo.png", "arrow_redo.png"}));
  defaults.reset();
  Screen::setCurrent(nullptr);

  // A shell that cannot edit loses the separator and all the command tools after it, keeping only
  // the mode tools.
  FakeShell::switches.editable = false;
  auto viewer = create<FakeShell>(true);
  EXPECT_EQ(barOf(*viewer), (Bar{"cursor.png*", "paint", "eraser.png", "label"}));
}

TEST_F(ToolBarTest, PressingAToolMovesThePressAndReportsItsMode) {
  FakeCorvane::configure();
  auto app = create<FakeCorvane>(true);
  clickTool(*app->tools[1]);
  EXPECT_EQ(barOf(*app)[0], "paint");
  EXPECT_EQ(barOf(*app)[1], "eraser.png*");
  clickTool(*app->tools[1]);  // pressing the pressed tool keeps it pressed
  EXPECT_EQ(barOf(*app)[1], "eraser.png*");
  // The second press changes nothing in the bar but still reports the mode, hence two equal
  // entries.
  EXPECT_EQ(app->log, (std::vector<std::string>{"onMode(eraser)", "onMode(eraser)"}));
  // A command tool runs its action and leaves the pressed tool alone.
  clickTool(*app->tools.back());
  EXPECT_EQ(app->log.back(), "onRedo");
  EXPECT_EQ(barOf(*app)[1], "eraser.png*");
  EXPECT_NE(app->tools.back()->getState(), DOWN);
}

TEST_F(ToolBarTest, SetModeShowsWithoutCallingBack) {
  FakeCorvane::configure();
  auto app = create<FakeCorvane>(true);
  // The square tool carries this mode. Were moving the press to call back as a click does, the log
  // would hold a second entry.
  app->setMode("digitizeRect");
  EXPECT_EQ(barOf(*app), (Bar{"paint", "eraser.png", "square*", "circle", "|", "lightning.png", "arrow_undo.png",
                              "arrow_redo.png"}));
  EXPECT_EQ(app->log, (std::vector<std::string>{"onMode(digitizeRect)"})) << "onMode once, from setMode";
  // No tool in this bar stands for "segments", so none stays pressed, yet the view must still
  // receive the mode.
  app->setMode("segments");
  for (auto& t : barOf(*app)) EXPECT_EQ(t.find('*'), std::string::npos) << t;
  EXPECT_EQ(app->view->modes.back(), "segments");
}

TEST_F(ToolBarTest, SeparatorMarginAndThePressedToolsGreySquare) {
  FakeCorvane::configure();
  auto app = create<FakeCorvane>(true);
  auto sep = app->separator;
  ASSERT_TRUE(sep);
  // 8 units of margin around a one-pixel line, 4 of them before it.
  EXPECT_EQ(sep->getLayout()->getBestSize().width, 9);
  // The shell's list leaves the separator out, so index 4 is the lightning tool, the first one
  // after it. It starts 9 pixels on: 8 of margin and 1 of line.
  EXPECT_EQ(app->tools[4]->x, sep->x + 9);
  bool lineAt4 = false;
  // A one-pixel line is drawn along its centre, so 4 pixels of margin put it at 4.5.
  for (auto& c : sep->graphics.commands())
    if (auto* m = std::get_if<nme::gfx::MoveTo>(&c)) lineAt4 = m->x == 4.5;
  EXPECT_TRUE(lineAt4);

  host->step();
  auto pixel = [&](const Widget& tool) {
    nme::Point p = corner(tool);
    return host->pixels()->getPixel32(int(p.x) + 2, int(p.y) + 2) & 0xFFFFFF;
  };
  EXPECT_EQ(pixel(*app->tools[0]), 0xA0A0A0u) << "pressed: a grey square";
  EXPECT_EQ(pixel(*app->tools[1]), Skin::getSkin().panelColour) << "released: no square";
  clickTool(*app->tools[1]);
  // The click only changes the states; another step draws the frame that the next two checks read.
  host->step();
  EXPECT_EQ(pixel(*app->tools[1]), 0xA0A0A0u);
  EXPECT_EQ(pixel(*app->tools[0]), Skin::getSkin().panelColour);
}

}  // namespace
}  // namespace gm2d::testing
