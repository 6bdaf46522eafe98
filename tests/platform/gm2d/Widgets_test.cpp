#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/gm2d/Ado.h"
#include "platform/gm2d/Button.h"
#include "platform/gm2d/ComboBox.h"
#include "platform/gm2d/Dialog.h"
#include "platform/gm2d/ListControl.h"
#include "platform/gm2d/Panel.h"
#include "platform/gm2d/NumericInput.h"
#include "platform/gm2d/ProgressBar.h"
#include "platform/gm2d/ScrollWidget.h"
#include "platform/gm2d/TextInput.h"
#include "support/ToolkitFixture.h"
#include "platform/nme/Shape.h"

namespace gm2d {
namespace {

using testing::ScaleScope;
using testing::ToolkitTest;

TEST_F(ToolkitTest, ListSelectNotifiesOnlyWithoutTheNoNotifyFlag) {
  auto list = ListControl::create();
  std::vector<int> calls;
  list->onSelect = [&](int row) { calls.push_back(row); };
  list->holdUpdates(true);
  for (auto s : {"a", "b", "c"}) list->addRow(nullptr, s);
  list->holdUpdates(false);

  list->select(1, ListControl::NO_NOTIFY);
  EXPECT_EQ(list->getSelected(), 1);
  EXPECT_TRUE(calls.empty());
  list->select(2);
  EXPECT_EQ(calls, std::vector<int>{2});
  for (int outside : {-1, 3, 100}) list->select(outside);
  EXPECT_EQ(list->getSelected(), 2);
  EXPECT_EQ(calls, std::vector<int>{2});

  // A click selects the row under the pointer, once.
  list->getLayout()->setRect(0, 0, 100, 3 * list->itemHeight());
  stage->addChild(list);
  click(10, list->itemHeight() * 0.5);
  EXPECT_EQ(calls, (std::vector<int>{2, 0}));
  list->clear();
  EXPECT_EQ(list->getSelected(), -1);
  EXPECT_EQ(list->rowCount(), 0);
}

// A folder of thousands of photographs in a list: the wheel moves 40
// pixels a notch, so its scroll bar is the way through.  Dragging the
// thumb crosses the whole list, a press in the track moves a box's
// height, and presses on the bar choose nothing.
TEST_F(ToolkitTest, ALongListIsCrossedByItsScrollBar) {
  auto list = ListControl::create();
  std::vector<int> chosen;
  list->onSelect = [&](int row) { chosen.push_back(row); };
  list->holdUpdates(true);
  for (int i = 0; i < 3000; ++i) list->addRow(nullptr, "frame_" + std::to_string(i) + ".jpg");
  list->holdUpdates(false);
  list->getLayout()->setRect(10, 10, 200, 200);
  stage->addChild(list);
  host->step();
  const double h = list->itemHeight(), barX = 10 + 200 - list->barWidth() / 2;
  ASSERT_GT(list->maxScrollY(), 0);
  auto [top, size] = list->thumb();
  EXPECT_EQ(top, 0);
  EXPECT_GE(size, 2 * list->barWidth()) << "the thumb stays large enough to take";

  struct TrackPress {
    const char* what;
    double y;        // in the list
    double scrollY;  // after the press
  } presses[] = {
      {"below the thumb", 190, 200},
      {"below it again", 190, 400},
      {"above it (the thumb is a pixel down)", 0.5, 200},
  };
  for (const TrackPress& p : presses) {
    SCOPED_TRACE(p.what);
    click(barX, 10 + p.y);
    EXPECT_EQ(list->scrollY(), p.scrollY);
  }

  // The thumb dragged to the bottom: the last rows are in the box.
  std::tie(top, size) = list->thumb();
  mouse->press(barX, 10 + top + size / 2);
  mouse->move(barX, 10 + top + size / 2 + 50);
  mouse->move(barX, 10 + 400);
  mouse->release(barX, 10 + 400);
  EXPECT_EQ(list->scrollY(), list->maxScrollY());
  EXPECT_TRUE(chosen.empty()) << "presses on the bar choose no row";
  EXPECT_TRUE(host->step()) << "the moved rows are drawn";
  click(20, 10 + 200 - h / 2);
  EXPECT_EQ(chosen, std::vector<int>{2999});

  // And back to the top.
  std::tie(top, size) = list->thumb();
  mouse->press(barX, 10 + top + size / 2);
  mouse->move(barX, 10 + top + size / 2 - 60);
  mouse->move(barX, -300);
  mouse->release(barX, -300);
  EXPECT_EQ(list->scrollY(), 0);
  click(20, 10 + h / 2);
  EXPECT_EQ(chosen, (std::vector<int>{2999, 0}));

  // A list that fits has no bar: a press at its right edge chooses.
  list->clear();
  list->addRow(nullptr, "only.jpg");
  click(barX, 10 + h / 2);
  EXPECT_EQ(chosen, (std::vector<int>{2999, 0, 0}));
}

TEST_F(ToolkitTest, MultipleSelectionReportsOneFlagPerRow) {
  Attribs a;
  a.itemHeight = 20;
  auto list = ListControl::create(a);
  for (auto s : {"a", "b", "c"}) list->addRow(nullptr, s);
  std::vector<std::vector<bool>> calls;
  list->onMultiSelect = [&](const std::vector<bool>& f) { calls.push_back(f); };
  list->setMultiSelect({true, true, true});
  list->getLayout()->setRect(0, 0, 100, 60);
  stage->addChild(list);
  click(10, 30);  // row 1
  click(10, 55);  // row 2
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (std::vector<bool>{true, false, true}));
  EXPECT_EQ(calls[1], (std::vector<bool>{true, false, false}));
  click(10, 90);  // below the rows
  EXPECT_EQ(calls.size(), 2u);
}

TEST_F(ToolkitTest, VirtualScrollCallsOnScrollPerChangeAndMovesNoContent) {
  auto s = ScrollWidget::create();
  auto content = s->makeContentContainer();
  s->virtualScroll = true;
  int calls = 0;
  s->onScroll = [&] { ++calls; };
  s->getLayout()->setRect(0, 0, 100, 100);
  s->setVirtualSize(100, 250);
  s->setScrollY(40);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(content->y, 0);
  s->setScrollY(40);  // the same position
  EXPECT_EQ(calls, 1);
  s->setScrollY(1000);  // clamps to 250 - 100
  EXPECT_EQ(s->scrollY(), 150);
  EXPECT_EQ(calls, 2);
  s->setScrollY(-5);
  EXPECT_EQ(s->scrollY(), 0);
  EXPECT_EQ(calls, 3);
  s->setScrollY(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(calls, 3);
  s->setScrollY(150);
  s->setVirtualSize(100, 120);  // a smaller extent pulls the position back
  EXPECT_EQ(s->scrollY(), 20);
  EXPECT_EQ(calls, 5);

  s->virtualScroll = false;
  s->setScrollY(10);
  EXPECT_EQ(content->y, -10);
}

// The content is cut at the window: in virtual mode the owner places it
// relative to the window, otherwise the cut moves with the content.
TEST_F(ToolkitTest, ScrollWidgetCutsItsContentAtTheWindow) {
  for (bool virtualMode : {true, false}) {
    SCOPED_TRACE(virtualMode ? "virtual" : "moving");
    auto s = ScrollWidget::create();
    s->virtualScroll = virtualMode;
    auto content = s->makeContentContainer();
    s->getLayout()->setRect(0, 0, 100, 80);
    s->setVirtualSize(100, 400);
    s->setScrollY(30);
    ASSERT_TRUE(content->clip);
    EXPECT_EQ(content->clip->y, virtualMode ? 0 : 30);
    EXPECT_EQ(content->clip->width, 100);
    EXPECT_EQ(content->clip->height, 80);
    s->getLayout()->setRect(0, 0, 120, 60);
    EXPECT_EQ(content->clip->width, 120);
    EXPECT_EQ(content->clip->height, 60);
  }
}

TEST_F(ToolkitTest, ScrollWidgetDragScrollsWhenAllowed) {
  auto s = ScrollWidget::create();
  s->makeContentContainer();
  s->getLayout()->setRect(0, 0, 100, 100);
  s->setVirtualSize(100, 400);
  s->graphics.beginFill(0, 0);
  s->graphics.drawRect(0, 0, 100, 100);
  stage->addChild(s);
  s->shouldBeginScroll = [](nme::MouseEvent&) { return true; };
  mouse->press(50, 80);
  mouse->move(50, 20);
  mouse->release(50, 20);
  EXPECT_EQ(s->scrollY(), 60);
  mouse->wheel(50, 50, 1);
  EXPECT_EQ(s->scrollY(), 20);
}

// The "Separation Size" input of the properties dialog against an undo
// manager: a drag and a typed value each make one step.
TEST_F(ToolkitTest, NumericInputMakesOneUndoStepPerEdit) {
  Ado ado;
  double scale0 = 10;
  std::vector<int> phases;
  auto input = NumericInput::create(scale0, false, 1, 500, 1, [&](double v, int phase) {
    phases.push_back(phase);
    double old = scale0;
    ado.editPhase("Set Separation Size", [&scale0, v] { scale0 = v; }, [&scale0, old] { scale0 = old; }, phase);
  });
  input->getLayout()->setRect(0, 0, 150, 24);
  stage->addChild(input);
  auto handle = input->handle();
  nme::Point at = handle->localToGlobal(nme::Point(3, 3));

  mouse->press(at.x, at.y);
  for (double dx : {4.0, 10.0, 20.0}) mouse->move(at.x + dx, at.y);
  mouse->release(at.x + 20, at.y);
  EXPECT_EQ(scale0, 20);  // 20 pixels at 2 pixels a step
  EXPECT_EQ(ado.stepCount(), 1u);
  EXPECT_EQ(phases.back(), NumericInput::UPDATE | NumericInput::END);
  EXPECT_FALSE(ado.hasBegun());

  // A drag far to the left clamps at the minimum.
  mouse->press(at.x, at.y);
  mouse->move(at.x - 2000, at.y);
  mouse->release(at.x - 2000, at.y);
  EXPECT_EQ(scale0, 1);
  EXPECT_EQ(ado.stepCount(), 2u);

  // A typed value, committed by Enter.
  nme::Point field = input->input()->localToGlobal(nme::Point(3, 3));
  click(field.x, field.y);
  ASSERT_EQ(stage->focus(), input->input()->field());
  for (int i = 0; i < 8; ++i) typeKey(nme::Keyboard::BACKSPACE);
  host->text("42.5");
  typeKey(nme::Keyboard::ENTER);
  EXPECT_EQ(scale0, 42.5);
  EXPECT_EQ(phases.back(), NumericInput::ALL);
  EXPECT_EQ(ado.stepCount(), 3u);
  ado.undo();
  EXPECT_EQ(scale0, 1);

  // Out of range clamps; not numbers keep the old value and call nothing.
  size_t calls = phases.size();
  input->input()->setText("900");
  input->commitText();
  EXPECT_EQ(input->getValue(), 500);
  for (const char* bad : {"abc", "", "nan", "inf", "-inf", "1e999", "12x"}) {
    input->input()->setText(bad);
    EXPECT_FALSE(input->commitText()) << bad;
    EXPECT_EQ(input->getValue(), 500);
    EXPECT_EQ(input->input()->getText(), "500");
  }
  EXPECT_EQ(phases.size(), calls + 1);
}

// A field whose text is still what it shows holds its value whole: the
// text has fewer digits, and committing it (Enter, Tab, a dialog's "Ok")
// sends nothing.
TEST_F(ToolkitTest, UntouchedNumberTextsKeepTheDigitsTheyLeaveOut) {
  struct Case {
    double value;
    const char* shown;
  } cases[] = {{12.345678901234567, "12.3456789"}, {5.00000000001, "5"}, {499.99999999999, "500"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    int updates = 0;
    auto input = NumericInput::create(c.value, false, 1, 500, 1, [&](double, int) { ++updates; });
    EXPECT_EQ(input->input()->getText(), c.shown);
    EXPECT_TRUE(input->commitText());
    EXPECT_EQ(input->getValue(), c.value);
    EXPECT_EQ(updates, 0);
    input->input()->setText(std::string(" ") + c.shown);  // typed: taken as typed
    input->commitText();
    EXPECT_EQ(input->getValue(), std::stod(c.shown));
    EXPECT_EQ(updates, 1);
  }
}

// What a number field shows and holds after a typed value: never "-0",
// and a value typed and left with Tab is taken like one left with Enter.
TEST_F(ToolkitTest, TypedNumbersAreShownPlainAndTakenByTab) {
  struct Case {
    bool integer;
    const char* typed;
    double value;
    const char* shown;
  } cases[] = {
      {true, "-0", 0, "0"},   {true, "-0.4", 0, "0"},  {false, "-0", 0, "0"},
      {false, "-0.0", 0, "0"}, {true, "-3", -3, "-3"}, {false, "-2.5", -2.5, "-2.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    auto input = NumericInput::create(4, c.integer, -5, 10, 1);
    input->input()->setText(c.typed);
    input->commitText();
    EXPECT_EQ(input->getValue(), c.value);
    EXPECT_FALSE(std::signbit(input->getValue()) && c.value == 0);
    EXPECT_EQ(input->input()->getText(), c.shown);
  }

  std::vector<std::pair<double, int>> updates;
  auto first = NumericInput::create(10, false, 1, 500, 1, [&](double v, int phase) { updates.emplace_back(v, phase); });
  auto second = NumericInput::create(20, false, 1, 500, 1);
  auto panel = Panel::create("Sizes");
  panel->addLabelUI("First", first);
  panel->addLabelUI("Second", second);
  Dialog::create(panel)->show();
  host->step();
  ASSERT_EQ(stage->focus(), first->input()->field()) << "the dialog gives its first field the keyboard";
  typeKey(nme::Keyboard::BACKSPACE);
  typeKey(nme::Keyboard::BACKSPACE);
  host->text("35");
  typeKey(nme::Keyboard::TAB);
  EXPECT_EQ(stage->focus(), second->input()->field());
  EXPECT_EQ(first->getValue(), 35);
  EXPECT_EQ(updates, (std::vector<std::pair<double, int>>{{35, NumericInput::ALL}}));
  closeAllDialogs();
}

TEST_F(ToolkitTest, IntegerInputRoundsAndChecksBoundValues) {
  auto input = NumericInput::create(3, true, -1, 10, 1);
  EXPECT_EQ(input->readValue(settings::Value(0)).kind(), settings::Kind::Int);
  EXPECT_FALSE(input->writeValue(settings::Value(-2)));
  EXPECT_FALSE(input->writeValue(settings::Value(2.5)));
  EXPECT_FALSE(input->writeValue(settings::Value("4")));
  EXPECT_EQ(input->getValue(), 3);
  EXPECT_TRUE(input->writeValue(settings::Value(-1)));
  EXPECT_EQ(input->getValue(), -1);
  input->input()->setText("7.6");
  input->commitText();
  EXPECT_EQ(input->getValue(), 8);
}

TEST_F(ToolkitTest, ProgressBarShowsTheClampedFraction) {
  auto bar = ProgressBar::create(100);
  bar->getLayout()->setRect(0, 0, 102, 10);
  struct Case {
    double value, fraction;
  } cases[] = {{0, 0}, {50, 0.5}, {150, 1}, {-20, 0}, {std::nan(""), 0}};
  for (auto c : cases) {
    bar->setValue(c.value);
    EXPECT_EQ(bar->fraction(), c.fraction) << c.value;
  }
  bar->setValue(50);
  auto bmp = nme::BitmapData::create(102, 10, true, 0);
  bmp->draw(*bar);
  EXPECT_EQ(bmp->getPixel32(40, 5) & 0xFFFFFF, Skin::getSkin().highlightColour);
  EXPECT_NE(bmp->getPixel32(60, 5) & 0xFFFFFF, Skin::getSkin().highlightColour);
}

// The about logo: a 430-unit drawing shown at 0.12 fills a bitmap of
// toPixels(51.6) at every scale.
TEST_F(ToolkitTest, ImageWidgetBitmapFollowsTheSkinScale) {
  for (double scale : {1.0, 2.0}) {
    ScaleScope scope(scale);
    auto logo = ImageWidget::create([](const Skin& skin) {
      int w = skin.toPixels(430 * 0.12), h = skin.toPixels(430 * 0.12);
      auto bmp = nme::BitmapData::create(w, h, true, 0);
      auto drawing = nme::Shape::create();
      drawing->graphics.beginFill(0x2060C0);
      drawing->graphics.drawRect(0, 0, 430, 430);
      auto holder = nme::Sprite::create();
      holder->addChild(drawing);
      holder->scaleX = w / 430.0;
      holder->scaleY = h / 430.0;
      auto outer = nme::Sprite::create();
      outer->addChild(holder);
      bmp->draw(*outer);
      return bmp;
    });
    int side = Skin::getSkin().toPixels(51.6);
    EXPECT_EQ(side, scale == 1 ? 51 : 103);
    ASSERT_TRUE(logo->bitmap()->bitmapData);
    EXPECT_EQ(logo->bitmap()->bitmapData->width(), side);
    EXPECT_EQ(logo->bitmap()->bitmapData->height(), side);
    EXPECT_EQ(logo->bitmap()->bitmapData->getPixel32(side - 1, side - 1), 0xFF2060C0u);
    EXPECT_EQ(logo->getLayout()->getBestSize(), (Size{double(side), double(side)}));
  }
}

// Keys typed into a focused text input never reach the stage's listeners
// (the view's mode keys); the field edits itself through the stage's typing.
TEST_F(ToolkitTest, KeysTypedIntoAFocusedInputStopThere) {
  auto input = TextInput::create("ab", "textVal");
  input->getLayout()->setRect(10, 10, 100, 24);
  stage->addChild(input);
  std::vector<std::string> changes;
  input->onChange = [&](const std::string& t) { changes.push_back(t); };
  std::vector<int> stageKeys;
  int stageTexts = 0;
  auto l1 = stage->addEventListener(nme::KeyboardEvent::KEY_DOWN, [&](nme::Event& e) {
    stageKeys.push_back(static_cast<nme::KeyboardEvent&>(e).keyCode);
  });
  auto l2 = stage->addEventListener(nme::TextEvent::TEXT_INPUT, [&](nme::Event&) { ++stageTexts; });
  click(20, 20);  // focuses
  ASSERT_EQ(stage->focus(), input->field());
  for (int code : {nme::Keyboard::SPACE, nme::Keyboard::BACKSPACE, nme::Keyboard::ENTER, nme::Keyboard::ESCAPE,
                   nme::Keyboard::V})
    typeKey(code);
  host->text("V \xC3\xA9\n");  // the line end is dropped in one line
  EXPECT_TRUE(stageKeys.empty());
  EXPECT_EQ(stageTexts, 0);
  EXPECT_EQ(input->getText(), "aV \xC3\xA9");  // one Backspace took the "b"
  EXPECT_EQ(changes, (std::vector<std::string>{"a", "aV \xC3\xA9"}));
  // A press elsewhere takes the focus: the stage gets the keys again.
  click(300, 250);
  EXPECT_EQ(stage->focus(), nullptr);
  typeKey(nme::Keyboard::V);
  EXPECT_EQ(stageKeys, std::vector<int>{nme::Keyboard::V});
  EXPECT_EQ(input->getText(), "aV \xC3\xA9");
}

TEST_F(ToolkitTest, BackspaceInAnInputRemovesWholeCharacters) {
  struct Case {
    const char* text;
    const char* left;
  } cases[] = {
      {"a\xC3\xA9", "a"},
      {"a\xF0\x9F\x90\x9D", "a"},  // a four-byte character
      {"a\x80", "a"},                // a stray byte goes alone
      {"a\x80\x80\x80\x80", "a\x80\x80\x80"},
      {"", ""},
  };
  auto input = TextInput::create("", "textVal");
  input->getLayout()->setRect(10, 10, 100, 24);
  stage->addChild(input);
  click(20, 20);
  ASSERT_EQ(stage->focus(), input->field());
  for (const Case& c : cases) {
    input->setText(c.text);
    typeKey(nme::Keyboard::BACKSPACE);
    EXPECT_EQ(input->getText(), c.left) << c.text;
  }
}

// Editing at the caret as a user types into a dialog's field: the arrows,
// Home and End move it, Backspace and Delete take the character before or
// after it, Ctrl+A marks the whole text for the next key to replace.
TEST_F(ToolkitTest, InputEditsAtTheCaret) {
  using K = nme::Keyboard;
  constexpr int kSelectAll = -1;
  struct Step {
    int key;              // a key code, kSelectAll, or 0 for the text
    const char* typed;    // typed text when key is 0
  };
  struct Case {
    const char* start;
    std::vector<Step> steps;
    const char* result;
  } cases[] = {
      {"/home/user", {{kSelectAll, nullptr}, {0, "/tmp/walk"}}, "/tmp/walk"},
      {"/home/user", {{kSelectAll, nullptr}, {K::BACKSPACE, nullptr}}, ""},
      {"/home/user", {{kSelectAll, nullptr}, {K::DELETE, nullptr}, {0, "x"}}, "x"},
      {"/home/user", {{kSelectAll, nullptr}, {K::END, nullptr}, {0, "s"}}, "/home/users"},
      {"frame.csv", {{K::LEFT, nullptr}, {K::LEFT, nullptr}, {K::LEFT, nullptr}, {K::LEFT, nullptr}, {0, "_1"}},
       "frame_1.csv"},
      {"rport", {{K::HOME, nullptr}, {K::RIGHT, nullptr}, {0, "e"}}, "report"},
      {"abc", {{K::HOME, nullptr}, {K::DELETE, nullptr}, {K::END, nullptr}, {K::BACKSPACE, nullptr}}, "b"},
      {"ab", {{K::HOME, nullptr}, {K::BACKSPACE, nullptr}, {K::LEFT, nullptr}}, "ab"},  // nothing before the caret
      {"xy", {{K::DELETE, nullptr}, {K::RIGHT, nullptr}, {0, "z"}}, "xyz"},             // nothing after it
      // Whole characters either way, "\xC3\xA9" and a four-byte one.
      {"r\xC3\xA9sum\xC3\xA9", {{K::LEFT, nullptr}, {K::BACKSPACE, nullptr}, {K::LEFT, nullptr}, {K::DELETE, nullptr}},
       "r\xC3\xA9s\xC3\xA9"},
      {"a\xF0\x9F\x90\x9D" "b", {{K::LEFT, nullptr}, {K::LEFT, nullptr}, {K::DELETE, nullptr}}, "ab"},
      // An accent stored apart from its letter ("e" then U+0301) goes with
      // it: the caret never lands between them, so typed text does not
      // take the letter's accent, and one key removes the letter whole.
      {"cafe\xCC\x81", {{K::LEFT, nullptr}, {0, "x"}}, "cafxe\xCC\x81"},
      {"cafe\xCC\x81", {{K::BACKSPACE, nullptr}}, "caf"},
      {"e\xCC\x81\xCC\xA3x", {{K::HOME, nullptr}, {K::RIGHT, nullptr}, {0, "y"}}, "e\xCC\x81\xCC\xA3yx"},
      {"e\xCC\x81x", {{K::HOME, nullptr}, {K::DELETE, nullptr}}, "x"},
      {"\xCC\x81x", {{K::HOME, nullptr}, {K::DELETE, nullptr}}, "x"},  // a mark with no letter before it
  };
  auto input = TextInput::create("", "textVal");
  input->getLayout()->setRect(10, 10, 200, 24);
  stage->addChild(input);
  click(20, 20);
  ASSERT_EQ(stage->focus(), input->field());
  for (const Case& c : cases) {
    input->setText(c.start);  // a text set from outside: the caret at its end
    for (const Step& st : c.steps) {
      if (st.key == kSelectAll) {
        host->key(K::A, true, {.ctrl = true});
        host->key(K::A, false, {.ctrl = true});
      } else if (st.key == 0) {
        host->text(st.typed);
      } else {
        typeKey(st.key);
      }
    }
    EXPECT_EQ(input->getText(), c.result) << c.start;
  }
}

// A press in the field that has the keyboard puts the caret at the
// character edge under the pointer, also in a field scrolled to show its
// end; the press that gives the field the keyboard leaves it at the end.
TEST_F(ToolkitTest, APressInAFocusedInputPutsTheCaretThere) {
  struct Case {
    const char* what;
    const char* start;
    const char* before;  // the text left of the press point, "" for the box's left edge
    double nudge;        // pixels right of that edge
    const char* result;  // after typing "X"
  } cases[] = {
      {"inside the text", "abcdef", "abc", 1, "abcXdef"},
      {"just left of an edge", "abcdef", "abc", -1, "abcXdef"},
      {"the box's left edge", "abcdef", "", 0, "Xabcdef"},
      {"past the end", "abcdef", "abcdef", 40, "abcdefX"},
      {"after an accented letter", "cafe\xCC\x81s", "cafe\xCC\x81", 1, "cafe\xCC\x81Xs"},
      {"in a field scrolled to its end", "/srv/photographs/2026/apiary north/hive 3", "/srv/photographs/2026/apiary ",
       1, "/srv/photographs/2026/apiary Xnorth/hive 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto input = TextInput::create(c.start, "textVal");
    input->getLayout()->setRect(10, 10, 120, 24);
    stage->addChild(input);
    const auto& field = input->field();
    click(20, 20);
    ASSERT_EQ(stage->focus(), field);
    EXPECT_EQ(field->caret(), std::string(c.start).size()) << "the press that focuses leaves the caret at the end";
    host->step();
    const double x = *c.before ? nme::TextField::kGutter + field->advance(c.before) - field->scrollX() + c.nudge : 0;
    const nme::Point at = field->localToGlobal(nme::Point(std::min(x, field->width() - 1), 6));
    click(at.x, at.y);
    host->text("X");
    EXPECT_EQ(input->getText(), c.result);
    stage->removeChild(input);
  }
}

// A path longer than its field: what is typed stays in view with the caret
// after it, and Home brings the start back.
TEST_F(ToolkitTest, ALongInputShowsTheCaretsEnd) {
  auto input = TextInput::create("", "textVal");
  input->getLayout()->setRect(10, 10, 120, 24);
  stage->addChild(input);
  click(20, 20);
  ASSERT_EQ(stage->focus(), input->field());
  auto inkIn = [&](int x0, int x1) {
    host->step();
    auto frame = host->pixels();
    int ink = 0;
    for (int y = 14; y < 30; ++y)
      for (int x = x0; x < x1; ++x)
        if ((frame->getPixel32(x, y) & 0xFFFFFF) < 0x808080) ++ink;
    return ink;
  };
  host->text("/srv/photographs/2026/apiary north/hive 3");
  const double shift = input->field()->scrollX();
  EXPECT_GT(shift, 100) << "the text's start is scrolled out";
  EXPECT_GT(inkIn(100, 128), 0) << "the last characters and the caret are drawn at the right";
  typeKey(nme::Keyboard::HOME);
  EXPECT_EQ(input->field()->caret(), 0u);
  EXPECT_EQ(input->field()->scrollX(), 0);
  EXPECT_GT(inkIn(12, 40), 0) << "the start is back";
  host->text("x");
  EXPECT_EQ(input->getText(), "x/srv/photographs/2026/apiary north/hive 3");
}

TEST_F(ToolkitTest, ButtonRunsItsActionOnClickAndShowsThePress) {
  int runs = 0;
  auto b = Button::create(" Ok ", [&] { ++runs; });
  Size best = b->getLayout()->getBestSize();
  b->getLayout()->setRect(0, 0, best.width, best.height);
  stage->addChild(b);
  EXPECT_EQ(b->getText(), " Ok ");
  mouse->press(5, 5);
  EXPECT_EQ(b->getState(), DOWN);
  mouse->release(5, 5);
  EXPECT_EQ(b->getState(), NORMAL);
  EXPECT_EQ(runs, 1);
  mouse->press(5, 5);
  mouse->release(300, 200);  // released elsewhere: no click
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(b->getState(), NORMAL);
}

TEST_F(ToolkitTest, ComboBindsPositionOrText) {
  auto combo = ComboBox::create({"Verified", "All", "Selected", "Good"}, 0, "filter");
  combo->getLayout()->setRect(0, 0, 120, 24);
  stage->addChild(combo);
  click(10, 10);
  ASSERT_TRUE(combo->popupOpen());
  click(10, 24 + combo->getLayout()->getBestSize().height * 0 + Skin::getSkin().toPixels(20) * 2.5);
  EXPECT_FALSE(combo->popupOpen());
  EXPECT_EQ(combo->getText(), "Selected");
  EXPECT_EQ(combo->readValue(settings::Value(0)).asInt(), 2);
  EXPECT_EQ(combo->readValue(settings::Value("x")).asString(), "Selected");
  EXPECT_FALSE(combo->writeValue(settings::Value(4)));
  EXPECT_FALSE(combo->writeValue(settings::Value("Bad")));
  EXPECT_FALSE(combo->writeValue(settings::Value(true)));
  EXPECT_EQ(combo->getIndex(), 2);
  EXPECT_TRUE(combo->writeValue(settings::Value("Good")));
  EXPECT_EQ(combo->getIndex(), 3);
}

}  // namespace
}  // namespace gm2d
