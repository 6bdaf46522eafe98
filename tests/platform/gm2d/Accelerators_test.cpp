// Accelerator texts and keys: parsing, running the bound item, and the keys
// that must not run anything.

#include <gtest/gtest.h>

#include "platform/gm2d/Accelerator.h"
#include "platform/gm2d/Panel.h"
#include "platform/io/Trace.h"
#include "tests/platform/gm2d/FrameFixture.h"

namespace gm2d::testing {
namespace {

// The flags after the key stand for Ctrl, Shift and Alt in that order, so "Alt+F" sets only the
// last. A single letter is folded to upper case, which makes "x" and "X" the same key. Function
// keys count up from F1, so "F12" is F1 + 11, while F0 and F13 fall outside the range. A missing
// key, an unknown or repeated modifier, or a trailing "+" yields no accelerator at all rather than
// a partial one.
TEST(AcceleratorParse, KnownAndUnknownTexts) {
  struct Case {
    const char* text;
    std::optional<Accelerator> key;
  } cases[] = {
      {"Ctrl+O", Accelerator{'O', true, false, false}},
      {"Ctrl+PgDn", Accelerator{KeyCode::PAGE_DOWN, true, false, false}},
      {"Shift+X", Accelerator{'X', false, true, false}},
      {"Del", Accelerator{KeyCode::DELETE}},
      {"PgUp", Accelerator{KeyCode::PAGE_UP}},
      {"PgDn", Accelerator{KeyCode::PAGE_DOWN}},
      {"Home", Accelerator{KeyCode::HOME}},
      {"X", Accelerator{'X'}},
      {"x", Accelerator{'X'}},
      {"[", Accelerator{KeyCode::LEFT_BRACKET}},
      {"]", Accelerator{KeyCode::RIGHT_BRACKET}},
      {"1", Accelerator{'1'}},
      {"Alt+F", Accelerator{'F', false, false, true}},
      {"Ctrl+Shift+Z", Accelerator{'Z', true, true, false}},
      {"F12", Accelerator{KeyCode::F1 + 11}},
      {"", std::nullopt},
      {"Ctrl+", std::nullopt},
      {"Foo", std::nullopt},
      {"Ctrl+Foo", std::nullopt},
      {"Meta+O", std::nullopt},
      {"Ctrl+Ctrl+O", std::nullopt},
      {"F0", std::nullopt},
      {"F13", std::nullopt},
      {"+", std::nullopt},
      {"Ctrl+O+", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(parseAccelerator(c.text), c.key) << c.text;
}

class AcceleratorTest : public FrameTest {
 protected:
  // This application's shell with the polygon items switched on, so every
  // kind of key has an item.
  std::shared_ptr<FakeCorvane> makeApp() {
    // The switch has to be set before create, because the menus are built during construction.
    FakeCorvane::configure();
    FakeShell::switches.showPolyMenu = true;
    return create<FakeCorvane>(true);
  }
};

TEST_F(AcceleratorTest, EachKeyRunsItsItem) {
  auto app = makeApp();
  struct Case {
    int key;
    nme::KeyModifiers mods;
    const char* op;
  } cases[] = {
      {'O', {.ctrl = true}, "onOpenDataset"},
      {KeyCode::PAGE_DOWN, {.ctrl = true}, "onNextSelected"},
      {'X', {.shift = true}, "onDeleteByLabel"},
      {KeyCode::DELETE, {}, "onDelete"},
      {KeyCode::PAGE_UP, {}, "onPrev"},
      {KeyCode::PAGE_DOWN, {}, "onNext"},
      {KeyCode::HOME, {}, "onHome"},
      {'X', {}, "onDeleteLast"},
      {KeyCode::LEFT_BRACKET, {}, "selectNextPolygon(-1)"},
      {KeyCode::RIGHT_BRACKET, {}, "selectNextPolygon(1)"},
      {'1', {}, "onLabel(Capped)"},
      {'F', {.alt = true}, "onFit"},
      {'X', {.ctrl = true}, "onExit"},
  };
  // The log is emptied before each press, so the comparison also fails if a key runs a second
  // item. X appears plain, with Shift and with Ctrl, and each form must reach its own item.
  for (auto& c : cases) {
    app->log.clear();
    press(c.key, c.mods);
    EXPECT_EQ(app->log, (std::vector<std::string>{c.op})) << c.op;
  }
  EXPECT_TRUE(app->view->keys.empty()) << "a key that ran an item goes no further";
  // Other modifiers are other keys.
  app->log.clear();
  // Modifiers must match exactly: O is bound only with Ctrl and 1 only without it, so neither
  // press finds an item.
  press('O');
  press('1', {.ctrl = true});
  EXPECT_TRUE(app->log.empty());
}

TEST_F(AcceleratorTest, OtherKeysStillReachTheStageListeners) {
  auto app = makeApp();
  const int keys[] = {nme::Keyboard::SPACE, nme::Keyboard::V, nme::Keyboard::BACKSPACE, nme::Keyboard::ENTER,
                      nme::Keyboard::ESCAPE};
  for (int k : keys) press(k);
  // The view records keys that no item took, in the order pressed.
  EXPECT_EQ(app->view->keys, std::vector<int>(std::begin(keys), std::end(keys)));
  EXPECT_TRUE(app->log.empty());
}

// While an input field has the focus, plain keys belong to the text, including Delete and Home,
// which otherwise run items. Combinations with Ctrl or Alt still run theirs.
TEST_F(AcceleratorTest, TypingIntoAFieldRunsOnlyCommandKeys) {
  auto app = makeApp();
  auto field = nme::TextField::create();
  field->type = nme::TextFieldType::INPUT;
  stage().addChild(field);
  stage().setFocus(field);
  press('X');
  press('1');
  press(KeyCode::DELETE);
  press(KeyCode::HOME);
  EXPECT_TRUE(app->log.empty());
  press('O', {.ctrl = true});
  press('F', {.alt = true});
  EXPECT_EQ(app->log, (std::vector<std::string>{"onOpenDataset", "onFit"}));
  // Without the focus the same X runs its item again, so the field alone held it back.
  stage().setFocus(nullptr);
  press('X');
  EXPECT_EQ(app->log.back(), "onDeleteLast");
}

// A shown dialog blocks even Ctrl combinations, unlike a focused text field.
TEST_F(AcceleratorTest, NoAcceleratorWhileADialogIsShownOrForADisabledItem) {
  auto app = makeApp();
  auto dialog = Dialog::create(Panel::create("Question"));
  dialog->show();
  press('O', {.ctrl = true});
  press(KeyCode::DELETE);
  EXPECT_TRUE(app->log.empty());
  // The dialog must be gone before the disabled item is tried, or it would be the dialog that
  // stops Delete.
  closeAllDialogs();
  app->menuBar()->findItem("Edit/Delete")->enabled = false;
  press(KeyCode::DELETE);
  EXPECT_TRUE(app->log.empty());
  // Ctrl+O works again, so Delete's silence comes from its disabled item and not from the closed
  // dialog.
  press('O', {.ctrl = true});
  EXPECT_EQ(app->log, (std::vector<std::string>{"onOpenDataset"}));
}

TEST_F(AcceleratorTest, UnknownTextsAndSharedKeysAreTracedOnce) {
  std::vector<std::string> traces;
  // Installed before the application is built, so a trace from its own menus would also count
  // towards the two expected below.
  auto old = corvane::io::setTraceSink([&](const std::string& line) { traces.push_back(line); });
  auto app = makeApp();
  auto view = app->menuBar()->findItem("View");
  app->addMenu(view, "Show Radii", "", "setShowRadius", "R");  // "R" is Roll Polygon's already
  app->addMenu(view, "Odd", "", "odd", "Ctrl+Foo");
  // The first owner of a shared key keeps it. The second press shows that the conflict is not
  // traced again for each key press.
  press('R');
  press('R');
  EXPECT_EQ(app->log, (std::vector<std::string>{"rollPolygon", "rollPolygon"}));
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_NE(traces[0].find("Accelerator \"R\" of \"Show Radii\" already belongs to \"Roll Polygon\""),
            std::string::npos);
  EXPECT_NE(traces[1].find("Unknown accelerator \"Ctrl+Foo\" of \"Odd\""), std::string::npos);
  // An item with an unreadable accelerator text stays in the menu but gets no binding.
  for (auto& b : app->menuBar()->bindings()) EXPECT_NE(b.item->text, "Odd");
  corvane::io::setTraceSink(old);
}

}  // namespace
}  // namespace gm2d::testing
