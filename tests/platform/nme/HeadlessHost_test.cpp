// The headless host end to end: the window and display root, injected input
// through hit testing, focus and key routing, typing, close and PNG output.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/nme/HeadlessHost.h"
#include "platform/nme/Lib.h"
#include "platform/nme/MainThread.h"
#include "platform/nme/TextField.h"

namespace nme {
namespace {

// A file under the temporary folder of this process alone: another run of
// these tests at the same time writes its own.
std::string tempPng(const std::string& what) {
  return (std::filesystem::temp_directory_path() /
          ("corvane_headless_" + what + "_" + std::to_string(::getpid()) + ".png"))
      .string();
}

std::shared_ptr<Sprite> box(const std::string& name, double x, double y, double size, uint32_t colour) {
  auto s = Sprite::create();
  s->name = name;
  s->x = x, s->y = y;
  s->graphics.beginFill(colour);
  s->graphics.drawRect(0, 0, size, size);
  return s;
}

std::shared_ptr<TextField> inputField(const std::string& name, double x, double y) {
  auto f = TextField::create();
  f->name = name;
  f->type = TextFieldType::INPUT;
  f->x = x, f->y = y;
  f->setWidth(60), f->setHeight(20);
  return f;
}

TEST(HeadlessHost, CreateGivesTheRootUnderTheStageAndCallsReadyAtOnce) {
  EXPECT_FALSE(Lib::stage());
  {
    HeadlessHost host(320, 200, 2);
    bool ready = false;
    WindowOptions options;
    options.background = 0x404040;
    Lib::create([&] { ready = true; }, options);
    EXPECT_TRUE(ready);
    auto stage = Lib::stage();
    ASSERT_TRUE(stage);
    EXPECT_EQ(stage->stageWidth(), 320);
    EXPECT_EQ(stage->stageHeight(), 200);
    EXPECT_EQ(stage->dpiScale, 2);
    EXPECT_EQ(stage->align, StageAlign::TOP_LEFT);
    EXPECT_EQ(stage->scaleMode, StageScaleMode::NO_SCALE);
    ASSERT_TRUE(Lib::current());
    EXPECT_EQ(Lib::current()->parent(), stage.get());
    EXPECT_EQ(Lib::current()->stage(), stage.get());

    // The kit sends neither "added" nor "addedToStage" itself.
    auto app = Sprite::create();
    int added = 0;
    auto h1 = app->addEventListener(Event::ADDED, [&](Event&) { ++added; });
    auto h2 = app->addEventListener(Event::ADDED_TO_STAGE, [&](Event&) { ++added; });
    Lib::current()->addChild(app);
    host.step();
    EXPECT_EQ(added, 0);

    ASSERT_TRUE(host.step() || host.pixels());
    EXPECT_EQ(host.pixels()->getPixel32(5, 5), 0xFF404040u);
  }
  EXPECT_FALSE(Lib::stage());
  EXPECT_FALSE(Lib::current());
}

TEST(HeadlessHost, WithoutAHostCreateFails) {
  EXPECT_THROW(Lib::create(nullptr), std::runtime_error);
}

TEST(HeadlessHost, InjectedClicksReachTheTargetHitTestingNames) {
  HeadlessHost host(200, 100);
  Lib::create(nullptr);
  auto tile = box("tile", 10, 10, 40, 0xFF0000);
  auto label = box("label", 5, 5, 10, 0x00FF00);
  tile->addChild(label);
  Lib::current()->addChild(tile);
  Lib::current()->addChild(box("other", 100, 10, 40, 0x0000FF));
  ASSERT_EQ(Lib::stage()->find("root1/tile/label"), label);

  std::vector<std::string> seen;
  auto h1 = tile->addEventListener(MouseEvent::CLICK, [&](Event& e) {
    seen.push_back("click on " + static_cast<DisplayObject*>(e.target)->name);
  });
  auto h2 = Lib::stage()->addEventListener(MouseEvent::MOUSE_WHEEL, [&](Event& e) {
    auto& m = static_cast<MouseEvent&>(e);
    seen.push_back("wheel " + std::to_string(m.delta) + (m.shiftKey ? " shift" : ""));
  });
  host.mouse("mouseDown", 17, 17);  // the label, inside the tile
  host.mouse("mouseUp", 18, 18);
  host.mouse("mouseDown", 20, 40);  // press on the tile, release on the other box: no click
  host.mouse("mouseUp", 110, 20);
  host.wheel(110, 20, 3, {.shift = true});
  EXPECT_EQ(seen, (std::vector<std::string>{"click on label", "wheel 3 shift"}));
  EXPECT_THROW(host.mouse("mouseHover", 0, 0), std::invalid_argument);
}

TEST(HeadlessHost, KeysGoToTheFocusAndBubbleToTheStage) {
  HeadlessHost host(200, 100);
  Lib::create(nullptr);
  auto stage = Lib::stage();
  auto widget = box("widget", 0, 0, 20, 0);
  Lib::current()->addChild(widget);
  std::vector<std::string> seen;
  auto h1 = stage->addEventListener(KeyboardEvent::KEY_DOWN, [&](Event& e) {
    auto& k = static_cast<KeyboardEvent&>(e);
    seen.push_back("stage down " + std::to_string(k.keyCode) + (k.ctrlKey ? " ctrl" : ""));
  });
  auto h2 = stage->addEventListener(KeyboardEvent::KEY_UP, [&](Event& e) {
    seen.push_back("stage up " + std::to_string(static_cast<KeyboardEvent&>(e).keyCode));
  });
  bool stopAtWidget = false;
  auto h3 = widget->addEventListener(KeyboardEvent::KEY_DOWN, [&](Event& e) {
    seen.push_back("widget down");
    if (stopAtWidget) e.stopPropagation();
  });

  // No focus: the stage alone; auto-repeat repeats "keyDown".
  host.key(Keyboard::SPACE, true);
  host.key(Keyboard::SPACE, true, {}, true);
  host.key(Keyboard::SPACE, false);
  // Focus on the widget: it hears first, then the stage; stopPropagation
  // keeps the stage out.
  stage->setFocus(widget);
  host.key(Keyboard::V, true, {.ctrl = true});
  stopAtWidget = true;
  host.key(Keyboard::ESCAPE, true);
  // An object off the stage cannot hold the focus.
  Lib::current()->removeChild(widget);
  host.key(Keyboard::ENTER, true);
  EXPECT_EQ(seen, (std::vector<std::string>{"stage down 32", "stage down 32", "stage up 32", "widget down",
                                            "stage down 86 ctrl", "widget down", "stage down 13"}));
}

TEST(HeadlessHost, TypingGoesIntoTheFocusedInputField) {
  HeadlessHost host(200, 100);
  Lib::create(nullptr);
  auto stage = Lib::stage();
  auto field = inputField("name", 10, 10);
  auto shown = TextField::create();  // dynamic: typing never changes it
  shown->x = 100;
  Lib::current()->addChild(field);
  Lib::current()->addChild(shown);
  int changes = 0, stageKeys = 0;
  auto h1 = field->addEventListener(Event::CHANGE, [&](Event&) { ++changes; });
  // A toolkit field keeps keys from the view's stage listeners.
  auto h2 = field->addEventListener(KeyboardEvent::KEY_DOWN, [](Event& e) { e.stopPropagation(); });
  auto h3 = stage->addEventListener(KeyboardEvent::KEY_DOWN, [&](Event&) { ++stageKeys; });

  host.text("lost");  // nothing focused
  EXPECT_EQ(field->text, "");
  host.mouse("mouseDown", 20, 20);  // a press focuses the input field
  host.mouse("mouseUp", 20, 20);
  EXPECT_EQ(stage->focus(), field);
  host.text("Gr\xC3\xBC\xFF\x01n");  // a stray byte and a control character are dropped
  host.key(Keyboard::BACKSPACE, true);
  host.text("n\r\nx");               // single line: the line end is dropped
  EXPECT_EQ(field->text, "Gr\xC3\xBCnx");
  EXPECT_EQ(changes, 3);
  host.key(Keyboard::BACKSPACE, true);
  host.key(Keyboard::BACKSPACE, true);
  host.key(Keyboard::BACKSPACE, true);
  EXPECT_EQ(field->text, "Gr");  // the two bytes of one character go at once
  field->text = "Gr\x80";        // a stray byte set from outside goes alone
  host.key(Keyboard::BACKSPACE, true);
  EXPECT_EQ(field->text, "Gr");
  EXPECT_EQ(stageKeys, 0);

  // A listener that prevents the default keeps the text out.
  auto h4 = field->addEventListener(TextEvent::TEXT_INPUT, [](Event& e) { e.preventDefault(); });
  host.text("zz");
  EXPECT_EQ(field->text, "Gr");
  h4.remove();

  // Multiline takes Enter and line ends.
  field->multiline = true;
  host.key(Keyboard::ENTER, true);
  host.text("a\r\nb");
  EXPECT_EQ(field->text, "Gr\na\nb");
  EXPECT_EQ(field->numLines(), 3);

  // A press elsewhere takes the focus from the field.
  host.mouse("mouseDown", 150, 80);
  EXPECT_EQ(stage->focus(), nullptr);
  host.text("q");
  EXPECT_EQ(field->text, "Gr\na\nb");

  // A dynamic field never takes typing, even when focused.
  stage->setFocus(shown);
  host.text("w");
  EXPECT_EQ(shown->text, "");
}

TEST(HeadlessHost, CloseRequestCallsTheQuitHandler) {
  HeadlessHost host(10, 10);
  Lib::create(nullptr);
  int asked = 0;
  Lib::setQuitHandler([&] { ++asked; });
  host.requestClose();
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(host.closed());
  Lib::setQuitHandler([] { Lib::close(); });
  host.requestClose();
  EXPECT_TRUE(host.closed());
  EXPECT_EQ(host.run(), 0);  // a closed window ends the loop at once
}

TEST(HeadlessHost, SavePngWritesTheStage) {
  HeadlessHost host(40, 30);
  WindowOptions options;
  options.background = 0x102030;
  Lib::create(nullptr, options);
  EXPECT_THROW(host.savePng("unused.png"), std::runtime_error);
  Lib::current()->addChild(box("red", 10, 10, 10, 0xFF0000));
  host.step();
  const std::string path = tempPng("stage");
  host.savePng(path);
  BitmapDataRef back = BitmapData::load(path);
  std::remove(path.c_str());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width(), 40);
  EXPECT_EQ(back->getPixel32(0, 0), 0xFF102030u);
  EXPECT_EQ(back->getPixel32(15, 15), 0xFFFF0000u);
}

// The program's loop on the host: jobs run, due frames are drawn, and once
// idle the loop ends and the last frame is saved.
TEST(HeadlessHost, RunLoopDrawsUntilIdleAndSavesTheFrame) {
  while (pollMainThreadJobs() > 0) {}
  const std::string path = tempPng("run");
  ::setenv("CORVANE_HEADLESS_IDLE", "0.05", 1);
  ::setenv("CORVANE_HEADLESS_PNG", path.c_str(), 1);
  int renders = 0;
  {
    HeadlessHost host(30, 20);
    Lib::create([&] {
      // The first render posts a job (as a worker would) that changes the
      // display list and asks for a frame.
      Lib::stage()->addEventListener(Event::RENDER, [&](Event&) {
        if (++renders > 1) return;
        runOnMainThread([] {
          Lib::current()->addChild(box("late", 0, 0, 10, 0x00FF00));
          Lib::stage()->invalidate();
        });
      }).detach();
    });
    EXPECT_EQ(host.run(), 0);
    EXPECT_EQ(host.frameCount(), 2);
  }
  ::unsetenv("CORVANE_HEADLESS_IDLE");
  ::unsetenv("CORVANE_HEADLESS_PNG");
  EXPECT_EQ(renders, 2);
  BitmapDataRef back = BitmapData::load(path);
  std::remove(path.c_str());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->getPixel32(5, 5), 0xFF00FF00u);
  EXPECT_EQ(back->getPixel32(20, 5), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace nme
